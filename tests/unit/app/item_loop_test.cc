// The item loop against the fake storefront: what each item hands to
// fetch_upload and to the capture stage, and how the resume marker decides
// where a run begins and what it holds when the run ends early.
#include "app/item_loop.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/library_record.h"
#include "core/errors.h"
#include "tests/fake_storefront/fake_storefront.h"
#include "tests/unit/fake_clock.h"
#include "tests/unit/temp_dir.h"

namespace hw {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::string download_page(const std::string& token, const std::string& uploads) {
  return "<html><head>" + (token.empty() ? "" : "<meta name=\"csrf_token\" value=\"" + token + "\">") +
         "</head><body><div class=\"upload_list_widget\">" + uploads + "</div></body></html>";
}

std::string upload(int id) {
  return "<div class=\"upload\"><a data-upload_id=\"" + std::to_string(id) + "\">x</a></div>";
}

class ItemLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    json routes = json::array();
    auto endpoint = [&](int id, const std::string& url) {
      routes.push_back({{"method", "POST"},
                        {"path", "/alpha/file/" + std::to_string(id)},
                        {"expect_query", {{"source", "game_download"}, {"key", "keyAlpha01"}}},
                        {"expect_body", "tokenAlpha01"},
                        {"json", {{"url", url}}}});
    };
    // alpha's three uploads answer false (a refused file), true, false (Drive).
    routes.push_back({{"path", "/alpha/download/keyAlpha01"},
                      {"body", download_page("tokenAlpha01", upload(1) + upload(2) + upload(3))}});
    endpoint(1, "https://mirror.localhost:{{PORT}}/gone.bin");
    endpoint(2, "https://mirror.localhost:{{PORT}}/new.bin");
    endpoint(3, "https://drive.google.com/file/d/1/view");
    routes.push_back({{"host", "mirror.localhost"}, {"path", "/gone.bin"}, {"status", 404}});
    routes.push_back({{"host", "mirror.localhost"}, {"path", "/new.bin"}, {"body", "new"}});
    // beta has no uploads; gamma's page lacks its token.
    routes.push_back({{"path", "/beta/download/keyBeta002"}, {"body", download_page("tokenBeta02", "")}});
    routes.push_back({{"path", "/gamma/download/keyGamma03"}, {"body", download_page("", upload(9))}});
    store = std::make_unique<fake::FakeStorefront>(json{{"routes", routes}},
                                                   HW_SOURCE_DIR "/tests/fake_storefront/scenarios",
                                                   HW_TEST_CA_DIR, 0, 0);
    store->start();
    base = "https://localhost:" + std::to_string(store->port());
    dir.write("hoardwick.ini", "[DEFAULT]\ndownload_directory = " + (dir / "dl").string() + "\n");
    config.read_file((dir / "hoardwick.ini").string());
    fs::create_directories(dir / "dl");
    log.set_debug_gate([] { return true; });
  }

  Item item(const std::string& name, const std::string& key) const {
    return {name, base + "/" + name + "/download/" + key};
  }
  Item alpha() const { return item("alpha", "keyAlpha01"); }
  Item beta() const { return item("beta", "keyBeta002"); }
  Item gamma() const { return item("gamma", "keyGamma03"); }

  void run(const std::vector<Item>& items, RunRecord* record = nullptr) {
    item_loop(
        items, session, config, log, clock,
        [&](const CaptureRequest& r) {
          EXPECT_EQ(r.record, record);
          captures.push_back(r);
        },
        record);
  }
  // The captured items as "gamedirectory newDownloads public_address day".
  std::string captured() const {
    std::string s;
    for (const auto& c : captures) {
      s += c.gamedirectory + " " + (c.newDownloads ? "new" : "old") + " " + c.public_address + " " +
           c.day_stamp + "\n";
    }
    return s;
  }
  fs::path marker() const { return dir / "dl" / kTrackFile; }

  TempDir dir;
  Settings config;
  std::ostringstream out, err;
  FakeClock clock{2025, 3, 7, 14, 5, 9};
  Log log{out, err, clock};
  std::unique_ptr<fake::FakeStorefront> store;
  HttpSession session{HttpOptions{.ca_bundle = HW_TEST_CA_DIR "/ca.crt"}};
  std::string base;
  std::vector<CaptureRequest> captures;
};

// Every upload is handed over with its number, whatever the earlier ones
// returned; the capture stage gets the OR of the results, also for an item
// without uploads; the marker ends as 0.
TEST_F(ItemLoop, UploadsAndCaptureStage) {
  run({alpha(), beta()});
  EXPECT_EQ(captured(), "alpha new " + base + "/alpha 20250307\n" +  //
                            "beta old " + base + "/beta 20250307\n");
  std::string shown = without_stamps(out.str());
  std::string numbers;
  for (size_t at = 0; (at = shown.find("[DEBUG] fetch_upload - ", at)) != std::string::npos; ++at) {
    size_t nr = shown.find(". fileNr: ", at) + 10;
    numbers += shown.substr(nr, shown.find('\n', nr) - nr) + " ";
    EXPECT_NE(shown.find("paramPost: source=game_download&key=********. csfrToken: ********. "
                         "gamedirectory: alpha.",
                         at),
              std::string::npos);
  }
  EXPECT_EQ(numbers, "1 2 3 ");
  EXPECT_EQ(shown.find("keyAlpha01"), std::string::npos);
  EXPECT_EQ(shown.find("tokenAlpha01"), std::string::npos);
  EXPECT_EQ(dir.read("dl/alpha/new.bin"), "new");
  EXPECT_EQ(dir.read("dl/" + std::string(kTrackFile)), "0");
}

