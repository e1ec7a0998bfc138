// The INI reader and writer for the settings file. The rules are those a
// user's hoardwick.ini is read by: "=" or ":" between key and value, keys
// compared without case, sections with case, comment lines starting with
// "#" or ";", continuation lines indented deeper than their key, "%%" and
// "%(key)s" interpolation when a value is read, duplicates refused.
#pragma once

#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace hw {

class IniDocument {
 public:
  // Sets `key` (stored lower-case) in `section`, adding the section when
  // it is new; keeps the order in which keys were first set. `origin`
  // ("hoardwick.ini, line 3") names where the value was read, for messages;
  // empty for a value set by the program.
  void set(const std::string& section, const std::string& key, const std::string& value,
           const std::string& origin = "");

  // Reads an INI text into this document; keys it holds replace values
  // already set. Throws FormatError naming `source` and the line number for
  // a duplicate key or section, a key line ahead of the first header, a
  // key line without "=" or ":", or a line of no known kind. CR LF line
  // ends and a leading UTF-8 byte-order mark are accepted.
  void read(std::istream& in, const std::string& source);

  // The value of `key` (any case) in `section` as written, or nullopt.
  std::optional<std::string> raw(const std::string& section, const std::string& key) const;

  // The value after interpolation. Throws FormatError when the key is
  // absent, when a "%" is neither "%%" nor "%(name)s", when a "%(name)s"
  // names a key that the section lacks, or when its references nest more
  // than 10 deep, number more than 1000 or make it longer than 64 KiB; the
  // message begins with the file and line of the bad value when it was
  // read from a file.
  std::string get(const std::string& section, const std::string& key) const;

  // The document as INI text: per section a "[name]" line, one
  // "key = value" line per key, an empty line; lines end with `eol`.
  std::string write(const std::string& eol) const;

 private:
  struct Entry {
    std::string key;
    std::string value;
    std::string origin;
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
  };
  const Entry* find(const std::string& section, const std::string& key) const;
  // `references` counts the references resolved for one get() so far.
  std::string interpolate(const std::string& section, const std::string& key, int depth,
                          int& references) const;

  std::vector<Section> sections_;
};

}  // namespace hw
