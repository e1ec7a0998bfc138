// Names the program keeps for itself, names with no usable form, item
// directories that a destination would take for one, and a download
// directory on an exFAT file system, end to end: the real binary against
// a fake storefront built here, two runs each. After the first every
// served file's bytes stand in a file of their item, SHA256SUMS passes
// sha256sum -c, and the second run fetches no body and creates nothing.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

#include "tests/e2e/harness.h"
#include "tests/fake_storefront/synthetic.h"

namespace hw::e2e {
namespace {

const std::string kSettings =
    "[DEFAULT]\ncreate_pdf = OFF\ncreate_png = OFF\ndownload_videos = OFF\n";

struct Upload {
  std::string offered;  // the Content-Disposition file name
  uint64_t size;        // also tells the uploads apart: each one's own
};
struct ItemSpec {
  std::string segment;
  std::vector<Upload> uploads;
};

// A storefront with `items` on its purchases page; each upload is served
// from object storage under the name it is offered as (seed: its size).
nlohmann::json scenario(const std::vector<ItemSpec>& items) {
  using nlohmann::json;
  std::string grid;
  json routes = json::array();
  for (size_t i = 0; i < items.size(); ++i) {
    const ItemSpec& item = items[i];
    const std::string key = "pkOwnItem" + std::to_string(100 + i);
    const std::string base = "https://localhost:{{PORT}}/" + item.segment;
    grid +=
        "<div class=\"game_cell\"><div class=\"game_cell_data\"><div class=\"game_title\">"
        "<a class=\"title game_link\" href=\"" +
        base + "\">Item " + std::to_string(i) + "</a></div><a class=\"button\" href=\"" + base +
        "/download/" + key + "\">Download</a></div></div>\n";
    std::string uploads;
    for (size_t j = 0; j < item.uploads.size(); ++j) {
      const Upload& u = item.uploads[j];
      const std::string id = std::to_string(7000 + 100 * i + j);
      uploads +=
          "<div class=\"upload\"><div class=\"download_column\"><a class=\"button "
          "download_btn\" data-upload_id=\"" +
          id + "\" href=\"javascript:void(0)\">Download</a></div></div>\n";
      routes.push_back({{"method", "POST"},
                        {"path", "/" + item.segment + "/file/" + id},
                        {"auth", true},
                        {"expect_query", {{"source", "game_download"}, {"key", key}}},
                        {"expect_body", "csrf-Own0123456789"},
                        {"json", {{"url", "https://eu.objects.localhost:{{PORT}}/own/" + id}}}});
      routes.push_back({{"host", "eu.objects.localhost"},
                        {"path", "/own/" + id},
                        {"headers",
                         {{"Last-Modified", "Wed, 10 Apr 2024 09:00:00 GMT"},
                          {"Content-Disposition", "attachment; filename=\"" + u.offered + "\""}}},
                        {"body_bytes", {{"size", u.size}, {"seed", u.size}}}});
    }
    routes.push_back({{"path", "/" + item.segment + "/download/" + key},
                      {"auth", true},
                      {"body",
                       "<!DOCTYPE html><html><head><meta name=\"csrf_token\" "
                       "value=\"csrf-Own0123456789\"></head><body><div class=\"main_layout "
                       "download_page\"><div class=\"upload_list_widget\">" +
                           uploads + "</div></div></body></html>"}});
    routes.push_back({{"path", "/" + item.segment}, {"body_file", "backup/page.html"}});
  }
  routes.push_back({{"path", "/my-purchases"},
                    {"auth", true},
                    {"body",
                     "<!DOCTYPE html><html><head><title>My purchases</title></head><body>"
                     "<div class=\"main_layout my_collections_page\"><div "
                     "class=\"game_grid_widget\">\n" +
                         grid + "</div></div></body></html>"}});
  return {{"description", "items and uploads for the names test"},
          {"session_cookie", {{"name", "tolvane_session"}, {"value", "hw-sess-0wn4m35"}}},
          {"routes", routes}};
}

// Every entry under `dir`, as paths relative to it.
std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    found.insert(fs::relative(e.path(), dir).generic_string());
  }
  return found;
}

