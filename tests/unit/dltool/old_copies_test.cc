// Which names a partial file's record may give as the old copy of its file:
// only those keep_as_old_copy makes, in the file's own directory. Runs on
// both systems, where the separators differ.
#include "dltool/old_copies.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"

namespace hw {
namespace {

TEST(OldCopyForm, OnlyTheFormKeepAsOldCopyGivesInTheFilesDirectory) {
  struct Case {
    const char* name;
    bool expected;
  } cases[] = {
      {"d/x.zip_20240115233000.old", true},
      {"d/x.zip_20240115233000_2.old", true},
      {"d/x.zip_20240115233000_17.old", true},
      {"d/x.zip_20240115233000_1.old", false},
      {"d/x.zip_2024011523300.old", false},
      {"d/x.zip_1.old", false},
      {"d/x.zip_.old", false},
      {"d/x.zip.old", false},
      {"d/y.zip_20240115233000.old", false},
      {"d/x.zip_20240115233000.txt", false},
      {"d/x.zip_1/../../elsewhere.old", false},
      {"d/x.zip_1\\..\\..\\elsewhere_20240115233000.old", false},
      {"d/x.zip\\..\\..\\y_20240115233000.old", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(has_old_copy_form(c.name, "d/x.zip"), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace hw
