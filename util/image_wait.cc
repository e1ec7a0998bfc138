#include "util/image_wait.h"

#include <sstream>
#include <vector>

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

void wait_until_images_loaded(PageDriver& driver, std::chrono::seconds timeout) {
  driver.set_script_timeout(timeout);
  driver.execute_async_script(image_wait_script());
}

}  // namespace hw
