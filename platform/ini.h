// The INI reader and writer for the settings file. The rules are those a
// user's hoardwick.ini is read by: "=" or ":" between key and value, keys
// compared without case, sections with case, comment lines starting with
// "#" or ";", continuation lines indented deeper than their key, "%%" and
// "%(key)s" interpolation when a value is read, duplicates refused.
#pragma once

#include <istream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hw {

class IniDocument {
 public:
  // Sets `key` (stored lower-case) in `section`, adding the section when
  // it is new; keeps the order in which keys were first set.
  void set(const std::string& section, const std::string& key, const std::string& value);

  // Reads an INI text into this document; keys it holds replace values
  // already set. Throws FormatError naming `source` and the line number for
  // a duplicate key or section, a key line ahead of the first header, a
  // key line without "=" or ":", or a line of no known kind. CR LF line
  // ends and a leading UTF-8 byte-order mark are accepted.
  void read(std::istream& in, const std::string& source);

  // The value of `key` (any case) in `section` as written, or nullopt.
  std::optional<std::string> raw(const std::string& section, const std::string& key) const;

  // The value after interpolation. Throws FormatError when the key is
  // absent, when a "%" is neither "%%" nor "%(name)s", or when a "%(name)s"
  // names a key that the section lacks.
  std::string get(const std::string& section, const std::string& key) const;

  // The document as INI text: per section a "[name]" line, one
  // "key = value" line per key, an empty line; lines end with `eol`.
  std::string write(const std::string& eol) const;

 private:
  struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
  };
  std::vector<Section> sections_;
};

}  // namespace hw
