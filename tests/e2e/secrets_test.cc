// Secrets of any length, end to end: a purchase key and a CSRF token of
// three characters never show in either output stream, also inside the
// description of a network error and inside page markup in debug lines; a
// cookie whose value is an ordinary word leaves the program's own lines as
// they are; a download address that is not absolute or has too few fields
// ends the run naming the item, its key masked.
#include <gtest/gtest.h>

#include <functional>

#include "tests/e2e/harness.h"

namespace hw::e2e {
namespace {

// backup_three_items with its body files inlined and every text replaced
// by `replace` (old, new), so keys, tokens and addresses can be changed in
// pages and routes alike.
nlohmann::json rewritten(const std::vector<std::pair<std::string, std::string>>& replace) {
  nlohmann::json scenario = load_scenario("backup_three_items");
  for (auto& route : scenario["routes"]) {
    if (!route.contains("body_file")) continue;
    route["body"] = read_file(fs::path(scenarios_dir()) / route["body_file"].get<std::string>());
    route.erase("body_file");
  }
  std::string text = scenario.dump();
  for (const auto& [from, to] : replace) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
      text.replace(at, from.size(), to);
    }
  }
  return nlohmann::json::parse(text);
}

// The POST for item 1's first upload breaks off: a NetworkError whose
// address carries the key as a query parameter, in each attempt.
void drop_first_post(nlohmann::json& scenario) {
  scenario["routes"].insert(scenario["routes"].begin(), R"({"method": "POST",
      "path": "/star-voyager/file/1101", "query": "*",
      "body": "{\"url\": \"https://cdn.localhost:{{PORT}}/files/1101/x\"}",
      "fault": "drop_mid_body", "fault_after": 10})"_json);
}

struct Case {
  std::string name;
  std::vector<std::pair<std::string, std::string>> replace;
  std::function<void(nlohmann::json&)> change;
  int status;
  std::vector<std::string> absent;   // from both streams
  std::vector<std::string> out_has;  // in standard output
  std::vector<std::string> err_has;  // in the error stream
};

TEST(Secrets, WithheldWhateverTheirLengthAndOnlyThem) {
  const std::string port = std::to_string(HW_FAKE_PORT);
  const Case cases[] = {
      // The cut reply is tried three times; its trace blocks carry the error.
      {"a three-letter key inside a network error",
       {{"pkStarVoyager01", "k7Q"}},
       drop_first_post,
       0,
       {"k7Q"},
       {},
       {"NetworkError: POST https://localhost:" + port +
        "/star-voyager/file/1101?source=game_download&key=********: "}},
      {"a three-letter token in the markup of a debug line",
       // The field is added first, then the page's token is made short.
       {{"<div class=\\\"upload\\\">",
         "<div class=\\\"upload\\\"><input type=\\\"hidden\\\" name=\\\"csrf_token\\\" "
         "value=\\\"csrf-Sv1a2b3c4d5e6f\\\">"},
        {"csrf-Sv1a2b3c4d5e6f", "zQ9"}},
       nullptr,
       0,
       {"zQ9"},
       {"<input type=\"hidden\" name=\"csrf_token\" value=\"********\">"},
       {}},
      {"a cookie whose value is an ordinary word",
       {{"hw-sess-9c1e5b7d3f", "purchases"}},
       nullptr,
       0,
       {"claimed ********"},
       // Debug lines follow the loading text on its line.
       {"[INFO] Loading and parsing my claimed purchases: "},
       {}},
      {"a download address that is not absolute",
       {{"https://localhost:{{PORT}}/cafe-night/download/pkCafeNight0002",
         "/cafe-night/download/k7Q"}},
       nullptr,
       1,
       {"k7Q"},
       {"[INFO] Analysing item 2 of 3. Title: Cafe Night\n"},
       {"item 2 of 3 (Cafe Night): download address /cafe-night/download/******** is not an "
        "absolute address"}},
      {"a download address with too few fields",
       {{"https://localhost:{{PORT}}/cafe-night/download/pkCafeNight0002",
         "https://localhost:{{PORT}}/k7Q"}},
       nullptr,
       1,
       {"k7Q"},
       {},
       {"item 2 of 3 (Cafe Night): download address https://localhost:" + port +
        "/******** has fewer than six \"/\"-separated fields"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json scenario = rewritten(c.replace);
    if (c.change) c.change(scenario);
    auto store = start_storefront(scenario);
    TempDir dir;
    write_file(
        dir / "hoardwick.ini",
        "[DEFAULT]\ncreate_pdf = OFF\ncreate_png = OFF\ndownload_videos = OFF\ndebug_logs = ON\n");
    write_cookie_file(dir.path(), *store->session_cookie());
    make_chrome_home(dir / "home");
    RunResult r = run_hoardwick(dir.path(), {{"HOME", (dir / "home").string()}});
    EXPECT_EQ(r.status, c.status) << r.err;
    for (const std::string& s : c.absent) {
      EXPECT_EQ(r.out.find(s), std::string::npos) << s << " in\n" << r.out;
      EXPECT_EQ(r.err.find(s), std::string::npos) << s << " in\n" << r.err;
    }
    for (const std::string& s : c.out_has)
      EXPECT_NE(r.out.find(s), std::string::npos) << s << " not in\n" << r.out;
    for (const std::string& s : c.err_has)
      EXPECT_NE(r.err.find(s), std::string::npos) << s << " not in\n" << r.err;
  }
}

}  // namespace
}  // namespace hw::e2e
