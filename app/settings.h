// The run-wide settings: the six keys of the settings file's [DEFAULT]
// section, set to their defaults before the file is read, and the
// optional keys, whose absence leaves their behaviour out. Values are read
// (and interpolated) at the moment a stage needs them, so a bad value
// fails where it is first used.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/version.h"
#include "formats/ini.h"

namespace hw {

inline constexpr const char* kConfigFile = "hoardwick.ini";

// The full path of the settings file in the working directory, as UTF-8
// text: what a message names, so that a user who started the program
// elsewhere finds the file.
std::string settings_file_path();

// The six keys of the settings file, in the order it lists them.
inline constexpr std::array<const char*, 6> kSettingKeys = {
    "download_directory", "cookie_file", "create_pdf", "create_png", "download_videos",
    "debug_logs"};

// The optional keys, in the order a new settings file shows them
// (commented out, each below a line of help).
inline constexpr std::array<const char*, 4> kOptionalKeys = {"max_rate", "only_items", "skip_items",
                                                             "skip_files"};

class Settings {
 public:
  // The defaults, in the order the file lists them.
  Settings();

  // Reads `path` over the defaults. A file that cannot be opened is passed
  // over silently; one that breaks the INI rules throws FormatError.
  void read_file(const std::string& path);

  // The same for a text already open; `source` names it in messages.
  void read(std::istream& in, const std::string& source) { ini_.read(in, source); }

  // The value of `key` after interpolation; throws FormatError for a bad
  // "%" or a reference to a key that does not exist. The two paths,
  // download_directory and cookie_file, come without one pair of double
  // quotes around them, with "%NAME%" read as an environment variable on
  // Windows (FormatError when it is not set) and with a leading "~"
  // resolved to the home directory (FileError when it is not known).
  std::string get(const std::string& key) const;

  // The texts of warning lines for what the file holds that is almost
  // right: a key of [DEFAULT] that is not a setting (with the nearest
  // setting's name), a switch whose value means on to a person but is not
  // exactly "ON" (it counts as off). Each names the file and line. Reads
  // values as written, so a bad "%" still fails only where it is used.
  std::vector<std::string> warnings() const;

  // The value of an optional key after interpolation; nullopt when the
  // file does not set it.
  std::optional<std::string> optional(const std::string& key) const;

  // max_rate in bytes per second: a whole number, or one with K or M
  // behind it (1024 and 1048576 bytes); 0 when the key is not set. Throws
  // FormatError naming the key, the file and the line for any other value.
  uint64_t max_rate() const;

  // The space-separated words of an optional key; none when it is not set.
  std::vector<std::string> words(const std::string& key) const;

  // True only when the value is exactly "ON".
  bool on(const std::string& key) const { return get(key) == "ON"; }

  // The settings as the text of a new settings file: the keys with their
  // values, then the optional keys commented out, each below its line of
  // help.
  std::string file_text(const std::string& eol) const;

 private:
  IniDocument ini_;
};

}  // namespace hw
