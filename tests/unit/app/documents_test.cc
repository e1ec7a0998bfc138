// The manual page, --help and the README describe the program that is
// built: the same settings keys with the same defaults, the same options,
// the waiting limits the run sets, the files a run leaves, and the library
// page. A key, option, limit or file changed in the program and not in a
// document (or the other way round) fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "app/arguments.h"
#include "app/fingerprints.h"
#include "app/item_loop.h"
#include "app/library_page.h"
#include "app/run.h"
#include "app/settings.h"
#include "config/storefront.h"
#include "platform/run_lock.h"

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

// Text as it reads, on one line: manual-page escapes undone, every run of
// white space (line ends, indentation) one space.
std::string flat(const std::string& text) {
  std::string out;
  for (char c : unescape(text)) {
    bool space = c == ' ' || c == '\n' || c == '\t';
    if (!space) {
      out += c;
    } else if (!out.empty() && out.back() != ' ') {
      out += ' ';
    }
  }
  return out;
}

// The manual's section `name`, from its .SH line to the next.
std::string manual_section(const std::string& name) {
  std::string page = source_file("docs/hoardwick.1");
  size_t begin = page.find("\n.SH " + name + "\n");
  if (begin == std::string::npos) return "";
  size_t end = page.find("\n.SH ", begin + 1);
  return page.substr(begin, end == std::string::npos ? end : end - begin);
}

// The README's section under `heading`, up to the next heading of its level.
std::string readme_section(const std::string& heading) {
  std::string readme = source_file("README.md");
  size_t begin = readme.find("\n" + heading + "\n");
  if (begin == std::string::npos) return "";
  size_t end = readme.find("\n## ", begin + 1);
  return readme.substr(begin, end == std::string::npos ? end : end - begin);
}

// The settings file the program writes, as lines: "[DEFAULT]", then one
// "key = default" line per key.
std::vector<std::string> program_settings_file() {
  std::vector<std::string> lines = lines_of(Settings().file_text("\n"));
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// The keys with a default, then the optional keys.
std::vector<std::string> program_keys() {
  std::vector<std::string> keys(kSettingKeys.begin(), kSettingKeys.end());
  keys.insert(keys.end(), kOptionalKeys.begin(), kOptionalKeys.end());
  return keys;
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
  // The file's key lines, the optional keys' commented ones included; not
  // their lines of help.
  std::vector<std::string> file;
  for (const std::string& line : program_settings_file()) {
    if (line.find(" = ") != std::string::npos) file.push_back(line);
  }
  EXPECT_EQ(shown, file);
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

// The waiting limits as the documents state them, with the numbers the run
// gives its HTTP session and the browser.
TEST(DocumentsTest, DocumentsStateTheWaitingLimitsOfTheRun) {
  const HttpOptions http = run_http_options();
  const auto n = [](long v) { return std::to_string(v); };
  const std::vector<std::string> phrases = {
      "less than " + n(http.stall_bytes_per_second) + " bytes per second, averaged over " +
          n(http.stall_seconds) + " seconds",
      "must end within " + n(http.total_seconds) + " seconds",
      "a connection attempt gives up after " + n(http.connect_timeout_seconds) + " seconds",
      "at most " + n(http.max_redirects) + " redirects",
      "load for at most " + n(storefront::kPageLoadSeconds) + " seconds",
  };
  EXPECT_EQ(http.stall_bytes_per_second, storefront::kStallBytesPerSecond);
  EXPECT_EQ(http.stall_seconds, storefront::kStallSeconds);
  EXPECT_EQ(http.total_seconds, storefront::kRequestSeconds);
  for (const auto& [name, text] : {std::pair{"README.md", readme_section("## Troubleshooting")},
                                   std::pair{"docs/hoardwick.1", manual_section("NOTES")}}) {
    SCOPED_TRACE(name);
    std::string flat_text = flat(text);
    for (const std::string& phrase : phrases) {
      EXPECT_NE(flat_text.find(phrase), std::string::npos) << phrase;
    }
  }
}

// The options the program takes are the ones the manual, --help and the
// README name.
TEST(DocumentsTest, DocumentsNameTheProgramsOptions) {
  std::vector<std::string> options(kOptions.begin(), kOptions.end());
  for (const std::string& option : options) {
    SCOPED_TRACE(option);
    std::ostringstream out, err;
    EXPECT_TRUE(verify_requested({option}) || handle_arguments({option}, out, err) == 0);
  }
  // The run options, each of which runs the backup (--json with --list).
  const std::vector<std::string> run_options(kRunOptions.begin(), kRunOptions.end());
  for (const std::string& option : run_options) {
    SCOPED_TRACE(option);
    std::ostringstream out, err;
    EXPECT_EQ(handle_arguments({"--list", option}, out, err), std::nullopt);
  }

  std::vector<std::string> described;
  std::vector<std::string> lines = lines_of(manual_section("OPTIONS"));
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i] == ".TP" && lines[i + 1].rfind(".B ", 0) == 0) {
      described.push_back(unescape(lines[i + 1].substr(3)));
    }
  }
  std::vector<std::string> all = options;
  all.insert(all.end(), run_options.begin(), run_options.end());
  EXPECT_EQ(described, all);

  std::string usage = "Usage: hoardwick [";
  for (const std::string& option : options) usage += (&option == &options[0] ? "" : " | ") + option;
  std::ostringstream out, err;
  handle_arguments({"--help"}, out, err);
  EXPECT_EQ(lines_of(out.str()).at(0), usage + "]");

  std::string synopsis = flat(manual_section("SYNOPSIS"));
  std::string running = flat(readme_section("## Running it"));
  for (const std::string& option : all) {
    SCOPED_TRACE(option);
    EXPECT_NE(synopsis.find(".B " + option), std::string::npos);
    EXPECT_NE(running.find("hoardwick " + option), std::string::npos);
  }
}

// The files a run leaves are each named where the documents list them.
TEST(DocumentsTest, DocumentsListTheFilesARunLeaves) {
  const std::vector<std::string> files = {kConfigFile,  kTrackFile,   kRunLockFile,
                                          kLibraryHtml, kLibraryJson, kChecksumFile};
  const std::string readme = readme_section("## What a run leaves behind");
  const std::string manual_files = flat(manual_section("FILES"));
  const std::string manual_output = flat(manual_section("OUTPUT"));
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    EXPECT_NE(readme.find(file), std::string::npos);
    EXPECT_NE(manual_files.find(file), std::string::npos);
    EXPECT_NE(manual_output.find(file), std::string::npos);
  }
}

}  // namespace
}  // namespace hw
