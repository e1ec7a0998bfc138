// The name a server offers for a transfer and the CDN's name for a file.
// Input: the address, then optionally "\n" and the Content-Disposition
// value.
#include "app/upload.h"
#include "core/errors.h"
#include "dltool/file_names.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = hw::fuzz::as_text(data, size);
  size_t nl = text.find('\n');
  const std::string url = text.substr(0, nl);
  hw::HeaderMap headers;
  if (nl != std::string::npos) headers.add("Content-Disposition", text.substr(nl + 1));

  std::string name = hw::offered_name(url, headers);
  hw::fuzz::require(name.find_first_of("/\\") == std::string::npos,
                    "an offered name holds no path separator", name);
  // The transfer writes only under a name that names_a_file accepts.
  if (hw::names_a_file(name)) {
    hw::fuzz::require(hw::fuzz::is_plain_component(name),
                      "an accepted offered name stays inside the directory", name);
  }
  try {
    hw::cdn_server_name(url, headers);
  } catch (const hw::FormatError&) {
  }
  return 0;
}