// Runs `items` twice into `dir`/Downloads and checks both runs.
void back_up_twice(const TempDir& dir, const std::vector<ItemSpec>& items) {
  auto store = start_storefront(scenario(items));
  write_file(dir / "hoardwick.ini", kSettings);
  write_cookie_file(dir.path(), *store->session_cookie());
  make_chrome_home(dir / "home");
  auto run = [&] { return run_hoardwick(dir.path(), {{"HOME", (dir / "home").string()}}); };
  const fs::path downloads = dir / "Downloads";

  RunResult r = run();
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("Done"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("nothing written"), std::string::npos) << r.out;
  // Every upload stands in a file of its own, all of an item's in one
  // directory, each item's directory its own.
  std::set<fs::path> item_dirs;
  for (const ItemSpec& item : items) {
    std::set<fs::path> parents;
    for (const Upload& u : item.uploads) {
      fs::path found;
      for (const auto& e : fs::recursive_directory_iterator(downloads)) {
        if (e.is_regular_file() && e.file_size() == u.size &&
            fake::file_matches_synthetic(e.path().string(), u.size, u.size)) {
          found = e.path();
        }
      }
      EXPECT_FALSE(found.empty()) << u.offered << "\n" << tree(downloads);
      if (!found.empty()) parents.insert(found.parent_path());
    }
    EXPECT_EQ(parents.size(), 1u) << item.segment << "\n" << tree(downloads);
    if (parents.empty()) continue;
    EXPECT_EQ(parents.begin()->parent_path(), downloads) << item.segment;
    EXPECT_TRUE(item_dirs.insert(*parents.begin()).second) << item.segment;
    const std::string check =
        "cd '" + parents.begin()->string() + "' && sha256sum -c --quiet SHA256SUMS";
    EXPECT_EQ(std::system(check.c_str()), 0) << item.segment;
  }
  // The program's own files at the top stay files.
  for (const char* own : {"hoardwick-library.json", "hoardwick-library.html", "hoardwick.lock"}) {
    EXPECT_TRUE(fs::is_regular_file(downloads / own)) << own << "\n" << tree(downloads);
  }

  const std::set<std::string> before = entries(downloads);
  store->clear_requests();
  RunResult again = run();
  ASSERT_EQ(again.status, 0) << again.err << again.out;
  EXPECT_NE(again.out.find("Done"), std::string::npos) << again.out;
  EXPECT_EQ(entries(downloads), before);
  for (const auto& q : store->requests()) {
    EXPECT_FALSE(q.method == "GET" && q.host == "eu.objects.localhost") << q.path;
  }
  EXPECT_EQ(again.out.find("Renaming"), std::string::npos) << again.out;
}

// Two names beyond ASCII that differ only past the length limit.
std::string long_name(const std::string& end) {
  std::string name;
  for (int i = 0; i < 150; ++i) name += "\xC3\xA9";  // é, 300 bytes
  return name + end;
}

TEST(OwnNames, UploadsAndItemsNeverTakeTheProgramsNamesNorEachOthers) {
  TempDir dir;
  back_up_twice(dir, {{"own-item",
                       {{"SHA256SUMS", 20001},
                        {"x.bin", 20002},
                        {"x.bin.incomplete", 20003},
                        {"x.bin.incomplete.part", 20004},
                        {"x.bin_20240410090000.old", 20005},
                        {"..", 20006},
                        {". .", 20007},
                        {long_name("-one.bin"), 20008},
                        {long_name("-two.bin"), 20009}}},
                      {"hoardwick.lock", {{"lock.bin", 20010}}},
                      {"hoardwick-library.json", {{"json.bin", 20011}}},
                      {"hoardwick-library.html", {{"html.bin", 20012}}},
                      {"hoardwick-track.txt", {{"track.bin", 20013}}},
                      {"Case-Item", {{"a.bin", 20014}}},
                      {"case-item", {{"b.bin", 20015}}}});
}

