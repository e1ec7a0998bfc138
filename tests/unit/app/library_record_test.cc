// Gathering the library from the purchases list, the disk, the run's record
// and the earlier data file, and writing it: which item keeps what, which
// files count as added, and that no secret reaches the files.
#include "app/library_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "core/errors.h"
#include "platform/files.h"
#include "tests/unit/fake_clock.h"
#include "tests/unit/temp_dir.h"

namespace hw {
namespace {

namespace fs = std::filesystem;

struct LibraryRecord : ::testing::Test {
  TempDir dir;
  fs::path dl = dir / "dl";
  std::ostringstream out, err;
  FakeClock clock{2026, 12, 16, 3, 12, 7};
  Log log{out, err, clock};
  RunRecord record{log, clock};
  const int64_t now = std::chrono::system_clock::to_time_t(clock.now());

  void file(const std::string& path, const std::string& content, int64_t mtime) {
    dir.write("dl/" + path, content);
    set_file_times(dl / path, mtime);
  }
  static Item listed(const std::string& name, const std::string& title) {
    return {title, "https://store.example/" + name + "/download/pk" + name + "Key"};
  }
};

// alpha is worked on; beta is not and keeps the earlier run's record; gamma
// is listed without a directory; zeta is a directory no purchase names.
TEST_F(LibraryRecord, ItemsWorkedOnTakeThisRunsRecordTheOthersKeepTheEarlierOne) {
  file("alpha/kept.zip", "1234", 1700000000);
  file("alpha/new.zip", "12345", 1700000100);
  file("alpha/new.zip_20261216031207.old", "1234", 1700000000);
  file("alpha/alpha_webpage_screenshot_20261216.png", "png", 1765854727);
  file("beta/beta.zip", "beta", 1600000000);
  file("zeta/z.bin", "z", 1500000000);
  fs::create_directories(dl / "alpha/subdirectory");

  Library earlier;
  earlier.items = {
      {"alpha",
       "Alpha",
       "",
       1000,
       {{"kept.zip", 4, 1700000000, FileKind::kFile, true, {}},
        {"new.zip", 4, 1700000000, FileKind::kFile, false, {}}},
       {{AttentionKind::kOtherHost, "", "https://other.example/fixed-since"}}},
      {"beta",
       "Beta",
       "",
       2000,
       {},
       {{AttentionKind::kGoogleDrive, "", "https://drive.google.com/d/b"}}},
      {"zeta", "Zeta the Old", "https://store.example/zeta", 3000, {}, {}},
      {"gone", "Gone", "", 4000, {}, {{AttentionKind::kCapture, "x", ""}}},
  };
  record.begin_item(listed("alpha", "Alpha").dlurl);
  record.note(AttentionKind::kCapture, "screenshot: FileError: disk full\nmore lines", "");

  std::vector<Item> gamelist = {listed("alpha", "Alpha"),
                                listed("beta", "Beta"),
                                listed("gamma", "Gamma"),
                                listed("alpha", "Alpha again"),
                                {"Broken", "https://store.example"}};
  Library library = gather_library(dl, gamelist, record, &earlier, now + 5);

  std::string shown;
  for (const LibraryItem& item : library.items) {
    shown += item.gamedirectory + " \"" + item.title + "\" " + item.public_address + " " +
             (item.last_worked_on ? std::to_string(*item.last_worked_on) : "-") + "\n";
    for (const LibraryFile& f : item.files) {
      shown += "  " + f.name + " " + std::to_string(f.size) + " " + std::to_string(f.modified) +
               " " + kind_name(f.kind) + (f.added ? " added" : "") + "\n";
    }
    for (const Attention& a : item.attention) shown += "  ! " + a.text + a.address + "\n";
  }
  EXPECT_EQ(shown, "alpha \"Alpha\" https://store.example/alpha " + std::to_string(now) +
                       "\n"
                       "  alpha_webpage_screenshot_20261216.png 3 1765854727 screenshot added\n"
                       "  kept.zip 4 1700000000 file\n"
                       "  new.zip 5 1700000100 file added\n"
                       "  new.zip_20261216031207.old 4 1700000000 old copy added\n"
                       "  ! screenshot: FileError: disk full\n"
                       "beta \"Beta\" https://store.example/beta 2000\n"
                       "  beta.zip 4 1600000000 file\n"
                       "  ! https://drive.google.com/d/b\n"
                       "gamma \"Gamma\" https://store.example/gamma -\n"
                       "zeta \"Zeta the Old\" https://store.example/zeta 3000\n"
                       "  z.bin 1 1500000000 file\n");
  EXPECT_EQ(library.last_run.ended, now + 5);
  EXPECT_TRUE(library.last_run.completed);
  EXPECT_EQ(library.last_run.items_worked_on, 1);
  EXPECT_EQ(library.last_run.files_added, 2);  // the old copy is no addition
  EXPECT_EQ(library.last_run.bytes_added, 8u);
}

// Without an earlier data file every file of an item worked on is new.
TEST_F(LibraryRecord, WithoutEarlierDataTheFilesOfItemsWorkedOnAreAdded) {
  file("alpha/a.zip", "aa", 1700000000);
  file("beta/b.zip", "b", 1700000000);
  record.begin_item(listed("alpha", "Alpha").dlurl);
  Library library =
      gather_library(dl, {listed("alpha", "Alpha"), listed("beta", "Beta")}, record, nullptr, now);
  ASSERT_EQ(library.items.size(), 2u);
  EXPECT_TRUE(library.items[0].files.at(0).added);
  EXPECT_FALSE(library.items[1].files.at(0).added);
  EXPECT_EQ(library.last_run.files_added, 1);
}

// Secrets the log withholds are masked in what is noted; a second pass
// over an item starts its entries afresh; a note without a current item,
// or the same note twice, is dropped.
TEST_F(LibraryRecord, NotesAreMaskedAndKeptOncePerPass) {
  log.secrets().withhold("pkalphaKey");
  record.note(AttentionKind::kOtherHost, "before any item", "");
  record.begin_item(listed("alpha", "Alpha").dlurl);
  record.note(AttentionKind::kOtherHost, "", "https://other.example/f?key=pkalphaKey");
  record.begin_item(listed("alpha", "Alpha").dlurl);
  record.note(AttentionKind::kDownloadPage, "HTTP 500 for pkalphaKey", "https://x/pkalphaKey");
  record.note(AttentionKind::kDownloadPage, "HTTP 500 for pkalphaKey", "https://x/pkalphaKey");
  ASSERT_EQ(record.worked().size(), 1u);
  const auto& entries = record.worked().at("alpha").attention;
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].text, "HTTP 500 for ********");
  EXPECT_EQ(entries[0].address, "https://x/********");
  record.end_early(std::make_exception_ptr(ExitRequest(1)));
  EXPECT_EQ(record.worked().at("alpha").attention.back().text,
            "the run ended while working on this item (exit status 1)");
  EXPECT_FALSE(record.completed());
}