// Where the marker lets the run begin. A value that is JSON but not a
// number has been deleted by the time the first comparison fails.
TEST_F(ItemLoop, ResumePoints) {
  struct Case {
    const char* marker;
    bool two_items;  // else none
    std::string captured;
    const char* marker_after;  // nullptr: no marker
    bool throws;
  } cases[] = {
      {"0", true, "alpha beta ", "0", false},
      {"1.5", true, "beta ", "0", false},
      {"2", true, "beta ", "0", false},
      {"true", true, "alpha beta ", "0", false},
      {"3", true, "", "0", false},
      {"\"2\"", true, "", nullptr, true},
      {"[1]", true, "", nullptr, true},
      {"null", false, "", "0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.marker);
    captures.clear();
    dir.write("dl/" + std::string(kTrackFile), c.marker);
    std::vector<Item> items = c.two_items ? std::vector<Item>{alpha(), beta()} : std::vector<Item>{};
    if (c.throws) {
      EXPECT_THROW(run(items), FormatError);
    } else {
      run(items);
    }
    std::string names;
    for (const auto& r : captures) names += r.gamedirectory + " ";
    EXPECT_EQ(names, c.captured);
    EXPECT_EQ(fs::exists(marker()), c.marker_after != nullptr);
    if (c.marker_after) {
      EXPECT_EQ(dir.read("dl/" + std::string(kTrackFile)), c.marker_after);
    }
  }
}

// A marker that no run can take ends the run before the first item and
// stays as it is: one that is not JSON, one nested past any parser's stack,
// one larger than a number, and a FIFO (which would block the run).
TEST_F(ItemLoop, MarkersThatCannotBeTakenStay) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string large = std::string(100, ' ') + "1";
  for (const std::string& text : {std::string(""), std::string("abc"), deep, large}) {
    SCOPED_TRACE(text.substr(0, 20));
    captures.clear();
    dir.write("dl/" + std::string(kTrackFile), text);
    try {
      run({alpha(), beta()});
      ADD_FAILURE() << "no error";
    } catch (const FormatError& e) {
      EXPECT_NE(std::string(e.what()).find(marker().string()), std::string::npos) << e.what();
      EXPECT_LT(std::string(e.what()).size(), 300u);
    }
    EXPECT_TRUE(captures.empty());
    EXPECT_EQ(dir.read("dl/" + std::string(kTrackFile)), text);
  }
  fs::remove(marker());
  ASSERT_EQ(mkfifo(marker().c_str(), 0600), 0);
  EXPECT_THROW(run({alpha(), beta()}), FileError);
  EXPECT_TRUE(fs::is_fifo(marker()));
}

// A run that ends inside an item leaves that item's number in the marker.
TEST_F(ItemLoop, MissingTokenEndsTheRunWithTheMarkerAtTheItem) {
  EXPECT_THROW(run({beta(), gamma(), alpha()}), FormatError);
  EXPECT_EQ(dir.read("dl/" + std::string(kTrackFile)), "2");
  EXPECT_EQ(captured(), "beta old " + base + "/beta 20250307\n");
  EXPECT_EQ(without_stamps(out.str()).find("Analysing item 3"), std::string::npos);
}

// The record learns which items were worked on and what needs attention:
// a file the server refused, a Drive upload with its address, a download page that could not be read
// (its key withheld), and the item at which the run ended.
TEST_F(ItemLoop, RecordsTheItemsWorkedOnAndWhatNeedsAttention) {
  RunRecord record(log, clock);
  Item missing = item("delta", "keyDelta004");  // no route: 404
  try {
    run({alpha(), missing, gamma()}, &record);
    FAIL() << "gamma's page lacks its token";
  } catch (const FormatError&) {
    record.end_early(std::current_exception());
  }
  std::string seen;
  for (const auto& [name, worked] : record.worked()) {
    seen += name + " " + std::to_string(worked.when) + "\n";
    for (const Attention& a : worked.attention) {
      seen +=
          "  " + std::to_string(static_cast<int>(a.kind)) + " [" + a.text + "] " + a.address + "\n";
    }
  }
  const std::string when = std::to_string(std::chrono::system_clock::to_time_t(clock.now()));
  EXPECT_EQ(seen,
            "alpha " + when +
                "\n  5 [the server refused it (HTTP 404)] https://mirror.localhost:" +
                std::to_string(store->port()) + "/gone.bin\n" +
                "  0 [] https://drive.google.com/file/d/1/view\n" +  //
                "delta " + when + "\n  2 [HTTP 404] " + base + "/delta/download/********\n" +
                "gamma " + when + "\n  4 [the run ended while working on this item: " +
                "FormatError: download page " + base +
                "/gamma/download/******** has no meta element \"csrf_token\" with a value] \n");
  EXPECT_FALSE(record.completed());
}

}  // namespace
}  // namespace hw
