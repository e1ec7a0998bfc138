// The test build of hoardwick starts and ends cleanly in an empty directory.
#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace hw::e2e {
namespace {

TEST(Startup, BannerInAnEmptyDirectory) {
  TempDir dir;
  RunResult r = run_hoardwick(dir.path(), {}, 60s);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("hoardwick 0.1.1\n\n", 0), 0u) << r.out;
}

}  // namespace
}  // namespace hw::e2e
