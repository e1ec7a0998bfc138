/*
 * Sets down the rules of the INI document: how text becomes sections, keys and values, how it is
 * written out again, and what each error says. A value can be fetched in two ways, raw as it is
 * stored or with its %(key)s references replaced, and the tests use the raw form wherever only the
 * reading is in question. Two helpers read a string under a fixed file name, one giving the
 * document and the other the error text. Values set in code and values read from text meet in the
 * same document, so their order and origin are tested too.
 */
#include "formats/ini.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/errors.h"

namespace hw {
namespace {

// The name is only a label for messages and origins. A FormatError passes through to the caller.
IniDocument read_text(const std::string& text) {
  IniDocument doc;
  std::istringstream in(text);
  doc.read(in, "hoardwick.ini");
  return doc;
}

std::string read_error(const std::string& text) {
  try {
    read_text(text);
  } catch (const FormatError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(IniTest, WritesHeaderKeyLinesAndEmptyLine) {
  IniDocument doc;
  doc.set("DEFAULT", "download_directory", "Downloads");
  doc.set("DEFAULT", "debug_logs", "OFF");
  doc.set("DEFAULT", "download_directory", "Elsewhere");  // keeps its place
  // The line end is chosen at writing, and each section closes with an empty line.
  EXPECT_EQ(doc.write("\n"), "[DEFAULT]\ndownload_directory = Elsewhere\ndebug_logs = OFF\n\n");
  EXPECT_EQ(doc.write("\r\n"),
            "[DEFAULT]\r\ndownload_directory = Elsewhere\r\ndebug_logs = OFF\r\n\r\n");
}

TEST(IniTest, WrittenTextReadsBackTheSame) {
  IniDocument doc;
  doc.set("DEFAULT", "a", "one");
  // A value with a line break has to be written as an indented continuation line, or the reader
  // would take "lines" for a broken key line.
  doc.set("DEFAULT", "b", "two\nlines");
  doc.set("other", "c", "");
  // Goes through CRLF on purpose: the break inside the value must come back as a bare line feed,
  // or the two texts below would differ.
  IniDocument back = read_text(doc.write("\r\n"));
  EXPECT_EQ(back.write("\n"), doc.write("\n"));
}

TEST(IniTest, ReadsValuesByTheRules) {
  // The first "=" or ":" ends the key and later ones belong to the value: "k = a = b : c" gives "a
  // = b : c". Keys ignore case both in the file and in the lookup. A section name keeps its inner
  // blanks, so "[ DEFAULT ]" is not DEFAULT.
  struct Case {
    const char* text;
    const char* section;
    const char* key;
    // No value means the key was not found, which differs from the empty string of a key that is
    // there with nothing behind it.
    std::optional<std::string> raw;
  } cases[] = {
      {"[DEFAULT]\ndebug_logs = ON\n", "DEFAULT", "debug_logs", "ON"},
      {"[DEFAULT]\nDebug_Logs=ON\n", "DEFAULT", "debug_logs", "ON"},
      {"[DEFAULT]\ndebug_logs = ON\n", "DEFAULT", "DEBUG_LOGS", "ON"},
      {"[DEFAULT]\ncreate_png:   ON   \n", "DEFAULT", "create_png", "ON"},
      {"[DEFAULT]\n  k = a = b : c\n", "DEFAULT", "k", "a = b : c"},
      {"[DEFAULT]\nk : a = b\n", "DEFAULT", "k", "a = b"},
      {"[DEFAULT]\nk =\n", "DEFAULT", "k", ""},
      {"[DEFAULT]\nk = ON ; not a comment\n", "DEFAULT", "k", "ON ; not a comment"},
      {"  # comment\n; comment\n[DEFAULT]\n\n   ;x\nk = v\n\n", "DEFAULT", "k", "v"},
      {"[DEFAULT]\r\nk = v\r\n", "DEFAULT", "k", "v"},
      {"\xEF\xBB\xBF[DEFAULT]\nk = v\n", "DEFAULT", "k", "v"},
      // Sections are told apart by case; only the exact name counts.
      {"[default]\ncreate_png = OFF\n", "DEFAULT", "create_png", std::nullopt},
      {"[default]\ncreate_png = OFF\n", "default", "create_png", "OFF"},
      {"[ DEFAULT ]\nk = v\n", "DEFAULT", "k", std::nullopt},
      // Two [DEFAULT] headers feed one section.
      {"[DEFAULT]\na = 1\n[x]\nk = 2\n[DEFAULT]\nk = 3\n", "DEFAULT", "k", "3"},
      // Continuation lines: deeper than the key line, joined by line ends.
      {"[DEFAULT]\nk = one\n  two\n\tthree  \nj = x\n", "DEFAULT", "k", "one\ntwo\nthree"},
      {"[DEFAULT]\n  k = one\n  j = two\n", "DEFAULT", "k", "one"},
      {"[DEFAULT]\nk =\n  two\n", "DEFAULT", "k", "\ntwo"},
      {"[DEFAULT]\nk = one\n  # c\n  two\n", "DEFAULT", "k", "one\ntwo"},
      // Empty lines stay inside a value only when a continuation follows.
      {"[DEFAULT]\nk = one\n\n  \n  two\n", "DEFAULT", "k", "one\n\n\ntwo"},
      {"[DEFAULT]\nk = one\n  two\n\n\n", "DEFAULT", "k", "one\ntwo"},
      {"[DEFAULT]\nk = one\n\nj = two\n", "DEFAULT", "k", "one"},
      // An indented line after a header is a key line, not a continuation.
      {"[DEFAULT]\n   k = v\n", "DEFAULT", "k", "v"},
      // An indented header line continues the value before it.
      {"[DEFAULT]\nk = v\n  [x]\n", "DEFAULT", "k", "v\n[x]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The raw value shows what the reader stored, line breaks included. For "one", two blank lines
    // and "two" there are three joins, so "one\n\n\ntwo"; blank lines at the end of a value are
    // dropped, since no continuation follows them.
    EXPECT_EQ(read_text(c.text).raw(c.section, c.key), c.raw);
  }
}

// Files as people write them by hand or with other tools.
TEST(IniTest, ReadsHandWrittenFilesAsTheyAreMeant) {
  // All cases look in DEFAULT. Trimming has to go by whole characters and not by bytes: the hair
  // space E2 80 8A is removed while the zero width space E2 80 8B, different only in its last
  // byte, stays. In "two\r\r\n" the first CR ends the line and the CRLF ends an empty one, which
  // is why the value holds a double break.
  struct Case {
    const char* text;
    const char* key;
    std::optional<std::string> raw;
  } cases[] = {
      // A comment behind a section header.
      {"[DEFAULT]  ; my settings\nk = v\n", "k", "v"},
      {"[DEFAULT]\t# mine\nk = v\n", "k", "v"},
      {"[DEFAULT] ; see [x]\nk = v\n", "k", "v"},
      // Unicode white space around a value: a no-break space pasted from
      // a web page, an ideographic space, a hair space, a tab.
      {"[DEFAULT]\nk = ON\xC2\xA0\n", "k", "ON"},
      {"[DEFAULT]\nk =\xE3\x80\x80ON\t\xE2\x80\x8A\n", "k", "ON"},
      {"[DEFAULT]\nk\xC2\xA0= v\n", "k", "v"},
      // ... but a zero width space and a byte-order mark are no spaces.
      {"[DEFAULT]\nk = ON\xE2\x80\x8B\n", "k", "ON\xE2\x80\x8B"},
      {"[DEFAULT]\nk = ON\xEF\xBB\xBF\n", "k", "ON\xEF\xBB\xBF"},
      // A lone CR ends a line, also inside a value of several lines.
      {"[DEFAULT]\rk = v\rj = w\r", "k", "v"},
      {"[DEFAULT]\rk = one\r  two\r\r\n  three\rj = x\r", "k", "one\ntwo\n\nthree"},
      // A no-break space indents a continuation line like a blank.
      {"[DEFAULT]\nk = one\n\xC2\xA0two\n", "k", "one\ntwo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_text(c.text).raw("DEFAULT", c.key), c.raw);
  }
  // Text behind a header that is not a comment is still no header.
  EXPECT_EQ(read_error("[DEFAULT] x\n"),
            "hoardwick.ini, line 1: \"[DEFAULT] x\" is neither a section header, a key line nor "
            "a comment");
  // Line numbers count lone CRs as line ends.
  EXPECT_EQ(read_error("[DEFAULT]\rk = 1\rk = 2\r"),
            "hoardwick.ini, line 3: key \"k\" appears twice in section [DEFAULT]");
}

// The text as an editor saves it in UTF-16 with its byte-order mark.
std::string utf16(const std::u16string& text, bool big_endian) {
  // The byte-order mark goes first, in the same byte order as the text, since it is what tells the
  // reader which of the two forms follows.
  std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  // Writes each 16-bit unit as it is, without checking pairs, so a test can also build broken
  // text. U+00E9 becomes the bytes E9 00 in little-endian order and 00 E9 in big-endian order.
  for (char16_t c : text) {
    const char high = static_cast<char>(c >> 8), low = static_cast<char>(c & 0xFF);
    out += big_endian ? std::string{high, low} : std::string{low, high};
  }
  return out;
}

// Notepad's "Unicode" and "Unicode big endian" read as the same settings;
// a file in a code page ("ANSI") and UTF-16 that is broken are refused at
// their line with what to do.
TEST(IniTest, ReadsUtf16WithItsMarkAndRefusesTextThatIsNotUtf8) {
  const std::u16string text =
      u"[DEFAULT]\r\ndownload_directory = C:\\Users\\Jos\u00e9\\\U0001F3AE\r\ndebug_logs = ON\r\n";
  for (bool big_endian : {false, true}) {
    IniDocument doc = read_text(utf16(text, big_endian));
    // The letter is one UTF-16 unit and two bytes in UTF-8. The last character takes a pair of
    // units, D83C DFAE, which must be joined into one code point before it becomes the four bytes
    // F0 9F 8E AE.
    EXPECT_EQ(doc.get("DEFAULT", "download_directory"), "C:\\Users\\Jos\xC3\xA9\\\xF0\x9F\x8E\xAE")
        << big_endian;
    EXPECT_EQ(doc.get("DEFAULT", "debug_logs"), "ON");
    EXPECT_EQ(doc.origin("DEFAULT", "debug_logs"), "hoardwick.ini, line 3");
  }
  const std::string advice = ": the text is not UTF-8: save it as UTF-8 (with or without BOM)";
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"[DEFAULT]\n; r\xE9glages\ndownload_directory = \xE9t\xE9\n",
       "hoardwick.ini, line 2" + advice},
      {utf16(u"[DEFAULT]\nk = \xD800x\n", false), "hoardwick.ini, line 2" + advice},
      {utf16(u"[DEFAULT]\nk = v", true) + "\x01", "hoardwick.ini, line 2" + advice},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.message) << c.text;
}

TEST(IniTest, ReadReplacesValuesSetBefore) {
  // Reading adds to what the document holds: a key the text does not mention keeps the value set
  // before, so defaults can be set first and the file read over them.
  IniDocument doc;
  doc.set("DEFAULT", "download_directory", "Downloads");
  doc.set("DEFAULT", "debug_logs", "OFF");
  std::istringstream in("[DEFAULT]\ndebug_logs = ON\nextra = 1\n");
  doc.read(in, "hoardwick.ini");
  EXPECT_EQ(doc.write("\n"),
            "[DEFAULT]\ndownload_directory = Downloads\ndebug_logs = ON\nextra = 1\n\n");
}

TEST(IniTest, RefusesBrokenFilesNamingTheLine) {
  // DEFAULT may be opened more than once, but a key repeated across its parts is still an error; a
  // repeated section of another name is refused at its header. Messages show keys in lower case,
  // whatever the file has. An indented line with no key before it continues nothing and is judged
  // as a key line.
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"[DEFAULT]\ndebug_logs = ON\nDEBUG_LOGS = OFF\n",
       "hoardwick.ini, line 3: key \"debug_logs\" appears twice in section [DEFAULT]"},
      {"[DEFAULT]\nk = 1\n[other]\n[DEFAULT]\nk = 2\n",
       "hoardwick.ini, line 5: key \"k\" appears twice in section [DEFAULT]"},
      {"[x]\nk = 1\n[x]\n", "hoardwick.ini, line 3: section [x] appears twice"},
      {"k = v\n[DEFAULT]\n",
       "hoardwick.ini, line 1: key \"k\" stands ahead of the first section header"},
      {"\n  k = v\n", "hoardwick.ini, line 2: key \"k\" stands ahead of the first section header"},
      {"[DEFAULT]\njust words\n",
       "hoardwick.ini, line 2: \"just words\" is neither a section header, a key line nor a "
       "comment"},
      {"[DEFAULT]\n[DEFAULT\n",
       "hoardwick.ini, line 2: \"[DEFAULT\" is neither a section header, a key line nor a "
       "comment"},
      {"[DEFAULT]\n= v\n", "hoardwick.ini, line 2: a key line without a key"},
      {"[]\n", "hoardwick.ini, line 1: a section header without a name"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_error(c.text), c.message) << c.text;
  }
}

TEST(IniTest, InterpolatesWhenAValueIsRead) {
  IniDocument doc = read_text(
      "[DEFAULT]\n"
      "root = /data\n"
      "dir = %(ROOT)s/games\n"
      "deep = %(dir)s/%(root)s\n"
      "pct = 100%% done %%%%\n"
      "[other]\n"
      "x = %(root)s\n");
  EXPECT_EQ(doc.get("DEFAULT", "DIR"), "/data/games");
  // References are followed to the end: dir becomes /data/games through root, then a slash and
  // root itself follow. The double slash is there because root begins with one.
  EXPECT_EQ(doc.get("DEFAULT", "deep"), "/data/games//data");
  // Each pair of percent signs gives one, so four give two.
  EXPECT_EQ(doc.get("DEFAULT", "pct"), "100% done %%");
  EXPECT_EQ(*doc.raw("DEFAULT", "pct"), "100%% done %%%%");
  // References stay inside their section.
  EXPECT_THROW(doc.get("other", "x"), FormatError);
}

TEST(IniTest, BadInterpolationNamesKeyAndValue) {
  const std::string percent = "\"%\" must be followed by \"%\" or \"(\"";
  const std::string reference = "\"%(\" must be followed by a key name and \")s\"";
  struct Case {
    // The value goes under k, and the text is the reason expected at the end of the message. A key
    // that refers to itself is stopped by the limit on depth.
    std::string value, what;
  } cases[] = {
      {"50%", percent},
      {"%d", percent},
      {"%(a)", reference},
      {"%()s", reference},
      {"%(a)d", reference},
      {"%(missing)s", "it refers to \"missing\", which the section does not hold"},
      {"%(k)s", "references nest more than 10 deep (a key that refers to itself?)"},
  };
  for (const auto& c : cases) {
    IniDocument doc;
    // With this key present, "%(a)" and "%(a)d" can fail only for their form and not because the
    // key is missing.
    doc.set("DEFAULT", "a", "1");
    doc.set("DEFAULT", "k", c.value);
    try {
      doc.get("DEFAULT", "k");
      ADD_FAILURE() << c.value << ": no error";
    } catch (const FormatError& e) {
      // The values were set in code, so the message begins with the key and has no file or line in
      // front.
      EXPECT_EQ(std::string(e.what()),
                "key \"k\" in section [DEFAULT] has the value \"" + c.value + "\": " + c.what);
    }
  }
}

TEST(IniTest, BadReferencedValueIsTheOneNamed) {
  IniDocument doc;
  doc.set("DEFAULT", "bad", "1%");
  // The value asked for is well formed; the fault lies one reference further, and the message must
  // lead there.
  doc.set("DEFAULT", "k", "%(bad)s");
  try {
    doc.get("DEFAULT", "k");
    ADD_FAILURE() << "no error";
  } catch (const FormatError& e) {
    EXPECT_EQ(std::string(e.what()),
              "key \"bad\" in section [DEFAULT] has the value \"1%\": \"%\" must be followed by "
              "\"%\" or \"(\"");
  }
}

TEST(IniTest, BadValuesReadFromAFileNameFileAndLine) {
  IniDocument doc = read_text(
      "[DEFAULT]\n"
      "# a comment\n"
      "Dir = 50%\n"
      "ref = %(dir)s/x\n"
      "multi = a\n"
      "  b %\n");
  struct Case {
    const char* key;
    std::string message;
  } cases[] = {
      {"dir", "hoardwick.ini, line 3: key \"dir\" in section [DEFAULT] has the value \"50%\": "},
      {"ref", "hoardwick.ini, line 3: key \"dir\" in section [DEFAULT] has the value \"50%\": "},
      {"multi", "hoardwick.ini, line 5: key \"multi\" in section [DEFAULT] has the value \"a\nb %\": "},
  };
  for (const auto& c : cases) {
    try {
      doc.get("DEFAULT", c.key);
      ADD_FAILURE() << c.key << ": no error";
    } catch (const FormatError& e) {
      // Only the beginning is compared, up to the value; the reasons have their own test.
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
  }
}

TEST(IniTest, ListsKeysInTheOrderSetWithWhereTheyWereRead) {
  IniDocument doc;
  doc.set("DEFAULT", "b", "1");
  doc.set("DEFAULT", "c", "1");
  std::istringstream in("[DEFAULT]\nA = 2\nb = 3\n");
  doc.read(in, "hoardwick.ini");
  // Reading moves a key that was already there: b was set first but now stands behind a, in the
  // file's order, while c, which the file lacks, stays. A second set leaves a key in its place.
  EXPECT_EQ(doc.keys("DEFAULT"), (std::vector<std::string>{"c", "a", "b"}));
  // Asking for an unknown section gives an empty list, and an unknown key an empty origin; neither
  // is an error.
  EXPECT_EQ(doc.keys("none"), std::vector<std::string>{});
  EXPECT_EQ(doc.origin("DEFAULT", "a"), "hoardwick.ini, line 2");
  EXPECT_EQ(doc.origin("DEFAULT", "missing"), "");
}

// The two ways to fetch a value differ here: the raw form reports a missing key as no value, the
// other throws. The document does not even have the section.
TEST(IniTest, MissingKeyIsAnError) {
  IniDocument doc;
  EXPECT_EQ(doc.raw("DEFAULT", "nope"), std::nullopt);
  EXPECT_THROW(doc.get("DEFAULT", "nope"), FormatError);
}

}  // namespace
}  // namespace hw
