// A partial file's record as text and back, and Content-Range.
#include "dltool/partial_record.h"

#include <gtest/gtest.h>

#include <string>

namespace hw {
namespace {

// Takes a record to text and back, then gives both parsers damaged or contradictory text, which
// must yield no value.
const std::string kLastModified = "Mon, 15 Jan 2024 23:30:00 GMT";

// The record is parsed strictly: anything but a whole record is none.
TEST(PartialRecords, ParseRecordsAndRanges) {
  PartialRecord r{"https://h/x.zip", "/d/x.zip", 10, "\"e\"", kLastModified, ""};
  auto back = parse_record(format_record(r));
  ASSERT_TRUE(back);
  EXPECT_EQ(format_record(*back), format_record(r));
  // An empty old_copy made the round trip above; the bad records below are built from this fuller
  // one.
  r.old_copy = "/d/x.zip_20240115233000.old";
  back = parse_record(format_record(r));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->old_copy, r.old_copy);
  for (const std::string& bad : {std::string(""), format_record(r) + "x",
                                 format_record(r).substr(1), std::string("address a\n")}) {
    EXPECT_FALSE(parse_record(bad)) << bad;
  }
  PartialRecord zero = r;
  // Only the total differs from the record that parsed above, so the zero alone causes the
  // refusal.
  zero.total = 0;
  EXPECT_FALSE(parse_record(format_record(zero)));
  EXPECT_EQ(address_without_query("https://h/a/b.zip?key=1#f"), "https://h/a/b.zip");

  auto range = parse_content_range("bytes 10-99/100");
  ASSERT_TRUE(range);
  EXPECT_EQ(range->first, 10);
  EXPECT_EQ(range->last, 99);
  EXPECT_EQ(range->total, 100);
  // Both ends are inclusive: last byte 99 fits a total of 100 but not 99, and a last byte 9 cannot
  // come before first byte 10.
  for (const char* bad : {"bytes 10-99/*", "bytes */100", "bytes 10-99/99", "bytes 10-9/100",
                          "bytes 10-99/100x", "items 10-99/100", ""}) {
    EXPECT_FALSE(parse_content_range(bad)) << bad;
  }
}

}  // namespace
}  // namespace hw
