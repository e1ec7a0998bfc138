#include "app/video_stage.h"

#include "app/video_downloader.h"
#include "app/yd_logger.h"
#include "platform/errors.h"
#include "platform/html.h"
#include "platform/text_decode.h"

namespace hw {

std::string video_address(const std::string& src) {
  if (src.starts_with("//")) return "https:" + src;
  if (src.starts_with("http://") || src.starts_with("https://")) return src;
  return "https://" + (src.starts_with("/") ? src.substr(1) : src);
}

void video_stage(const std::string& public_address, const std::string& item_directory,
                 const std::string& gamedirectory, Log& log, const std::function<bool()>& debug_on,
                 const HttpOptions& http) {
  ydLogger logger(log, debug_on);
  YdSettings settings;
  settings.outtmpl = video_output_template(item_directory, gamedirectory);
  settings.logger = &logger;
  settings.progress_hooks = {[&log](const ProgressRecord& d) { yd_hook(d, log); }};

  log.debug("Downloading page: " + public_address, debug_on());
  // A one-off request of its own: the public page needs none of the run's
  // cookies.
  HttpSession session(http);
  HttpResponse page = session.get(public_address);
  log.debug("Got back response: " + std::to_string(page.status), debug_on());
  std::string text = decode_text(page.body, page.headers.get("Content-Type"));
  log.debug("Page length: " + std::to_string(count_characters(text)), debug_on());

  HtmlDocument document(text);
  for (const HtmlElement& frame : document.root().find_all("iframe")) {
    std::optional<std::string> src = frame.attr("src");
    if (!src) {
      throw FormatError("a frame without \"src\" on " + public_address + ": " + frame.markup());
    }
    std::string address = video_address(*src);
    log.info("Found video URL: " + address);
    yd_download(settings, address);
  }
}

}  // namespace hw
