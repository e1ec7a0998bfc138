// The run-wide settings: the six keys of the settings file's [DEFAULT]
// section, set to their defaults before the file is read. Values are read
// (and interpolated) at the moment a stage needs them, so a bad value
// fails where it is first used.
#pragma once

#include <string>

#include "platform/ini.h"

namespace hw {

inline constexpr const char* kVersion = "0.1.1";
inline constexpr const char* kConfigFile = "hoardwick.ini";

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
  // "%" or a reference to a key that does not exist.
  std::string get(const std::string& key) const;

  // True only when the value is exactly "ON".
  bool on(const std::string& key) const { return get(key) == "ON"; }

  // The settings as the text of a new settings file.
  std::string file_text(const std::string& eol) const { return ini_.write(eol); }

 private:
  IniDocument ini_;
};

}  // namespace hw
