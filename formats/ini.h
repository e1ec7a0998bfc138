// The INI reader and writer for the settings file. The rules are those a
// user's hoardwick.ini is read by: "=" or ":" between key and value, keys
// compared without case, sections with case, comment lines starting with
// "#" or ";", continuation lines indented deeper than their key, "%%" and
// "%(key)s" interpolation when a value is read, duplicates refused.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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

  // Appends `text` to the value of `key` in `section`, which must be set.
  void append(const std::string& section, const std::string& key, std::string_view text);

  // Reads an INI text into this document in time linear in its size; keys
  // it holds replace values already set. Throws FormatError naming
  // `source` and the line number for a duplicate key or section, a key
  // line ahead of the first header, a key line without "=" or ":", or a
  // line of no known kind, and for a line that is not UTF-8 text. A text
  // that begins with a UTF-16 byte-order mark (little or big endian) is
  // read as UTF-16. LF, CR LF and a lone CR end a line; a leading UTF-8
  // byte-order mark is dropped; white space around keys and values is any
  // Unicode white space; a comment may follow a section header.
  void read(std::istream& in, const std::string& source);

  // The keys of `section` in the order they were last set (so the keys a
  // file set come in the file's order, after those it left alone); none
  // when the section does not exist.
  std::vector<std::string> keys(const std::string& section) const;

  // Where the value of `key` in `section` was read ("hoardwick.ini, line
  // 3"); empty for a value set by the program or a key that is not set.
  std::string origin(const std::string& section, const std::string& key) const;

  // The value of `key` (any case) in `section` as written, or nullopt.
  std::optional<std::string> raw(const std::string& section, const std::string& key) const;

  // The value after interpolation. Throws FormatError when the key is
  // absent, when a "%" is neither "%%" nor "%(name)s", when a "%(name)s"
  // names a key that the section lacks, or when its references nest more
  // than 10 deep, number more than 1000 or make it longer than 64 KiB; the
  // message begins with the file and line of the bad value when it was
  // read from a file.
  std::string get(const std::string& section, const std::string& key) const;

  // The same for the value of `key` as `prepare` turns it before it is
  // interpolated (values it refers to are taken as written). A FormatError
  // of `prepare` comes with the file and line of the value put before it.
  std::string get(const std::string& section, const std::string& key,
                  const std::function<std::string(const std::string&)>& prepare) const;

  // The document as INI text: per section a "[name]" line, one
  // "key = value" line per key, an empty line; lines end with `eol`.
  std::string write(const std::string& eol) const;

 private:
  struct Entry {
    std::string key;
    std::string value;
    std::string origin;
    uint64_t set_at = 0;  // when set last, counted by set_count_
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
    std::unordered_map<std::string, size_t> index;  // lower-case key -> entries
  };
  const Entry* find(const std::string& section, const std::string& key) const;
  Entry* find(const std::string& section, const std::string& key);
  // `references` counts the references resolved for one get() so far.
  // `prepared`, when given, stands for the value of `key` itself.
  std::string interpolate(const std::string& section, const std::string& key, int depth,
                          int& references, const std::string* prepared = nullptr) const;

  // Lookups go through the indexes, so that reading a file of many keys
  // stays linear in its size.
  std::vector<Section> sections_;
  std::unordered_map<std::string, size_t> section_index_;  // name -> sections_
  uint64_t set_count_ = 0;
};

}  // namespace hw
