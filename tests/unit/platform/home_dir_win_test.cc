// A leading "~" on Windows: %USERPROFILE%, else %HOMEDRIVE%%HOMEPATH%,
// before "/" or "\".
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "platform/home_dir.h"
#include "platform/wide_text.h"

namespace hw {
namespace {

// Sets (or, with nullptr, removes) the variables for the test's life, then
// puts back what was there.
class ScopedEnvironment {
 public:
  void set(const wchar_t* name, const char* value) {
    wchar_t old[4096];
    DWORD n = GetEnvironmentVariableW(name, old, 4096);
    // On success n is the length without the closing null, and 0 is taken as "not set", which is
    // stored as nullopt so that the destructor removes the variable again.
    saved_.push_back({name, n ? std::optional<std::wstring>(std::wstring(old, n)) : std::nullopt});
    SetEnvironmentVariableW(name, value ? widen(value).c_str() : nullptr);
  }
  ~ScopedEnvironment() {
    // Goes backwards so that, for a name set more than once, the value saved first is put back
    // last.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      SetEnvironmentVariableW(it->first.c_str(), it->second ? it->second->c_str() : nullptr);
    }
  }

 private:
  std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved_;
};

TEST(HomeDirWinTest, LeadingTildeIsTheUserProfile) {
  // The separator after "~" is kept as written, hence "C:\Users\ann/Backups", and a profile that
  // ends in a backslash does not get a second one. Without a profile, "D:" and "\Users\bob" are
  // joined. A "~" followed by a name, or not at the start, leaves the value unchanged.
  struct Case {
    const char* profile;  // nullptr: not set
    const char* drive;
    const char* path;
    const char* value;
    const char* expanded;
  } cases[] = {
      {"C:\\Users\\ann", nullptr, nullptr, "~", "C:\\Users\\ann"},
      {"C:\\Users\\ann", nullptr, nullptr, "~\\Backups", "C:\\Users\\ann\\Backups"},
      {"C:\\Users\\ann", nullptr, nullptr, "~/Backups", "C:\\Users\\ann/Backups"},
      {"C:\\Users\\ann\\", nullptr, nullptr, "~\\Backups", "C:\\Users\\ann\\Backups"},
      {"C:\\Users\\Ren\xC3\xA9", nullptr, nullptr, "~\\B", "C:\\Users\\Ren\xC3\xA9\\B"},
      {nullptr, "D:", "\\Users\\bob", "~\\Backups", "D:\\Users\\bob\\Backups"},
      {"C:\\Users\\ann", nullptr, nullptr, "~bob\\Backups", "~bob\\Backups"},
      {"C:\\Users\\ann", nullptr, nullptr, "~x", "~x"},
      {"C:\\Users\\ann", nullptr, nullptr, "D:\\~\\b", "D:\\~\\b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // Lives for one round of the loop, so each case starts from the real environment. All three
    // variables are then set or removed, which keeps the machine's own values out of the result.
    ScopedEnvironment env;
    env.set(L"USERPROFILE", c.profile);
    env.set(L"HOMEDRIVE", c.drive);
    env.set(L"HOMEPATH", c.path);
    EXPECT_EQ(expand_home(c.value), c.expanded);
  }
}

TEST(HomeDirWinTest, NoHomeIsAnErrorOnlyWhereATildeNeedsIt) {
  ScopedEnvironment env;
  env.set(L"USERPROFILE", nullptr);
  env.set(L"HOMEDRIVE", nullptr);
  env.set(L"HOMEPATH", nullptr);
  EXPECT_THROW(expand_home("~\\Backups"), FileError);
  EXPECT_EQ(expand_home("Backups"), "Backups");
}

TEST(HomeDirWinTest, PercentNamesAreEnvironmentVariables) {
  ScopedEnvironment env;
  env.set(L"USERPROFILE", "C:\\Users\\Ren\xC3\xA9");
  // Removed explicitly, so the error expected below does not depend on the machine.
  env.set(L"HW_NOT_SET", nullptr);
  EXPECT_EQ(expand_environment("%USERPROFILE%\\Backups"), "C:\\Users\\Ren\xC3\xA9\\Backups");
  // Windows ignores case in variable names, so the lower-case spelling finds the same value.
  EXPECT_EQ(expand_environment("%userprofile%\\B"), "C:\\Users\\Ren\xC3\xA9\\B");
  EXPECT_THROW(expand_environment("%HW_NOT_SET%\\x"), FormatError);
}

}  // namespace
}  // namespace hw
