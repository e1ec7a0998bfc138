// The work of one download page with many uploads: the page parsed, its
// uploads found and each handed to fetch_upload, as the item loop does.
// The uploads carry no upload id and no download link, so that no request
// is made and what is timed is the handling of the page alone (each is
// reported as skipped). Prints the time for 10,000 and for 100,000 uploads
// and fails unless the larger costs less than 20 times the smaller (it
// must grow linearly: ten times the uploads, about ten times the time).
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>

#include "app/item_loop.h"
#include "app/upload.h"
#include "formats/html.h"
#include "net/http_session.h"
#include "platform/clock.h"

namespace {

using Steady = std::chrono::steady_clock;

std::string page_with(int uploads) {
  std::string page =
      "<!DOCTYPE html><html><head><meta name=\"csrf_token\" value=\"csrf-bench\"></head><body>"
      "<div class=\"upload_list_widget\">";
  for (int i = 0; i < uploads; ++i) {
    page += "<div class=\"upload\"><div class=\"info_column\"><strong class=\"name\">File " +
            std::to_string(i) + ".zip</strong></div></div>";
  }
  return page + "</div></body></html>";
}

double seconds_for(int uploads) {
  const std::string text = page_with(uploads);
  std::ostringstream out, err;
  hw::Log log(out, err, hw::system_clock());
  hw::Settings config;
  hw::HttpSession session;
  const std::string dlurl = "https://store.example/bench/download/benchkey";
  const auto start = Steady::now();
  hw::HtmlDocument page(text);
  hw::DownloadPage dp = hw::read_download_page(page, dlurl);
  int fileNr = 1;
  for (const hw::HtmlElement& upload : dp.uploads) {
    hw::fetch_upload(upload, "https://store.example/bench", session,
                     {{"source", "game_download"}, {"key", "benchkey"}}, dp.csfrToken, "bench",
                     fileNr++, page, config, log);
  }
  const double s = std::chrono::duration<double>(Steady::now() - start).count();
  if (dp.uploads.size() != static_cast<size_t>(uploads)) {
    std::fprintf(stderr, "found %zu uploads of %d\n", dp.uploads.size(), uploads);
    return -1;
  }
  return s;
}

}  // namespace

int main() {
  const double small = seconds_for(10000);
  const double large = seconds_for(100000);
  if (small < 0 || large < 0) return 1;
  std::printf("download page with 10,000 uploads: %.3f s\n", small);
  std::printf("download page with 100,000 uploads: %.3f s (%.1f times)\n", large, large / small);
  return large < 20 * small ? 0 : 1;
}
