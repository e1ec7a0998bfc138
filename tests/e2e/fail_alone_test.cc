// Whole runs over items whose video, page or directory cannot be backed up:
// a video that never ends on a small disk, one that trickles, yt-dlp ending
// with status 2 or by a signal, a page whose script keeps the browser busy
// for ever, an item directory that is a file or read-only. Each is listed
// under its item, and the run goes on to the next items and ends with
// "Done".
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include "tests/e2e/capture_helpers.h"
#include "tests/e2e/small_disk.h"

namespace hw::e2e {
namespace {

std::string tls(const std::string& path) {
  return "https://localhost:" + std::to_string(HW_FAKE_PORT) + path;
}
std::string video_url(const std::string& name) {
  return "http://127.0.0.1:" + std::to_string(HW_FAKE_HTTP_PORT) + "/v/" + name;
}

// One item of a built scenario: its slug (the title is the slug with a
// capital), whether it has one file (upload `id`), and its public page.
struct ItemSpec {
  std::string slug;
  int upload = 0;  // 0: no file
  std::string page;
};

std::string title_of(const std::string& slug) {
  std::string t = slug;
  t[0] = static_cast<char>(t[0] - 'a' + 'A');
  return t;
}

// A scenario of `items` in order, with `extra` routes (videos) after them.
nlohmann::json scenario(const std::vector<ItemSpec>& items, const nlohmann::json& extra) {
  nlohmann::json routes = nlohmann::json::array();
  std::string grid;
  for (const ItemSpec& i : items) {
    const std::string key = "pk" + title_of(i.slug) + "Key";
    const std::string dl = "/" + i.slug + "/download/" + key;
    grid += "<div class=\"game_cell_data\"><a class=\"title game_link\" href=\"" + tls("/" + i.slug) +
            "\">" + title_of(i.slug) + "</a><a class=\"button\" href=\"" + tls(dl) +
            "\">Download</a></div>\n";
    std::string uploads;
    if (i.upload) {
      const std::string id = std::to_string(i.upload);
      uploads = "<div class=\"upload\"><a class=\"button download_btn\" data-upload_id=\"" + id +
                "\" href=\"javascript:void(0)\">Download</a></div>";
      routes.push_back({{"method", "POST"},
                        {"path", "/" + i.slug + "/file/" + id},
                        {"auth", true},
                        {"expect_query", {{"source", "game_download"}, {"key", key}}},
                        {"json",
                         {{"url", "https://eu.objects.localhost:" + std::to_string(HW_FAKE_PORT) +
                                      "/blobs/" + id + "?token=t" + id}}}});
      routes.push_back(
          {{"host", "eu.objects.localhost"},
           {"path", "/blobs/" + id},
           {"query", {{"token", "t" + id}}},
           {"headers",
            {{"Content-Disposition", "attachment; filename=\"" + i.slug + ".zip\""},
             {"Last-Modified", "Mon, 15 Jan 2024 23:30:00 GMT"}}},
           {"body_bytes", {{"size", 50000u}, {"seed", static_cast<unsigned>(i.upload)}}}});
    }
    routes.push_back({{"path", dl},
                      {"auth", true},
                      {"body", "<html><head><meta name=\"csrf_token\" value=\"csrf-" + i.slug +
                                   "\"></head><body><div class=\"upload_list_widget\">" + uploads +
                                   "</div></body></html>"}});
    routes.push_back({{"path", "/" + i.slug}, {"body", i.page}});
  }
  routes.push_back({{"path", "/my-purchases"},
                    {"auth", true},
                    {"body", "<html><body><div class=\"game_grid_widget\">\n" + grid +
                                 "</div></body></html>"}});
  for (const auto& r : extra) routes.push_back(r);
  return {{"session_cookie", {{"name", "tolvane_session"}, {"value", "hw-fail-alone-3c9d"}}},
          {"routes", routes}};
}

std::string frames(const std::vector<std::string>& videos) {
  std::string page = "<html><body><p>video</p>";
  for (const std::string& v : videos) page += "<iframe src=\"" + video_url(v) + "\"></iframe>";
  return page + "</body></html>";
}

nlohmann::json attention_of(const fs::path& downloads, const std::string& gamedirectory) {
  auto data = nlohmann::json::parse(read_file(downloads / "hoardwick-library.json"));
  for (const auto& item : data["items"]) {
    if (item["gamedirectory"] == gamedirectory) return item["needs_attention"];
  }
  return nullptr;
}

// The entries of `entries` whose text holds `text`.
size_t entries_saying(const nlohmann::json& entries, const std::string& text) {
  size_t n = 0;
  for (const auto& e : entries) {
    if (e["text"].get<std::string>().find(text) != std::string::npos) ++n;
  }
  return n;
}

// A yt-dlp on PATH that is the real one, but for two addresses: one it
// ends with exit status 2, one on which it is killed.
void write_ytdlp_wrapper(const fs::path& bin) {
  write_file(bin / "yt-dlp", R"(#!/bin/sh
case "$*" in
  *status-two.mp4*) echo 'ERROR: refused for the test' >&2; exit 2 ;;
  *killed.mp4*) kill -9 $$ ;;
esac
exec /usr/bin/yt-dlp "$@"
)");
  fs::permissions(bin / "yt-dlp", fs::perms::owner_all);
}

