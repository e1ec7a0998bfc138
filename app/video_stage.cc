#include "app/video_stage.h"

#include "app/video_downloader.h"
#include "app/yd_logger.h"
#include "config/storefront.h"
#include "core/bounded_text.h"
#include "core/errors.h"
#include "core/utf8.h"
#include "formats/html.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/text_decode.h"

namespace hw {

std::string video_address(const std::string& src) {
  if (src.starts_with("//")) return "https:" + src;
  if (src.starts_with("http://") || src.starts_with("https://")) return src;
  return "https://" + (src.starts_with("/") ? src.substr(1) : src);
}

void video_stage(const std::string& public_address, const std::string& item_directory,
                 const std::string& gamedirectory, Log& log, const std::function<bool()>& debug_on,
                 const HttpOptions& http, RunRecord* record) {
  ydLogger logger(log, debug_on);
  YdSettings settings;
  settings.outtmpl = video_output_template(item_directory, gamedirectory);
  settings.logger = &logger;
  settings.progress_hooks = {[&log](const ProgressRecord& d) { yd_hook(d, log); }};
  // A video gets the bounds of a transfer, and one of its own in time.
  settings.bounds = {utf8_path(item_directory), gamedirectory + "_", storefront::kStallSeconds,
                     storefront::kStallBytesPerSecond, storefront::kVideoSeconds};

  log.debug("Downloading page: " + public_address, debug_on());
  // A one-off request of its own: the public page needs none of the run's
  // cookies.
  HttpSession session(http);
  HttpResponse page;
  try {
    page = session.get(public_address);
  } catch (const NetworkError& e) {
    // No frames to hand over; a later run works on this item again.
    log.error("Error while downloading page: " + public_address);
    log.trace(Log::Kind::kError, e);
    return;
  }
  log.debug("Got back response: " + std::to_string(page.status), debug_on());
  std::string text = decode_text(page.body, page.headers.get("Content-Type"));
  log.debug("Page length: " + std::to_string(count_characters(text)), debug_on());

  if (!html_depth_within(text)) {
    // Nesting past the limit would hold the parser for minutes.
    log.error("Error while downloading page: " + public_address + " nests elements deeper than " +
              std::to_string(kMaxHtmlDepth) + " levels");
    return;
  }
  HtmlDocument document(text);
  std::vector<HtmlElement> frames = document.root().find_all("iframe");
  for (size_t i = 0; i < frames.size(); ++i) {
    throw_if_interrupted();
    std::optional<std::string> src = frames[i].attr("src");
    if (!src) {
      // A frame with its content in the page itself (srcdoc) embeds no
      // video.
      log.debug("Skipping frame " + std::to_string(i + 1) + " of " + std::to_string(frames.size()) +
                    ", which has no src",
                debug_on());
      continue;
    }
    std::string address = video_address(*src);
    log.info("Found video URL: " + address);
    if (record && record->downloader_missing()) {
      record->note(AttentionKind::kVideo, "yt-dlp not found", address);
      continue;
    }
    YdOutcome outcome = yd_download(settings, address);
    if (!outcome.started && record) record->set_downloader_missing();
    if (outcome.error) {
      note_attention(record, AttentionKind::kVideo,
                     outcome.started ? *outcome.error : "yt-dlp not found", address);
    }
  }
}

}  // namespace hw