// Item segments that Windows refuses as names (devices, reserved
// characters) and uploads equal but for case: on Windows the items are
// mapped and the uploads kept apart; elsewhere the names Linux accepts stay.
TEST(OwnNames, DeviceAndReservedItemNames) {
  TempDir dir;
  back_up_twice(dir, {{"con", {{"Game.zip", 20301}, {"game.zip", 20302}}},
                      {"star*item", {{"star.bin", 20303}}},
                      {"CONOUT$", {{"CONIN$", 20304}, {"CONOUT$.log", 20305}}},
                      {"nul.game", {{"one.bin", 20306}, {"two.bin", 20307}}}});
}

// A library data file an earlier run left that is past the bounds: the
// run and --verify end normally, set it aside and say so.
TEST(OwnNames, LibraryDataPastItsBoundsIsSetAside) {
  TempDir dir;
  auto store = start_storefront(scenario({{"bounded-item", {{"b.bin", 20100}}}}));
  write_file(dir / "hoardwick.ini", kSettings);
  write_cookie_file(dir.path(), *store->session_cookie());
  make_chrome_home(dir / "home");
  const fs::path downloads = dir / "Downloads";
  const fs::path data = downloads / "hoardwick-library.json";
  auto set_aside = [&] {
    std::vector<std::string> aside;
    for (const auto& e : fs::directory_iterator(downloads)) {
      const std::string name = e.path().filename().string();
      if (name.starts_with("hoardwick-library.json.damaged-")) aside.push_back(name);
    }
    return aside;
  };

  write_file(data, std::string(1000000, '['));
  RunResult r = run_hoardwick(dir.path(), {{"HOME", (dir / "home").string()}});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("nests deeper than"), std::string::npos) << r.out;
  EXPECT_EQ(set_aside().size(), 1u) << tree(downloads);
  EXPECT_NE(read_file(data).find("bounded-item"), std::string::npos);
  EXPECT_TRUE(
      fake::file_matches_synthetic((downloads / "bounded-item/b.bin").string(), 20100, 20100));

  // 240 MB (sparse): set aside before a byte of it is read.
  fs::remove(data);
  { std::ofstream(data) << "{"; }
  fs::resize_file(data, 240u << 20);
  RunResult v = run_program(dir.path(), {.argv = {HW_FAKESTORE_BIN, "--verify"},
                                         .env = {{"HOME", (dir / "home").string()}}});
  EXPECT_EQ(v.status, 1) << v.err << v.out;
  EXPECT_NE(v.out.find("is larger than"), std::string::npos) << v.out;
  EXPECT_NE((v.out + v.err).find("No library data"), std::string::npos) << v.out << v.err;
  EXPECT_EQ(set_aside().size(), 2u) << tree(downloads);
}

