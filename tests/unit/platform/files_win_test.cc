// Paths from UTF-8 text on Windows, whose names are UTF-16.
#include <gtest/gtest.h>

#include <string>

#include "core/errors.h"
#include "platform/files.h"

namespace hw {
namespace {

// A setting saved in the ANSI code page ("Jos\xE9") is no UTF-8: the
// error names the text itself rather than some failed conversion.
TEST(FilesWinTest, TextThatIsNoUtf8NamesItselfInTheError) {
  EXPECT_EQ(utf8_path("C:\\Users\\Jos\xC3\xA9").wstring(), L"C:\\Users\\Jos\u00e9");
  try {
    utf8_path("C:\\Users\\Jos\xE9\\Backups");
    FAIL() << "no error";
  } catch (const FileError& e) {
    EXPECT_EQ(std::string(e.what()),
              "\"C:\\Users\\Jos\xE9\\Backups\" names no file on this system: it is not UTF-8 text");
  }
}

// NTFS takes any UTF-16 name, a lone surrogate included; listing an item
// directory that holds one must not end the run.
TEST(FilesWinTest, ANameWithALoneSurrogateHasText) {
  EXPECT_EQ(path_utf8(std::filesystem::path(L"C:\\d\\a\xD800.zip")), "C:\\d\\a\xEF\xBF\xBD.zip");
  EXPECT_EQ(path_utf8(utf8_path("caf\xC3\xA9")), "caf\xC3\xA9");
}

}  // namespace
}  // namespace hw
