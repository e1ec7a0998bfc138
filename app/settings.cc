#include "app/settings.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "platform/files.h"
#include "platform/home_dir.h"

namespace hw {

namespace {

constexpr std::array<const char*, 6> kDefaults = {"Downloads", "cookies-tolvane.txt", "ON", "ON",
                                                  "ON", "OFF"};

bool is_setting(const std::string& key) {
  return std::find(kSettingKeys.begin(), kSettingKeys.end(), key) != kSettingKeys.end();
}

bool is_switch(const std::string& key) {
  return key == "create_pdf" || key == "create_png" || key == "download_videos" ||
         key == "debug_logs";
}

// Edit distance (insertions, deletions, substitutions, swaps of two
// neighbours): the measure of a typing slip. `b` is a setting's name, so
// three rows of the table fit on the stack; a key of any length costs
// time in proportion to its length.
size_t distance(std::string_view a, std::string_view b) {
  constexpr size_t kMax = 32;
  b = b.substr(0, kMax - 1);
  std::array<size_t, kMax> before{}, last{}, row{};
  for (size_t j = 0; j <= b.size(); ++j) last[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        row[j] = std::min(row[j], before[j - 2] + 1);
      }
    }
    before = last;
    last = row;
  }
  return last[b.size()];
}

const char* nearest_setting(const std::string& key) {
  const char* best = kSettingKeys[0];
  size_t best_distance = distance(key, best);
  for (const char* k : kSettingKeys) {
    if (size_t d = distance(key, k); d < best_distance) {
      best = k;
      best_distance = d;
    }
  }
  return best;
}

// A value that a person means as on: the words for yes in any case, and
// ON with a remark behind it (there are no comments behind a value).
bool means_on(const std::string& value) {
  std::string v;
  for (char c : value) v += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (v == "on" || v == "yes" || v == "y" || v == "true" || v == "1" || v == "enabled") return true;
  if (value.rfind("ON", 0) != 0) return false;
  size_t remark = value.find_first_not_of(" \t", 2);
  return remark != std::string::npos && (value[remark] == ';' || value[remark] == '#');
}

}  // namespace

std::string settings_file_path() {
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(kConfigFile, ec);
  return ec ? kConfigFile : path_utf8(full);
}

Settings::Settings() {
  for (size_t i = 0; i < kSettingKeys.size(); ++i) ini_.set("DEFAULT", kSettingKeys[i], kDefaults[i]);
}

void Settings::read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  read(in, path);
}

std::string Settings::get(const std::string& key) const {
  if (key != "download_directory" && key != "cookie_file") return ini_.get("DEFAULT", key);
  std::string value = ini_.get("DEFAULT", key, expand_environment);
  // Explorer's "Copy as path" puts the path in quotes.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  return expand_home(value);
}

std::vector<std::string> Settings::warnings() const {
  std::vector<std::string> out;
  // A file of thousands of keys that are no settings (not a settings file
  // at all, most likely) gets a few lines naming them, then a count.
  constexpr size_t kNamedUnknownKeys = 20;
  size_t unknown = 0;
  for (const std::string& key : ini_.keys("DEFAULT")) {
    std::string where = ini_.origin("DEFAULT", key);
    if (where.empty()) continue;  // a default, not read from the file
    if (!is_setting(key)) {
      if (++unknown > kNamedUnknownKeys) continue;
      out.push_back(where + ": \"" + key + "\" is not a setting and has no effect (the nearest is \"" +
                    nearest_setting(key) + "\")");
    } else if (is_switch(key)) {
      std::string value = *ini_.raw("DEFAULT", key);
      if (value != "ON" && means_on(value)) {
        out.push_back(where + ": " + key + " = " + value +
                      " counts as OFF: a switch is on only when its value is exactly ON");
      }
    }
  }
  if (unknown > kNamedUnknownKeys) {
    out.push_back(std::to_string(unknown - kNamedUnknownKeys) +
                  " more keys are not settings and have no effect");
  }
  return out;
}

}  // namespace hw