// Links planted where the program writes its own files (the marker, the
// library data and page, an item's SHA256SUMS), each to a file outside the
// download directory: the run ends normally and no file outside changes.
// The temporary files beside them have names drawn at random, created
// exclusively, so no link can wait for them.
TEST(OwnNames, LinksAtTheProgramsFilesChangeNothingOutside) {
  TempDir dir;
  auto store = start_storefront(scenario({{"linked-item", {{"l.bin", 20500}}}}));
  write_file(dir / "hoardwick.ini", kSettings);
  write_cookie_file(dir.path(), *store->session_cookie());
  make_chrome_home(dir / "home");
  const fs::path downloads = dir / "Downloads";
  const std::vector<std::string> planted = {"hoardwick-track.txt", "hoardwick-library.json",
                                            "hoardwick-library.html", "linked-item/SHA256SUMS"};
  for (size_t i = 0; i < planted.size(); ++i) {
    const fs::path outside = write_file(dir / ("outside-" + std::to_string(i)), "keep me");
    fs::create_directories((downloads / planted[i]).parent_path());
    fs::create_symlink(outside, downloads / planted[i]);
  }
  auto outside_kept = [&] {
    for (size_t i = 0; i < planted.size(); ++i) {
      EXPECT_EQ(read_file(dir / ("outside-" + std::to_string(i))), "keep me") << planted[i];
    }
  };
  // A marker that is a link stops the run before it is read or written.
  RunResult stopped = run_hoardwick(dir.path(), {{"HOME", (dir / "home").string()}});
  EXPECT_EQ(stopped.status, 1) << stopped.out;
  EXPECT_NE(stopped.err.find("hoardwick-track.txt is not a regular file"), std::string::npos)
      << stopped.err;
  outside_kept();
  fs::remove(downloads / "hoardwick-track.txt");
  RunResult r = run_hoardwick(dir.path(), {{"HOME", (dir / "home").string()}});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("Done"), std::string::npos) << r.out;
  outside_kept();
  EXPECT_TRUE(
      fake::file_matches_synthetic((downloads / "linked-item/l.bin").string(), 20500, 20500));
  EXPECT_EQ(std::system(("cd '" + (downloads / "linked-item").string() +
                         "' && sha256sum -c --quiet SHA256SUMS")
                            .c_str()),
            0);
}

// The download directory on exFAT (mkfs.exfat on a loop device, mounted
// through FUSE): names with ": ? < > | *" and a trailing point, uploads
// equal but for case, and an item whose segment holds a colon. Needs root,
// exfatprogs and exfat-fuse; skipped where any is missing.
TEST(OwnNames, ExfatDownloadDirectory) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting an exFAT file system needs root";
  if (std::system("command -v mkfs.exfat >/dev/null && command -v mount.exfat-fuse >/dev/null "
                  "&& command -v losetup >/dev/null") != 0) {
    GTEST_SKIP() << "mkfs.exfat (exfatprogs), mount.exfat-fuse (exfat-fuse) or losetup missing";
  }
  TempDir dir;
  const fs::path image = dir / "exfat.img";
  const fs::path downloads = dir / "Downloads";
  fs::create_directories(downloads);
  const std::string make = "truncate -s 64M '" + image.string() + "' && mkfs.exfat '" +
                           image.string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0);
  const fs::path device_file = dir / "device";
  if (std::system(("losetup -f --show '" + image.string() + "' > '" + device_file.string() +
                   "' 2>/dev/null")
                      .c_str()) != 0) {
    GTEST_SKIP() << "no loop device to be had";
  }
  std::string device = read_file(device_file);
  device.erase(device.find_last_not_of("\n") + 1);
  struct Detach {
    std::string device;
    fs::path mount_point;
    bool mounted = false;
    ~Detach() {
      if (mounted && umount(mount_point.c_str()) != 0) umount2(mount_point.c_str(), MNT_DETACH);
      std::system(("losetup -d '" + device + "'").c_str());
    }
  } detach{device, downloads};
  if (std::system(("mount.exfat-fuse '" + device + "' '" + downloads.string() + "' >/dev/null 2>&1")
                      .c_str()) != 0) {
    GTEST_SKIP() << "mount.exfat-fuse could not mount " << device << " (no FUSE here?)";
  }
  detach.mounted = true;
  back_up_twice(dir, {{"exfat-item",
                       {{"Game.zip", 20201},
                        {"game.zip", 20202},
                        {"Level: One.pak", 20203},
                        {"what?.txt", 20204},
                        {"a<b>c.txt", 20205},
                        {"pipe|star*.txt", 20206},
                        {"trailing.", 20207}}},
                      {"colon:item", {{"inside.bin", 20208}}}});
}

}  // namespace
}  // namespace hw::e2e
