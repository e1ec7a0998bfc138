// The manual page, --help and the README describe the program that is
// built: the same settings keys with the same defaults, and the library
// page. A key added to or renamed in the program and not in a document
// (or the other way round) fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "app/arguments.h"
#include "app/settings.h"

namespace hw {
namespace {

std::string source_file(const std::string& name) {
  std::ifstream in(std::string(HW_SOURCE_DIR) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Manual-page text as it reads: "\-" is "-", "\&" is nothing.
std::string unescape(std::string s) {
  for (size_t p; (p = s.find("\\-")) != std::string::npos;) s.replace(p, 2, "-");
  for (size_t p; (p = s.find("\\&")) != std::string::npos;) s.erase(p, 2);
  return s;
}

// The settings file the program writes, as lines: "[DEFAULT]", then one
// "key = default" line per key.
std::vector<std::string> program_settings_file() {
  std::vector<std::string> lines = lines_of(Settings().file_text("\n"));
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::vector<std::string> program_keys() {
  return std::vector<std::string>(kSettingKeys.begin(), kSettingKeys.end());
}

// The manual's SETTINGS section: the file shown between .nf and .fi, and
// the keys that its .TP entries describe.
struct ManualSettings {
  std::vector<std::string> file;
  std::vector<std::string> keys;
};

ManualSettings manual_settings() {
  ManualSettings m;
  std::vector<std::string> lines = lines_of(source_file("docs/hoardwick.1"));
  bool in_section = false, in_block = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.rfind(".SH ", 0) == 0) in_section = line == ".SH SETTINGS";
    if (!in_section) continue;
    if (line == ".nf") {
      in_block = m.file.empty();
    } else if (line == ".fi") {
      in_block = false;
    } else if (in_block) {
      m.file.push_back(unescape(line));
    } else if (line == ".TP" && i + 1 < lines.size() && lines[i + 1].rfind(".B ", 0) == 0) {
      m.keys.push_back(unescape(lines[i + 1].substr(3)));
    }
  }
  return m;
}

TEST(DocumentsTest, ManualPageListsTheProgramsSettings) {
  ManualSettings manual = manual_settings();
  EXPECT_EQ(manual.file, program_settings_file());
  EXPECT_EQ(manual.keys, program_keys());
}

TEST(DocumentsTest, HelpListsTheProgramsSettings) {
  std::ostringstream out, err;
  ASSERT_EQ(handle_arguments({"--help"}, out, err), 0);
  // "  key = default    what it does"
  std::vector<std::string> shown;
  for (const std::string& line : lines_of(out.str())) {
    size_t eq = line.find(" = ");
    if (line.rfind("  ", 0) != 0 || eq == std::string::npos) continue;
    size_t end = line.find("  ", eq + 3);
    shown.push_back(line.substr(2, end == std::string::npos ? end : end - 2));
  }
  std::vector<std::string> file = program_settings_file();
  EXPECT_EQ(shown, std::vector<std::string>(file.begin() + 1, file.end()));
  EXPECT_NE(out.str().find("hoardwick-library.html"), std::string::npos);
}

TEST(DocumentsTest, ReadmeShowsTheProgramsSettingsFile) {
  std::string readme = source_file("README.md");
  size_t section = readme.find("## The settings file");
  ASSERT_NE(section, std::string::npos);
  size_t open = readme.find("```\n", section);
  size_t close = readme.find("```", open + 4);
  ASSERT_NE(close, std::string::npos);
  EXPECT_EQ(lines_of(readme.substr(open + 4, close - open - 4)), program_settings_file());
}

// A transfer that was cut off is continued; every document says so, and
// each names the library page.
TEST(DocumentsTest, DocumentsAgreeOnContinuedTransfersAndTheLibraryPage) {
  for (const char* name : {"docs/hoardwick.1", "README.md"}) {
    std::string text = unescape(source_file(name));
    std::replace(text.begin(), text.end(), '\n', ' ');
    SCOPED_TRACE(name);
    EXPECT_NE(text.find("hoardwick-library.html"), std::string::npos);
    EXPECT_NE(text.find("asks the server for the rest only"), std::string::npos);
  }
}

}  // namespace
}  // namespace hw