TEST_F(Capture, VideosThatCannotBeFetchedAndAnUnusableDirectoryFailAlone) {
  SmallDisk disk(dir / "Downloads", "16m");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system: " << disk.why_not();
  const nlohmann::json videos = {
      // Far larger than the disk.
      {{"scheme", "http"},
       {"path", "/v/endless.mp4"},
       {"body_bytes", {{"size", 1000000000u}, {"seed", 5u}}},
       {"bytes_per_second", 1000000u}},
      {{"scheme", "http"},
       {"path", "/v/trickle.mp4"},
       {"body_bytes", {{"size", 1000000u}, {"seed", 6u}}},
       {"bytes_per_second", 200u}},
      {{"scheme", "http"}, {"path", "/v/clip.mp4"}, {"body_file", "../../data/clip.mp4"}},
  };
  auto store = start_storefront(scenario({{"endless", 0, frames({"endless.mp4"})},
                                          {"trickle", 0, frames({"trickle.mp4"})},
                                          {"broken", 0, frames({"status-two.mp4", "killed.mp4"})},
                                          {"nodir", 71, frames({"clip.mp4"})},
                                          {"rodir", 73, frames({"clip.mp4"})},
                                          {"last", 72, frames({"clip.mp4"})}},
                                         videos));
  write_cookie_file(dir.path(), *store->session_cookie());
  settings("OFF", "OFF", "ON", "OFF");
  write_file(downloads / "nodir", "a file where the item directory would be");
  // A read-only item directory: a file system of its own, mounted so.
  SmallDisk readonly(downloads / "rodir", "1m");
  ASSERT_TRUE(readonly.mounted()) << readonly.why_not();
  ASSERT_EQ(mount(nullptr, (downloads / "rodir").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr),
            0)
      << strerror(errno);
  write_ytdlp_wrapper(dir / "bin");
  const std::string path = (dir / "bin").string() + ":" + getenv("PATH");
  RunResult r = run_hoardwick(dir.path(), {{"HOME", home.string()}, {"PATH", path}}, 240s);

  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.ends_with("\nDone\n")) << r.out;
  EXPECT_EQ(read_file(downloads / "hoardwick-track.txt"), "0");

  // The endless video is stopped before the disk is full, and its partial
  // file is gone: the later items' files still fit.
  EXPECT_EQ(entries_saying(attention_of(downloads, "endless"),
                           "yt-dlp stopped: it would leave less than 262144 bytes free"),
            1u)
      << attention_of(downloads, "endless");
  EXPECT_EQ(names_in(downloads / "endless"), std::vector<std::string>{});
  EXPECT_EQ(entries_saying(attention_of(downloads, "trickle"), "stopped: it brought "), 1u)
      << attention_of(downloads, "trickle");
  const nlohmann::json broken = attention_of(downloads, "broken");
  EXPECT_EQ(entries_saying(broken, "yt-dlp ended with exit status 2"), 1u) << broken;
  EXPECT_EQ(entries_saying(broken, "yt-dlp was ended by signal 9"), 1u) << broken;
  EXPECT_TRUE(in_order(item_output(r.out, "Broken"),
                       {"[INFO] Found video URL: " + video_url("status-two.mp4"),
                        "ERROR: yt-dlp ended with exit status 2\n",
                        "[INFO] Found video URL: " + video_url("killed.mp4"),
                        "ERROR: yt-dlp was ended by signal 9\n"}));

  // The item whose directory is a file is said and listed; its file is
  // not asked for, and the file in its place stays as it was.
  const std::string nodir = item_output(r.out, "Nodir");
  EXPECT_NE(nodir.find(kRed + "Cannot write the item directory Downloads/nodir: it is not a "
                              "directory; the item is passed over\n"),
            std::string::npos)
      << nodir;
  EXPECT_EQ(entries_saying(attention_of(downloads, "nodir"),
                           "the item directory cannot be written: it is not a directory"),
            1u);
  EXPECT_EQ(read_file(downloads / "nodir"), "a file where the item directory would be");
  EXPECT_FALSE(store->wait_for_request(
      [](const fake::LoggedRequest& q) { return q.path == "/nodir/file/71"; }, 0s));

  EXPECT_EQ(entries_saying(attention_of(downloads, "rodir"),
                           "the item directory cannot be written: Read-only file system"),
            1u)
      << attention_of(downloads, "rodir");
  EXPECT_TRUE(names_in(downloads / "rodir").empty());

  ASSERT_EQ(names_in(downloads / "last"), (std::vector<std::string>{"last.zip", "last_clip.mp4"}))
      << r.out;
  EXPECT_EQ(fs::file_size(downloads / "last" / "last.zip"), 50000u);
  EXPECT_EQ(read_file(downloads / "last" / "last_clip.mp4"),
            read_file(HW_SOURCE_DIR "/tests/data/clip.mp4"));
}

