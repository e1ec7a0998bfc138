#include "util/image_wait.h"

#include <sstream>
#include <vector>

#include "browser/webdriver.h"

namespace hw {
namespace {

// extractCSSURL reads one address out of a style text the way the wait has
// always read it: the regular expression keeps what lies between the last
// "url(" that has a ")" after it and the last ")" of the line; a quoted
// address is read as a JSON string (single quotes swapped for double ones
// first), so a stray ")" after a quoted address makes the script throw.
// imageResolved loads an address in an image that is never added to the
// page and settles, with the address, on load and on error alike.
constexpr std::string_view kWaitScript = R"JS(
    function extractCSSURL(text) {
        var url_str = text.replace(/.*url\((.*)\).*/, '$1');
        if (url_str[0] === '"') {
            return JSON.parse(url_str);
        }
        if (url_str[0] === "'") {
            return JSON.parse(url_str.replace(/['"]/g, function (quote) {
                return quote === "'" ? '"' : "'";
            }));
        }
        return url_str;
    }

    function imageResolved(url) {
        return $.Deferred(function (deferred) {
            var img = new Image();
            img.onload = img.onerror = function () {
                deferred.resolve(url);
            };
            img.src = url;
            if (img.complete) {
                deferred.resolve(url);
            }
        }).promise();
    }

    var callback = arguments[arguments.length - 1];
    var imgUrls = $('img[src]').map(function () {
        return $(this).attr('src');
    }).get();
    var styleImages = $('[style*="url("]').map(function () {
        return imageResolved(extractCSSURL($(this).attr('style')));
    }).get();
    $.when.apply($, imgUrls.concat(styleImages)).then(function () {
        callback(Array.prototype.slice.call(arguments));
    });
)JS";

// What a reader's browser would have loaded by the time they reached the
// end of the page: lazy images and frames are made eager, and the page is
// scrolled through once, a viewport at a time, so that content loaded on
// demand (by scroll or intersection handlers) comes in. Then every img
// element must have loaded or failed and the page's fonts must be ready;
// content that arrives meanwhile (a taller page, new images) is scrolled
// through and waited for in turn. The page is left scrolled to the top.
// Needs nothing of the page's own scripts.
constexpr std::string_view kPageLoadScript = R"JS(
    var done = arguments[arguments.length - 1];
    var reached = 0;

    function makeEager() {
        var lazy = document.querySelectorAll('img[loading="lazy"], iframe[loading="lazy"]');
        for (var i = 0; i < lazy.length; i++) {
            lazy[i].loading = 'eager';
        }
    }

    function pageHeight() {
        var body = document.body;
        return Math.max(document.documentElement.scrollHeight, body ? body.scrollHeight : 0);
    }

    function pendingImages() {
        return Array.prototype.filter.call(document.images, function (img) {
            return !img.complete;
        }).map(function (img) {
            return new Promise(function (settle) {
                img.addEventListener('load', settle);
                img.addEventListener('error', settle);
            });
        });
    }

    function scrollOn() {
        makeEager();
        if (reached < pageHeight()) {
            window.scrollTo(0, reached);
            reached += Math.max(window.innerHeight, 100);
            setTimeout(scrollOn, 50);
            return;
        }
        settle();
    }

    function settle() {
        Promise.all(pendingImages()).then(function () {
            return document.fonts ? document.fonts.ready : null;
        }).then(function () {
            setTimeout(function () {
                makeEager();
                if (reached < pageHeight() || pendingImages().length > 0) {
                    scrollOn();
                    return;
                }
                window.scrollTo(0, 0);
                done(true);
            }, 50);
        });
    }

    scrollOn();
)JS";

}  // namespace

std::string strip_common_indent(std::string_view text) {
  std::vector<std::string> lines;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  bool ends_with_newline = !text.empty() && text.back() == '\n';

  std::string prefix;
  bool first = true;
  for (const auto& line : lines) {
    size_t indent = line.find_first_not_of(" \t");
    if (indent == std::string::npos) continue;  // blank lines do not count
    if (first) {
      prefix = line.substr(0, indent);
      first = false;
      continue;
    }
    size_t common = 0;
    while (common < prefix.size() && common < indent && prefix[common] == line[common]) ++common;
    prefix.resize(common);
  }

  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.find_first_not_of(" \t") != std::string::npos) out += line.substr(prefix.size());
    if (i + 1 < lines.size() || ends_with_newline) out += '\n';
  }
  return out;
}

const std::string& image_wait_script() {
  static const std::string script = strip_common_indent(kWaitScript);
  return script;
}

const std::string& page_load_script() {
  static const std::string script = strip_common_indent(kPageLoadScript);
  return script;
}

void wait_until_images_loaded(PageDriver& driver, std::chrono::seconds timeout) {
  using std::chrono::milliseconds;
  const auto start = std::chrono::steady_clock::now();
  driver.set_script_timeout(timeout);
  driver.execute_async_script(page_load_script());

  // The style images get what is left of the limit; the full limit then
  // stands again for the later scripts of the session.
  auto left = std::chrono::duration_cast<milliseconds>(
      timeout - (std::chrono::steady_clock::now() - start));
  if (left <= milliseconds(0)) {
    throw ScriptTimeout("the page's images took longer than " + std::to_string(timeout.count()) +
                        " s");
  }
  driver.set_script_timeout(left);
  try {
    driver.execute_async_script(image_wait_script());
  } catch (...) {
    try {
      driver.set_script_timeout(timeout);
    } catch (...) {
      // The wait's own failure is the one to report.
    }
    throw;
  }
  driver.set_script_timeout(timeout);
}

}  // namespace hw
