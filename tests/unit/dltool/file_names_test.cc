// Names cut to what the file system allows.
#include "dltool/file_names.h"

#include <gtest/gtest.h>

#include <string>

namespace hw {
namespace {

// A name cut to the file system's limit loses the end of its stem, keeps
// its extension and never splits a UTF-8 sequence.
TEST(FileNames, ShortenName) {
  struct Case {
    std::string name;
    size_t limit;
    std::string shortened;
  } cases[] = {
      {"game.zip", 8, "game.zip"},
      {"longgame.zip", 10, "longga.zip"},
      {"no-extension", 5, "no-ex"},
      {".hidden-file", 5, ".hidd"},          // a leading point starts no extension
      {"a.verylongextension", 6, "a.very"},  // no room for the extension: cut as a plain name
      {"caf\u00e9.zip", 8, "caf.zip"},       // the two bytes of the letter stay together
      {"\u65e5\u672c.txt", 8, "\u65e5.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(shorten_name(c.name, c.limit), c.shortened) << c.name;
}

}  // namespace
}  // namespace hw
