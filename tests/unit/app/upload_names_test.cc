/*
 * Follows a CDN file's name from the response to the disk: the server name comes from the
 * Content-Disposition header or else the address, is slugged behind the file number, and then gets
 * a date.
 */
#include <gtest/gtest.h>

#include "app/slug.h"
#include "app/upload.h"
#include "platform/errors.h"

namespace hw {
namespace {

// The CDN path's names: server name, undated and dated name.
TEST(CdnNamesTest, ServerNameUndatedAndDatedNames) {
  struct Case {
    const char* url;
    const char* disposition;  // nullptr: no header
    int fileNr;
    const char* undated;
    const char* dated;
  } cases[] = {
      {"https://cdn/x", "attachment; filename=\"Cool Game 1.2.zip\"", 3, "3_cool-game-12.zip",
       "3_cool-game-12_20240115.zip"},
      {"https://cdn/x", "attachment; filename=\"README\"", 1, "1_readme", "1_readme_20240115"},
      {"https://cdn/a/Big%20File.zip?sig=abc/d", nullptr, 1, "1_big20file.zip",
       "1_big20file_20240115.zip"},
      {"https://cdn/x", "attachment; filename=\"ゲーム.zip\"", 1, "1_zip", "1_zip_20240115"},
      {"https://cdn/x", "attachment; filename=\"x.tar.gz\"", 4, "4_xtar.gz", "4_xtar_20240115.gz"},
      {"https://cdn/x", "attachment; filename=\"../../etc/passwd\"", 2, "2_passwd",
       "2_passwd_20240115"},
  };
  for (const Case& c : cases) {
    HeaderMap h;
    // Without the header the name comes from the address. The query must be cut before the last
    // slash is sought, as "?sig=abc/d" holds one too.
    if (c.disposition) h.add("content-disposition", c.disposition);
    std::string undated = std::to_string(c.fileNr) + "_" + slugify(cdn_server_name(c.url, h), false, true);
    EXPECT_EQ(undated, c.undated) << c.url;
    // The date goes before the last extension, so "4_xtar.gz" becomes "4_xtar_20240115.gz";
    // without an extension it goes at the end.
    EXPECT_EQ(dated_name(undated, "20240115"), c.dated) << c.url;
  }
  // A header whose filename has no quotes is an error; the name does not fall back to the address.
  HeaderMap unquoted;
  unquoted.add("Content-Disposition", "attachment; filename=plain.zip");
  EXPECT_THROW(cdn_server_name("https://cdn/x", unquoted), FormatError);
}

}  // namespace
}  // namespace hw