// Both files are written whole; an earlier data file that cannot be read
// is reported and the page made afresh.
TEST_F(LibraryRecord, WritesDataAndPageAndSurvivesABrokenEarlierDataFile) {
  file("alpha/a.zip", "aa", 1700000000);
  dir.write("dl/hoardwick-library.json", "{\"format\": 1, \"items\": [");
  record.begin_item(listed("alpha", "Alpha").dlurl);
  fs::path page = write_library(dl.string(), {listed("alpha", "Alpha")}, record, log, now);
  EXPECT_EQ(page, dl / "hoardwick-library.html");
  EXPECT_NE(
      without_stamps(out.str()).find(
          "The library data " + (dl / "hoardwick-library.json").string() + " could not be read ("),
      std::string::npos)
      << out.str();
  Library written = parse_library_json(dir.read("dl/hoardwick-library.json"));
  ASSERT_EQ(written.items.size(), 1u);
  EXPECT_EQ(written.items[0].files.at(0).name, "a.zip");
  const std::string html = dir.read("dl/hoardwick-library.html");
  EXPECT_NE(html.find("href=\"alpha/a.zip\""), std::string::npos);
  EXPECT_TRUE(html.ends_with("</html>\n"));
  for (const auto& e : fs::directory_iterator(dl)) {
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  }
}

// The library data is outside input: past its bounds it is set aside and
// a fresh record starts; names in it that would lead out of the download
// directory or an item directory are passed over.
TEST_F(LibraryRecord, DataIsReadWithinBoundsAndItsPathsChecked) {
  const fs::path data = dl / "hoardwick-library.json";
  struct Case {
    std::string text;
    bool set_aside;
  } cases[] = {
      {std::string(100000, '['), true},
      {"[1]", true},  // no library data
      {R"({"format": 1, "items": [
           {"gamedirectory": "..", "files": []},
           {"gamedirectory": "/etc", "files": []},
           {"gamedirectory": "a/b", "files": []},
           {"gamedirectory": "C:/users", "files": []},
           {"gamedirectory": "alpha", "files": [
             {"name": "../../etc/passwd", "size": 1, "modified": "2024-01-01T00:00:00Z"},
             {"name": "a.zip", "size": 2, "modified": "2024-01-01T00:00:00Z"}]}]})",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    out.str("");
    dir.write("dl/hoardwick-library.json", c.text);
    std::optional<Library> read = read_library_data(data, log);
    EXPECT_EQ(read.has_value(), !c.set_aside) << out.str();
    EXPECT_EQ(fs::exists(data), !c.set_aside);
    if (c.set_aside) {
      EXPECT_NE(out.str().find("it is kept as " + data.string() + ".damaged-20261216031207"),
                std::string::npos)
          << out.str();
      continue;
    }
    ASSERT_EQ(read->items.size(), 1u);
    EXPECT_EQ(read->items[0].gamedirectory, "alpha");
    ASSERT_EQ(read->items[0].files.size(), 1u);
    EXPECT_EQ(read->items[0].files[0].name, "a.zip");
    EXPECT_NE(out.str().find("names \"../../etc/passwd\", which lies outside"), std::string::npos)
        << out.str();
  }
  // The second file set aside within the same second takes "_2".
  EXPECT_TRUE(fs::exists(dl / "hoardwick-library.json.damaged-20261216031207_2"));
}

