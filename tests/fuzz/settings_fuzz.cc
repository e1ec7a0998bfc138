// The settings file: read over the defaults, the warnings about it, then
// every key read the way the run reads it (with "%" interpolation and, for
// the paths, the home directory).
#include <sstream>

#include "app/settings.h"
#include "core/errors.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(hw::fuzz::as_text(data, size));
  hw::Settings config;
  try {
    config.read(in, "hoardwick.ini");
  } catch (const hw::FormatError&) {
    return 0;
  }
  config.warnings();
  for (const char* key : {"download_directory", "cookie_file", "create_pdf", "create_png",
                          "download_videos", "debug_logs", "no_such_key"}) {
    try {
      config.on(key);
    } catch (const hw::Error&) {
    }
  }
  return 0;
}
