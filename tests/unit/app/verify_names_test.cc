// --verify finds a file again whose name is not UTF-8 (a server's
// ISO-8859-1 name kept as its bytes): the library data keeps those bytes.
#include <gtest/gtest.h>

#include <sstream>

#include "app/library_record.h"
#include "app/verify.h"
#include "platform/files.h"
#include "tests/unit/fake_clock.h"
#include "tests/unit/temp_dir.h"

namespace hw {
namespace {

TEST(VerifyNames, AFileWhoseNameIsNotUtf8IsFoundAndIntact) {
  // Windows names are UTF-16: such a name cannot stand there.
  if (system_maps_names()) GTEST_SKIP() << "names on this system are always UTF-16 text";
  TempDir dir;
  const std::filesystem::path dl = dir / "dl";
  dir.write("dl/alpha/caf\xE9.bin", "bytes of a file");
  std::ostringstream out, err;
  FakeClock clock{2026, 12, 16, 3, 12, 7};
  Log log{out, err, clock};
  const int64_t now = std::chrono::system_clock::to_time_t(clock.now());
  RunRecord record(log, clock);
  write_library(dl.string(), {{"Alpha", "https://store.example/alpha/download/k"}}, record, log,
                now, 1 << 20);
  EXPECT_NE(dir.read("dl/hoardwick-library.json").find("caf%E9.bin"), std::string::npos);
  out.str("");
  EXPECT_EQ(verify_library(dl.string(), log, now + 10), 0) << out.str() << err.str();
  EXPECT_NE(out.str().find("1 intact"), std::string::npos) << out.str();
  EXPECT_EQ(out.str().find("missing: "), std::string::npos) << out.str();
}

}  // namespace
}  // namespace hw
