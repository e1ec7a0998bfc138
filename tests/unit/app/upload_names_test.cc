/*
 * Checks how a CDN file's local name is built and how its date is read. Each row of the first
 * table runs through cdn_server_name, slugify and dated_name in that order, so it covers the chain
 * from URL and header to both names. The second table gives date strings straight to
 * modification_date.
 */
#include <gtest/gtest.h>

#include "app/slug.h"
#include "app/upload.h"
#include "core/errors.h"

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
    // Without a header the name comes from the URL: the query is cut, slash included, before the
    // last path segment is taken, and the escape is not decoded, so Big%20File.zip?sig=abc/d ends
    // as big20file.zip.
    if (c.disposition) h.add("content-disposition", c.disposition);
    std::string undated = std::to_string(c.fileNr) + "_" + slugify(cdn_server_name(c.url, h), false, true);
    EXPECT_EQ(undated, c.undated) << c.url;
    // The date goes before the last dot, as in 4_xtar.gz to 4_xtar_20240115.gz, or at the end when
    // there is no dot.
    EXPECT_EQ(dated_name(undated, "20240115"), c.dated) << c.url;
  }
  // A filename without quotes throws instead of falling back to the URL's name.
  HeaderMap unquoted;
  unquoted.add("Content-Disposition", "attachment; filename=plain.zip");
  EXPECT_THROW(cdn_server_name("https://cdn/x", unquoted), FormatError);
}

// The date that Last-Modified states, in the zone it is written in.
TEST(CdnNamesTest, ModificationDateAsWritten) {
  struct Case {
    const char* last_modified;
    const char* date;
  } cases[] = {
      {"Mon, 15 Jan 2024 23:30:00 GMT", "20240115"},
      {"Tue, 16 Jan 2024 01:00:00 +0200", "20240116"},  // 15 Jan in GMT
      {"Mon, 15 Jan 2024 22:00:00 -0800", "20240115"},  // 16 Jan in GMT
      {"Mon, 15 Jan 2024 22:00:00 PST", "20240115"},
      {"Monday, 15-Jan-24 23:30:00 GMT", "20240115"},
      {"Mon Jan 15 23:30:00 2024", "20240115"},
  };
  for (const Case& c : cases) EXPECT_EQ(modification_date(c.last_modified), c.date) << c.last_modified;
  EXPECT_THROW(modification_date("yesterday-ish"), FormatError);
}

}  // namespace
}  // namespace hw
