// The file endpoint's JSON reply: any body, nested however deep, gives the
// file address or a FormatError whose description stays short and shows
// no control character.
#include <sstream>

#include "app/upload.h"
#include "core/bounded_text.h"
#include "core/errors.h"
#include "platform/clock.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::ostringstream out, err;
  hw::Log log(out, err, hw::system_clock());
  hw::HttpResponse reply;
  reply.status = 200;
  reply.body = hw::fuzz::as_text(data, size);
  try {
    hw::file_address(reply, "https://store.example/game/file/1", log);
  } catch (const hw::FormatError& e) {
    const std::string what = e.what();
    hw::fuzz::require(what.size() <= 600, "a refusal quotes at most a few hundred bytes", what);
    hw::fuzz::require(!hw::has_controls(what), "a refusal shows no control character", what);
  }
  return 0;
}