// A page whose own script never returns holds the browser: its command
// limit ends the capture, the browser is ended, and the next item is
// captured by a new one.
TEST_F(Capture, APageThatKeepsTheBrowserBusyEndsItsCaptureAlone) {
  const std::string spin =
      "<html><body><p>spin</p><script>addEventListener('load', () => "
      "setTimeout(() => { for (;;) {} }, 50));</script></body></html>";
  auto store = start_storefront(scenario(
      {{"spin", 0, spin}, {"calm", 0, "<html><body><p>calm</p></body></html>"}},
      nlohmann::json::array()));
  write_cookie_file(dir.path(), *store->session_cookie());
  settings("ON", "OFF", "OFF", "OFF");
  const std::string stamp = day_stamp();
  RunResult r = run_hoardwick(dir.path(), {{"HOME", home.string()}}, 240s);
  if (day_stamp() != stamp) GTEST_SKIP() << "the run crossed midnight";

  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.ends_with("\nDone\n")) << r.out;
  const std::string out = item_output(r.out, "Spin");
  EXPECT_NE(out.find(kRed + "The page did not answer: " + tls("/spin") + "\n"), std::string::npos)
      << out;
  EXPECT_EQ(count(out, kRed), 3u) << out;  // the line and its trace block
  EXPECT_EQ(entries_saying(attention_of(downloads, "spin"), "page did not answer"), 1u);
  EXPECT_NE(r.err.find("the browser did not answer within 45 s"), std::string::npos) << r.err;
  EXPECT_EQ(names_in(downloads / "spin"), std::vector<std::string>{});
  const std::string calm_png = fs::path(capture("calm", stamp, ".png")).filename();
  EXPECT_EQ(names_in(downloads / "calm"),
            (std::vector<std::string>{calm_png, "hoardwick-preview_" + calm_png}));
  EXPECT_TRUE(processes_marked_after(home.string(), 5s).empty()) << "the browser was left running";
}

}  // namespace
}  // namespace hw::e2e
