// The library page's text: escaping, relative links and sizes.
#include "app/library_text.h"

#include <gtest/gtest.h>

#include <string>

namespace hw {
namespace {

// Escaping is not idempotent: "&amp;" comes out as "&amp;amp;", so text must pass through
// html_escape once. Control characters such as bell and DEL become U+FFFD while tab stays. In
// malformed UTF-8 each rejected byte gives its own U+FFFD, so the two bytes C0 AF give two and the
// surrogate ED A0 80 gives three.
TEST(LibraryText, EscapesTextFromTheStorefrontAndTheDisk) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Star Courier", "Star Courier"},
      {"<img src=x onerror=alert(1)>.zip", "&lt;img src=x onerror=alert(1)&gt;.zip"},
      {"a & \"b\" 'c'", "a &amp; &quot;b&quot; &#39;c&#39;"},
      {"&amp;", "&amp;amp;"},
      {"Caf\xC3\xA9 \xE2\x86\x92", "Caf\xC3\xA9 \xE2\x86\x92"},
      {"bad\xFF byte", "bad\xEF\xBF\xBD byte"},
      {"bell\x07 and tab\t", "bell\xEF\xBF\xBD and tab\t"},
      {"del\x7F", "del\xEF\xBF\xBD"},
      {"\xF0\x9F\x98\x80 emoji", "\xF0\x9F\x98\x80 emoji"},
      // Malformed: an overlong "/", a surrogate, a cut sequence, beyond U+10FFFF.
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xE2\x86", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF4\x90\x80\x80<", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD&lt;"},
  };
  for (const Case& c : cases) EXPECT_EQ(html_escape(c.in), c.out) << c.in;
}

// Unlike html_escape, file_href keeps a stray byte as it is (FF becomes %FF), so the link still
// names the bytes on disk. Quotes, "&" and angle brackets are encoded too.
TEST(LibraryText, LinksArePercentEncodedRelativePaths) {
  struct Case {
    std::string dir, name, href;
  } cases[] = {
      {"star-courier", "StarCourier-Windows.zip", "star-courier/StarCourier-Windows.zip"},
      {"star-courier", "Star Courier (Linux).tar.gz",
       "star-courier/Star%20Courier%20%28Linux%29.tar.gz"},
      // A directory named with an escape keeps it: "%" itself is encoded.
      {"caf%C3%A9", "x#1?.zip", "caf%25C3%25A9/x%231%3F.zip"},
      {"odd", "<img src=x onerror=alert(1)>.zip",
       "odd/%3Cimg%20src%3Dx%20onerror%3Dalert%281%29%3E.zip"},
      {"odd", "caf\xC3\xA9\xFF.zip", "odd/caf%C3%A9%FF.zip"},
      {"odd", "a\"b'c&d", "odd/a%22b%27c%26d"},
  };
  for (const Case& c : cases) EXPECT_EQ(file_href(c.dir, c.name), c.href) << c.name;
}

TEST(LibraryText, HumanSizes) {
  struct Case {
    uintmax_t bytes;
    std::string shown;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.00 KiB"},
      {1536, "1.50 KiB"},
      {10 * 1024, "10.0 KiB"},
      {999 * 1024, "999 KiB"},
      {1023 * 1024, "1.00 MiB"},  // not "1023 KiB": at most three digits
      {1048575, "1.00 MiB"},
      {1572864, "1.50 MiB"},
      {5ull << 30, "5.00 GiB"},
      {UINTMAX_MAX, "16.0 EiB"},
  };
  for (const Case& c : cases) EXPECT_EQ(human_size(c.bytes), c.shown) << c.bytes;
}

}  // namespace
}  // namespace hw
