// Pictures of a library page for docs/: the page opened from the disk in
// headless Chromium at 1920, 1280 and 420 px, optionally with an item open
// (the address's fragment) and a search typed into its search box, each
// saved as a small PNG.
//
//   library_pictures PAGE OUT_PREFIX [FRAGMENT [SEARCH]]
//
// writes OUT_PREFIX-1920.png, OUT_PREFIX-1280.png and OUT_PREFIX-420.png.
#include <cstdio>
#include <filesystem>
#include <string>

#include "browser/chrome_browser.h"
#include "browser/chrome_options.h"
#include "browser/driver_manager.h"
#include "formats/png_image.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: library_pictures PAGE OUT_PREFIX [FRAGMENT [SEARCH]]\n");
    return 2;
  }
  const std::string page = std::filesystem::absolute(argv[1]).string();
  const std::string fragment = argc > 3 ? argv[3] : "";
  const std::string search = argc > 4 ? argv[4] : "";
  hw::ChromeBrowser browser(hw::chromedriver_path(), hw::capture_chrome_options().capabilities(),
                            {});
  hw::WebDriverSession& s = browser.session();
  const struct { int width, height; } sizes[] = {{1920, 1080}, {1280, 1000}, {420, 1500}};
  for (const auto& size : sizes) {
    s.set_window_rect(size.width, size.height);
    s.navigate_to("about:blank");
    s.navigate_to("file://" + page + (fragment.empty() ? "" : "#" + fragment));
    if (!search.empty()) {
      s.execute_script("document.getElementById('search').focus();");
      s.execute_cdp("Input.insertText", {{"text", search}});
      s.execute_script("document.activeElement.blur();");
    }
    // With a search, the search box and what it left at the top; else
    // the page's top.
    s.execute_script(search.empty() ? "window.scrollTo(0, 0);"
                                    : "document.getElementById('tools').scrollIntoView();");
    const std::string out = std::string(argv[2]) + "-" + std::to_string(size.width) + ".png";
    // Chromium's own PNG, encoded again smaller.
    hw::RgbImage::decode_png(s.take_screenshot()).write_small_png(out);
    std::printf("%s %ju bytes\n", out.c_str(), std::filesystem::file_size(out));
  }
  browser.close();
  return 0;
}
