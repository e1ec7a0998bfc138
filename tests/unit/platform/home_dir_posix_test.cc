// A leading "~" in a path setting is $HOME, as shells take it.
#include "platform/home_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace hw {
namespace {

// Sets HOME for the test's life, then puts back what was there.
class ScopedHome {
 public:
  explicit ScopedHome(const char* home) {
    if (const char* old = std::getenv("HOME")) saved_ = old;
    had_ = std::getenv("HOME") != nullptr;
    setenv("HOME", home, 1);
  }
  ~ScopedHome() {
    if (had_) {
      setenv("HOME", saved_.c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }

 private:
  std::string saved_;
  bool had_ = false;
};

TEST(HomeDirTest, LeadingTildeIsTheHomeDirectory) {
  struct Case {
    const char* home;
    const char* value;
    const char* path;
  } cases[] = {
      {"/home/ann", "~", "/home/ann"},
      {"/home/ann", "~/Backups", "/home/ann/Backups"},
      {"/home/ann", "~/", "/home/ann/"},
      {"/home/ann/", "~/Backups", "/home/ann/Backups"},
      {"/", "~/Backups", "/Backups"},
      // A backslash is a name's letter here, not a separator.
      {"/home/ann", "~\\Backups", "~\\Backups"},
      {"/home/ann", "~bob/Backups", "~bob/Backups"},
      {"/home/ann", "~x", "~x"},
      {"/home/ann", "Backups/~", "Backups/~"},
      {"/home/ann", "/srv/~/b", "/srv/~/b"},
      {"/home/ann", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.home) + " " + c.value);
    ScopedHome home(c.home);
    EXPECT_EQ(expand_home(c.value), c.path);
  }
}

// "%" is a letter of a POSIX path: a value keeps it for the settings'
// own reading, which takes only "%%" and "%(key)s".
TEST(HomeDirTest, PercentNamesNoVariable) {
  ScopedHome home("/home/ann");
  EXPECT_EQ(expand_environment("%HOME%/Backups"), "%HOME%/Backups");
}

}  // namespace
}  // namespace hw
