#include "core/bounded_text.h"

#include <gtest/gtest.h>

#include <string>

#include "formats/html.h"

namespace hw {
namespace {

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

std::string nested(size_t depth, const std::string& open, const std::string& close) {
  std::string s;
  for (size_t i = 0; i < depth; ++i) s += open;
  for (size_t i = 0; i < depth; ++i) s += close;
  return s;
}

TEST(BoundedText, JsonDepth) {
  struct Case {
    std::string text;
    size_t limit;
    bool within;
  } cases[] = {
      {"42", 0, true},
      {"[]", 1, true},
      {"[]", 0, false},
      {nested(512, "[", "]"), 512, true},
      {nested(513, "[", "]"), 512, false},
      {nested(100000, "{\"a\":", "}"), 512, false},
      // Brackets inside strings, escaped quotes included, do not count.
      {"[\"[[[[\\\"[[[[\"]", 1, true},
      {"{\"a\": [{\"b\": []}]}", 4, true},
      {"{\"a\": [{\"b\": []}]}", 3, false},
      // Closing brackets without an opening one never make room for more.
      {"]]]][[", 2, true},
      {"]]]][[[", 2, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_depth_within(c.text, c.limit), c.within) << c.text.substr(0, 40) << " " << c.limit;
  }
}

TEST(BoundedText, ControlCharactersEscapedOrReplaced) {
  struct Case {
    std::string text, escaped, replaced;
  } cases[] = {
      {"plain caf\xc3\xa9 \xe2\x86\x92", "plain caf\xc3\xa9 \xe2\x86\x92", "plain caf\xc3\xa9 \xe2\x86\x92"},
      {"\x1b[31mred\x1b[0m.zip", "\\x1b[31mred\\x1b[0m.zip", "_[31mred_[0m.zip"},
      {"a\tb\nc\rd\x7f", "a\\x09b\\x0ac\\x0dd\\x7f", "a_b_c_d_"},
      // C1 as UTF-8 (CSI is U+009B); a lone 0x9b byte is no character.
      {"x\xc2\x9b" "2Jy\xc2\xa0z\x9b", "x\\u009b2Jy\xc2\xa0z\x9b", "x_2Jy\xc2\xa0z\x9b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escape_controls(c.text), c.escaped);
    EXPECT_EQ(replace_controls(c.text), c.replaced);
    EXPECT_EQ(has_controls(c.text), c.text != c.replaced);
  }
  EXPECT_EQ(escape_controls("one\ntwo\x1b", true), "one\ntwo\\x1b");
}

TEST(BoundedText, ExcerptIsShortAndCutAtACharacter) {
  EXPECT_EQ(excerpt("short\x1b"), "short\\x1b");
  const std::string long_text = std::string(199, 'a') + "\xc3\xa9" + std::string(1000, 'b');
  EXPECT_EQ(excerpt(long_text), std::string(199, 'a') + "... (1201 bytes)");
  // The limit counts what is shown: control characters take four places.
  const std::string zeros(300, '\0');
  const std::string shown = excerpt(zeros);
  EXPECT_EQ(shown.substr(shown.size() - 15), "... (300 bytes)");
  EXPECT_LE(shown.size(), 200u + 15u);
}

TEST(BoundedText, HtmlDepth) {
  struct Case {
    std::string text;
    size_t limit;
    bool within;
  } cases[] = {
      {nested(3, "<div>", "</div>"), 3, true},
      {nested(4, "<div>", "</div>"), 3, false},
      // Siblings do not add up; end tags count down, in any case.
      {repeat("<DIV><span>x</SPAN></div>", 1000), 2, true},
      // Endless unclosed divs, as a hostile page sends them.
      {repeat("<div class=\"a\">", 100000), 1024, false},
      // Void and self-closing elements, and those whose end tag a page may
      // leave out, never add depth.
      {"<div>" + repeat("<br><img src=x><p>text<li>item<td>cell<x-y/>", 5000), 1, true},
      // Tags inside comments and scripts are no tags.
      {"<div><!-- <div><div><div> --><script>if (a<b) document.write('<div><div>')</script>",
       1, true},
      {"<div><style>p > a { }</style><div>", 1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(html_depth_within(c.text, c.limit), c.within) << c.text.substr(0, 60) << " " << c.limit;
  }
}

// Searches, text and markup of a page nested deeply walk it without
// recursion, in document order.
TEST(BoundedText, NestedPageIsSearchedInDocumentOrder) {
  const size_t depth = 1000;
  std::string page = "<html><body>" + repeat("<div>", depth) +
                     "<a class=\"deep\" href=\"x\">end</a><a class=\"second\"></a>";
  HtmlDocument doc(page);
  auto a = doc.root().find_first("a");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->attr("class"), "deep");
  EXPECT_EQ(doc.root().find_all("a").size(), 2u);
  EXPECT_EQ(doc.root().find_all("div").size(), depth);
  EXPECT_EQ(doc.root().text(), "end");
  auto outer = doc.root().find_first("div");
  ASSERT_TRUE(outer);
  EXPECT_EQ(outer->markup(), repeat("<div>", depth) +
                                 "<a class=\"deep\" href=\"x\">end</a><a class=\"second\"></a>" +
                                 repeat("</div>", depth));
}

}  // namespace
}  // namespace hw
