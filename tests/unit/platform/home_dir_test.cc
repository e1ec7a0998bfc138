// "%NAME%" in a path setting, as Windows reads it: the variable's value,
// with the settings' own "%%" and "%(key)s" left for their reading.
#include "platform/home_dir.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/errors.h"

namespace hw {
namespace {

std::optional<std::string> lookup(const std::string& name) {
  static const std::map<std::string, std::string> variables = {
      {"USERPROFILE", "C:\\Users\\Jos\xC3\xA9"},
      {"ProgramFiles(x86)", "C:\\Program Files (x86)"},
      {"ODD", "50%"},
      {"EMPTY", ""}};
  auto found = variables.find(name);
  if (found == variables.end()) return std::nullopt;
  return found->second;
}

TEST(HomeDirTest, PercentNamesAreEnvironmentVariables) {
  struct Case {
    const char* value;
    const char* expanded;
  } cases[] = {
      {"%USERPROFILE%\\Backups", "C:\\Users\\Jos\xC3\xA9\\Backups"},
      {"\"%USERPROFILE%\\a b\"", "\"C:\\Users\\Jos\xC3\xA9\\a b\""},
      {"%ProgramFiles(x86)%\\x", "C:\\Program Files (x86)\\x"},
      {"%EMPTY%x%EMPTY%", "x"},
      // A value put in stands as it is; "%%" and references stay as written.
      {"D:\\%ODD%", "D:\\50%%"},
      {"100%%\\%%USERPROFILE%%", "100%%\\%%USERPROFILE%%"},
      {"%(download_directory)s\\%USERPROFILE%", "%(download_directory)s\\C:\\Users\\Jos\xC3\xA9"},
      // A "%" that no second one closes is left for the settings' reading.
      {"50% off", "50% off"},
      {"Backups", "Backups"},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_variables(c.value, lookup), c.expanded) << c.value;
  try {
    expand_variables("%USERPROFILE%\\%BACKUPS%\\x", lookup);
    ADD_FAILURE() << "no error";
  } catch (const FormatError& e) {
    EXPECT_STREQ(e.what(), "%BACKUPS% is not set in the environment");
  }
}

}  // namespace
}  // namespace hw
