// Entries and files at a path of more than 260 characters: on Windows every
// call must take its long form (the C runtime's calls fail there without
// the system's LongPathsEnabled); elsewhere the same calls show that the
// POSIX side behaves alike.
#include "platform/entries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "core/errors.h"
#include "platform/files.h"
#include "platform/run_lock.h"
#include "tests/unit/temp_dir.h"

namespace hw {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const DirectoryEntry& e : list_directory(dir)) names.push_back(path_utf8(e.name));
  std::sort(names.begin(), names.end());
  return names;
}

// Removes `dir` and what it holds through the functions under test (the
// temporary directory's own removal cannot reach that deep on Windows).
void remove_tree(const fs::path& dir) {
  for (const DirectoryEntry& e : list_directory(dir)) {
    if (e.info.type == EntryType::kDirectory) remove_tree(dir / e.name);
    EXPECT_TRUE(remove_entry(dir / e.name)) << path_utf8(dir / e.name);
  }
}

TEST(EntriesTest, EveryFileOperationWorksOnAPathBeyond260Characters) {
  TempDir tmp(true);
  // Relative to the working directory, as a download directory setting
  // usually is, and 300 characters long.
  const fs::path top = std::string(100, 'a');
  const fs::path deep = top / std::string(100, 'b') / std::string(98, 'c');
  ASSERT_EQ(path_utf8(deep).size(), 300u);
  make_directories(deep);
  EXPECT_EQ(entry_at(deep).type, EntryType::kDirectory);

  write_file_replacing(deep / "data.json", "first");
  write_file_replacing(deep / "data.json", "second");
  EXPECT_TRUE(write_new_file(deep / "new.txt", "new"));
  EXPECT_FALSE(write_new_file(deep / "new.txt", "again"));
  {
    OutputFile out(deep / "body.incomplete", true);
    out.write("abc", 3);
    EXPECT_EQ(out.size(), 3);
    out.close();
  }
  const EntryInfo body = entry_at(deep / "body.incomplete");
  EXPECT_EQ(body.type, EntryType::kFile);
  EXPECT_EQ(body.size, 3u);
  EXPECT_TRUE(rename_replacing(deep / "body.incomplete", deep / "body"));
  EXPECT_TRUE(rename_no_replace(deep / "new.txt", deep / "renamed.txt"));
  EXPECT_FALSE(rename_no_replace(deep / "renamed.txt", deep / "body"));
  EXPECT_TRUE(same_entry(deep / "body", deep / "." / "body"));
  EXPECT_FALSE(same_entry(deep / "body", deep / "renamed.txt"));

  set_file_times(deep / "body", 1700000000);
  EXPECT_EQ(modification_time(deep / "body").value_or(0), 1700000000.0L);
  std::FILE* f = open_file(deep / "data.json", "rb");
  ASSERT_NE(f, nullptr);
  char text[16] = {};
  EXPECT_EQ(std::fread(text, 1, sizeof text, f), 6u);
  std::fclose(f);
  EXPECT_STREQ(text, "second");
  std::ifstream in(system_path(deep / "renamed.txt"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
  in.close();
  EXPECT_TRUE(disk_space(deep).has_value());
  { RunLock lock(deep); }

  EXPECT_EQ(names_in(deep),
            (std::vector<std::string>{"body", "data.json", "hoardwick.lock", "renamed.txt"}));
  EXPECT_TRUE(remove_entry(deep / "renamed.txt"));
  EXPECT_EQ(entry_at(deep / "renamed.txt").type, EntryType::kNone);
  EXPECT_TRUE(remove_entry(deep / "renamed.txt"));  // nothing there: nothing to do
  remove_tree(top);
  EXPECT_TRUE(remove_entry(top));
  EXPECT_EQ(entry_at(top).type, EntryType::kNone);
}

TEST(EntriesTest, WhatStandsAtAPathAndWhatCannotBeListed) {
  TempDir tmp;
  tmp.write("file", "12345");
  EXPECT_EQ(entry_at(tmp / "file").type, EntryType::kFile);
  EXPECT_EQ(entry_at(tmp / "file").size, 5u);
  EXPECT_EQ(entry_at(tmp / "missing").type, EntryType::kNone);
  EXPECT_EQ(entry_at(tmp / "missing" / "deeper").type, EntryType::kNone);
  EXPECT_EQ(entry_at(fs::path()).type, EntryType::kNone);
  EXPECT_TRUE(names_in(tmp.path()) == std::vector<std::string>{"file"});
  // A listing that fails names the directory.
  for (const char* name : {"missing", "file"}) {
    try {
      list_directory(tmp / name);
      ADD_FAILURE() << name << " was listed";
    } catch (const FileError& e) {
      EXPECT_NE(std::string(e.what()).find(path_utf8(tmp / name)), std::string::npos) << e.what();
    }
  }
  try {
    make_directories(tmp / "file" / "sub");
    ADD_FAILURE() << "a directory was made under a file";
  } catch (const FileError& e) {
    EXPECT_NE(std::string(e.what()).find(path_utf8(tmp / "file" / "sub")), std::string::npos);
  }
}

}  // namespace
}  // namespace hw
