// An item's download page: its token and upload list, and for each upload
// its id or its direct link, as the upload resolution reads them.
#include "app/item_loop.h"
#include "app/page.h"
#include "app/upload.h"
#include "core/bounded_text.h"
#include "core/errors.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // As the program does: a page nested past the limit is refused unparsed.
  if (!hw::html_depth_within(hw::fuzz::as_text(data, size))) return 0;
  hw::HtmlDocument page(hw::fuzz::as_text(data, size));
  hw::DownloadPage dp;
  try {
    dp = hw::read_download_page(page, "https://store.example/game/download/KEY123456");
  } catch (const hw::FormatError&) {
    return 0;
  }
  for (const hw::HtmlElement& upload : dp.uploads) {
    upload.markup();  // the upload's debug line shows it
    if (hw::upload_id(upload)) continue;
    if (auto link = hw::direct_link(upload, page)) hw::is_absolute(*link);
  }
  return 0;
}
