#include "app/settings.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "core/errors.h"
#include "platform/files.h"
#include "platform/home_dir.h"

namespace hw {

namespace {

constexpr std::array<const char*, 6> kDefaults = {"Downloads", "cookies-tolvane.txt", "ON", "ON",
                                                  "ON", "OFF"};

bool is_setting(const std::string& key) {
  return std::find(kSettingKeys.begin(), kSettingKeys.end(), key) != kSettingKeys.end() ||
         std::find(kOptionalKeys.begin(), kOptionalKeys.end(), key) != kOptionalKeys.end();
}

// What a new settings file says of each optional key, in kOptionalKeys'
// order: a line of help and an example value.
constexpr std::array<std::pair<const char*, const char*>, 4> kOptionalHelp = {{
    {"the most bytes per second a file arrives at (500K, 2M)", "2M"},
    {"back up only the items whose directory or slug matches one of these", "*voyager* *quest*"},
    {"leave out the items whose directory or slug matches one of these", "*demo*"},
    {"leave out the files whose name matches one of these", "*.dmg *linux* *soundtrack*"},
}};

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
  auto consider = [&](const char* k) {
    if (size_t d = distance(key, k); d < best_distance) {
      best = k;
      best_distance = d;
    }
  };
  for (const char* k : kSettingKeys) consider(k);
  for (const char* k : kOptionalKeys) consider(k);
  return best;
}

// "2M", "500K", "65536": bytes per second; nullopt for anything else, 0
// and a number past a day's worth of any line included.
std::optional<uint64_t> parse_rate(const std::string& text) {
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0 || digits > 12) return std::nullopt;
  uint64_t n = std::stoull(text.substr(0, digits));
  const std::string unit = text.substr(digits);
  if (unit == "K" || unit == "k") {
    n *= 1024;
  } else if (unit == "M" || unit == "m") {
    n *= 1024 * 1024;
  } else if (!unit.empty()) {
    return std::nullopt;
  }
  if (n == 0) return std::nullopt;
  return n;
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

std::optional<std::string> Settings::optional(const std::string& key) const {
  if (!ini_.raw("DEFAULT", key)) return std::nullopt;
  return ini_.get("DEFAULT", key);
}

uint64_t Settings::max_rate() const {
  std::optional<std::string> value = optional("max_rate");
  if (!value) return 0;
  if (std::optional<uint64_t> rate = parse_rate(*value)) return *rate;
  const std::string where = ini_.origin("DEFAULT", "max_rate");
  throw FormatError((where.empty() ? "" : where + ": ") + "max_rate = " + *value +
                    " is not a rate: give bytes per second as a whole number above 0, with K "
                    "or M behind it for KiB or MiB (500K, 2M)");
}

std::vector<std::string> Settings::words(const std::string& key) const {
  std::vector<std::string> out;
  std::optional<std::string> value = optional(key);
  if (!value) return out;
  size_t at = 0;
  while ((at = value->find_first_not_of(" \t\r\n", at)) != std::string::npos) {
    size_t end = value->find_first_of(" \t\r\n", at);
    out.push_back(value->substr(at, end - at));
    at = end;
  }
  return out;
}

std::string Settings::file_text(const std::string& eol) const {
  std::string text = ini_.write(eol);
  // The commented keys go behind the last key, before the closing empty line.
  if (text.size() >= eol.size() && text.ends_with(eol + eol)) text.resize(text.size() - eol.size());
  for (size_t i = 0; i < kOptionalKeys.size(); ++i) {
    text += std::string("# ") + kOptionalHelp[i].first + eol;
    text += std::string("# ") + kOptionalKeys[i] + " = " + kOptionalHelp[i].second + eol;
  }
  return text + eol;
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
