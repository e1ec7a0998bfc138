/*
 * Exercises the file helpers on real files in a temporary folder: renames and new files that
 * refuse to replace, writes that do replace, temporary names, file times, continued output and
 * UTF-8 names. Most tests act through a helper and then read the result back through TempDir or
 * the standard library. Where a helper might leave a temporary file behind, the folder is listed
 * as well, so a leftover fails the test.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "tests/unit/temp_dir.h"

namespace hw {
namespace {

namespace fs = std::filesystem;

// Sorted because a directory iterator gives entries in no fixed order, and the callers compare
// whole lists. Subfolders are listed by name but not entered.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(path_utf8(e.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FilesTest, NoRenameOrNewFileReplacesAnExistingOne) {
  TempDir dir;
  dir.write("a", "old a");
  dir.write("b", "old b");
  // A taken target is reported as false with both files untouched, while a missing source, at the
  // end of this test, is an error.
  EXPECT_FALSE(rename_no_replace(dir / "a", dir / "b"));
  EXPECT_FALSE(write_new_file(dir / "b", "new"));
  EXPECT_EQ(dir.read("a"), "old a");
  EXPECT_EQ(dir.read("b"), "old b");
  EXPECT_TRUE(rename_no_replace(dir / "a", dir / "c"));
  EXPECT_TRUE(write_new_file(dir / "d", "new d"));
  EXPECT_EQ(dir.read("c"), "old a");
  EXPECT_EQ(dir.read("d"), "new d");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"b", "c", "d"}));
  EXPECT_THROW(rename_no_replace(dir / "missing", dir / "e"), FileError);
}

// A fetched driver's folder takes its place in the cache the same way: a
// folder already there (another run's) is kept whole, empty or not.
TEST(FilesTest, NoRenameReplacesAnExistingFolder) {
  TempDir dir;
  dir.write("staging/chromedriver", "new");
  dir.write("taken/chromedriver", "old");
  fs::create_directory(dir / "empty");
  EXPECT_FALSE(rename_no_replace(dir / "staging", dir / "taken"));
  // A plain POSIX rename would replace an empty folder without complaint, so this case needs its
  // own check.
  EXPECT_FALSE(rename_no_replace(dir / "staging", dir / "empty"));
  EXPECT_EQ(dir.read("taken/chromedriver"), "old");
  EXPECT_TRUE(fs::is_empty(dir / "empty"));
  EXPECT_TRUE(rename_no_replace(dir / "staging", dir / "caf\xC3\xA9"));
  EXPECT_EQ(dir.read("caf\xC3\xA9/chromedriver"), "new");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"caf\xC3\xA9", "empty", "taken"}));
}

TEST(FilesTest, ReplacingLeavesOnlyTheNewContent) {
  TempDir dir;
  dir.write("settings.ini", "old");
  // Both forms are covered: content given as a string, over an existing file, and content written
  // by a callback, to a new one. The "\r\n" must reach the disk unchanged.
  write_file_replacing(dir / "settings.ini", std::string("new\r\n"));
  write_file_replacing(dir / "image.png", [](std::FILE* f) { std::fputs("png", f); });
  EXPECT_EQ(dir.read("settings.ini"), "new\r\n");
  EXPECT_EQ(dir.read("image.png"), "png");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"image.png", "settings.ini"}));
}

// Temporary files have names no one can foresee, of a form the program
// knows again.
TEST(FilesTest, TemporaryNamesAreRandomAndKnownAgain) {
  const std::string a = temporary_suffix(), b = temporary_suffix();
  EXPECT_NE(a, b);
  // ".tmp-" is 5 characters and the 16 hexadecimal digits make 21. Below, capitals are accepted,
  // but "1234" is too short and the final "g" is no hexadecimal digit.
  EXPECT_EQ(a.size(), 21u);
  EXPECT_TRUE(is_temporary_name("SHA256SUMS" + a));
  EXPECT_TRUE(is_temporary_name(".hoardwick" + b));
  EXPECT_TRUE(is_temporary_name("x.TMP-0123456789ABCDEF"));
  EXPECT_FALSE(is_temporary_name("x.tmp-1234"));
  EXPECT_FALSE(is_temporary_name("x.tmp-0123456789abcdeg"));
  EXPECT_FALSE(is_temporary_name("game.zip"));
}

// A link planted where a file is written by replacement is replaced
// itself: the file it points to, outside, keeps its content.
TEST(FilesTest, ReplacingNeverWritesThroughALink) {
  TempDir dir;
  dir.write("outside.txt", "keep");
  std::filesystem::create_directories(dir / "dl");
  std::error_code ec;
  std::filesystem::create_symlink(dir / "outside.txt", dir / "dl/hoardwick-track.txt", ec);
  // Creating a link can fail, on Windows for want of a privilege for example; the test is then
  // skipped rather than failed.
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  write_file_replacing(dir / "dl/hoardwick-track.txt", std::string("3"));
  write_file_replacing(dir / "dl/hoardwick-track.txt", [](std::FILE* f) { std::fputs("4", f); });
  EXPECT_EQ(dir.read("outside.txt"), "keep");
  EXPECT_EQ(dir.read("dl/hoardwick-track.txt"), "4");
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "dl/hoardwick-track.txt"));
  for (const auto& e : std::filesystem::directory_iterator(dir / "dl")) {
    EXPECT_FALSE(is_temporary_name(path_utf8(e.path().filename()))) << e.path();
  }
}

TEST(FilesTest, FileTimesRoundTripToTheSecond) {
  TempDir dir;
  dir.write("f", "x");
  // The last value is above 2147483647, so a signed 32-bit time could not carry it.
  for (long long seconds : {0LL, 1700000000LL, 4102444800LL}) {
    set_file_times(dir / "f", seconds);
    EXPECT_EQ(modification_time(dir / "f"), static_cast<long double>(seconds)) << seconds;
  }
  // Reading the time of a missing file gives an empty optional; setting it throws.
  EXPECT_FALSE(modification_time(dir / "missing"));
  EXPECT_THROW(set_file_times(dir / "missing", 0), FileError);
}

TEST(FilesTest, AnOutputFileIsWrittenAndContinued) {
  TempDir dir;
  {
    // `true` starts the file afresh; `false` below continues it, so size() is already 3 before
    // "de" is added.
    OutputFile f(dir / "part", true);
    f.write("abc", 3);
    f.close();
  }
  OutputFile more(dir / "part", false);
  EXPECT_EQ(more.size(), 3);
  more.write("de", 2);
  more.close();
  EXPECT_EQ(dir.read("part"), "abcde");
  EXPECT_THROW(OutputFile(dir / "missing" / "part", true), FileError);
}

// A name from UTF-8 text is the same name on disk and back.
TEST(FilesTest, Utf8NamesSurviveTheRoundTrip) {
  TempDir dir;
  // Holds characters of two, three and four UTF-8 bytes; the four-byte one takes a surrogate pair
  // in UTF-16.
  const std::string name = "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xAE.txt";
  fs::path path = dir.path() / utf8_path(name);
  ASSERT_TRUE(write_new_file(path, "x"));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{name});
  EXPECT_EQ(path_utf8(path.filename()), name);
  // Neither level exists yet, so both have to be made in one call.
  make_directories(dir.path() / utf8_path("\xC3\xA9t\xC3\xA9") / "sub");
  EXPECT_TRUE(fs::is_directory(dir.path() / utf8_path("\xC3\xA9t\xC3\xA9") / "sub"));
}

TEST(FilesTest, ANameLimitIsKnownForAnyDirectory) {
  TempDir dir;
  // A lower bound, since the exact limit depends on the file system.
  EXPECT_GE(name_limit(dir.path()), 255u);
}

}  // namespace
}  // namespace hw