// A file that keeps failing keeps its first date and counts its runs; once
// a run fetches it, its entry goes. A run that ends inside the item keeps
// the earlier entries of files it did not reach. Queries never stay.
TEST_F(LibraryRecord, FailedFilesCountTheirRunsAndGoWhenFetched) {
  fs::create_directories(dl);
  const Item alpha = listed("alpha", "Alpha");
  const std::string signed_url = "https://cdn.example/big.bin?sig=s3cr3t";
  auto run = [&](const Library* earlier, auto&& work) {
    RunRecord r{log, clock};
    r.begin_item(alpha.dlurl, 1, 1);
    work(r);
    return gather_library(dl, {alpha}, r, earlier, now);
  };
  auto fail = [&](RunRecord& r) {
    r.note(AttentionKind::kFileFailed, "NetworkError: GET " + signed_url + ": cut", signed_url);
  };
  Library first = run(nullptr, fail);
  ASSERT_EQ(first.items.at(0).attention.size(), 1u);
  const Attention& a = first.items[0].attention[0];
  EXPECT_EQ(a.address, "https://cdn.example/big.bin");
  EXPECT_EQ(a.text, "NetworkError: GET https://cdn.example/big.bin: cut");
  EXPECT_EQ(a.runs, 1);
  const int64_t since = a.since.value();

  clock.sleep(std::chrono::hours(24));
  Library second = run(&first, fail);
  ASSERT_EQ(second.items.at(0).attention.size(), 1u);
  EXPECT_EQ(second.items[0].attention[0].runs, 2);
  EXPECT_EQ(second.items[0].attention[0].since, since);

  Library ended_early =
      run(&second, [](RunRecord& r) { r.end_early(std::make_exception_ptr(Interrupted())); });
  ASSERT_EQ(ended_early.items.at(0).attention.size(), 2u);
  EXPECT_EQ(ended_early.items[0].attention[1], second.items[0].attention[0]);

  Library mended = run(&second, [](RunRecord&) {});
  EXPECT_TRUE(mended.items.at(0).attention.empty());
}

// The summary counts each transfer's end, the files given up, the items
// with entries and the time since the record began.
TEST_F(LibraryRecord, SummaryCountsTheRun) {
  record.begin_item(listed("alpha", "Alpha").dlurl, 1, 2);
  for (TransferEnd e : {TransferEnd::kNew, TransferEnd::kNew, TransferEnd::kUpdated,
                        TransferEnd::kSkipped, TransferEnd::kFailed}) {
    record.count_transfer(e);
  }
  record.count_failed_file();
  record.note(AttentionKind::kOtherHost, "", "https://other.example/f");
  record.begin_item(listed("beta", "Beta").dlurl, 2, 2);
  clock.sleep(std::chrono::seconds(95));
  RunSummary s = record.summary(clock.now());
  EXPECT_EQ(s.files_new, 2);
  EXPECT_EQ(s.files_updated, 1);
  EXPECT_EQ(s.files_skipped, 1);
  EXPECT_EQ(s.files_failed, 2);
  EXPECT_EQ(s.items_needing_attention, 1);
  EXPECT_EQ(s.wall_seconds, 95);
  EXPECT_EQ(record.current_number(), 2);
}

// A run that ends before it has the purchases list leaves the earlier
// items as they were and says on top how it ended.
TEST_F(LibraryRecord, RunMarkKeepsTheEarlierItems) {
  file("alpha/a.zip", "aa", 1700000000);
  record.begin_item(listed("alpha", "Alpha").dlurl);
  record.note(AttentionKind::kOtherHost, "", "https://other.example/f?x=1");
  write_library(dl.string(), {listed("alpha", "Alpha")}, record, log, now);
  const Library before = parse_library_json(dir.read("dl/hoardwick-library.json"));

  RunRecord signin{log, clock};
  signin.set_outcome("could not sign in: Not properly authenticated, please provide cookies.");
  write_run_mark(dl.string(), signin, log, now + 60);
  const Library after = parse_library_json(dir.read("dl/hoardwick-library.json"));
  EXPECT_EQ(after.last_run.outcome, signin.outcome());
  EXPECT_EQ(after.last_run.ended, now + 60);
  EXPECT_FALSE(after.last_run.completed);
  ASSERT_EQ(after.items.size(), 1u);
  EXPECT_EQ(after.items[0].attention, before.items[0].attention);
  EXPECT_EQ(after.items[0].last_worked_on, before.items[0].last_worked_on);
  EXPECT_NE(dir.read("dl/hoardwick-library.html").find("could not sign in"), std::string::npos);

  // Without a download directory nothing is written.
  EXPECT_NO_THROW(write_run_mark((dir / "none").string(), signin, log, now));
  EXPECT_FALSE(fs::exists(dir / "none"));
}

}  // namespace
}  // namespace hw
