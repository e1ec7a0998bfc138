// Reading is line by line with a little state: the current section, the
// key that an indented line would continue, and empty lines seen since that
// key (kept only when a continuation follows them, so a value never ends
// in empty lines). Duplicates are judged against what this one read has
// seen, not against values set before it: the defaults set ahead of the
// user's file are meant to be replaced. Every step is a hash lookup or an
// append, never a scan or a copy of what was read before, so a file of
// megabytes reads in a moment.
#include "formats/ini.h"

#include <algorithm>
#include <iterator>
#include <set>

#include "core/errors.h"
#include "core/text_lines.h"
#include "core/utf8.h"

namespace hw {
namespace {

// Deep enough for any real chain of references; a loop ends here.
constexpr int kMaxInterpolationDepth = 10;
// Depth alone does not bound the work: ten levels of keys that each refer
// to the next eight times make a value of 8^10 bytes, and with empty
// leaves 40 references a level take years to resolve. One value may take
// this many references and grow to this size.
constexpr int kMaxReferences = 1000;
constexpr size_t kMaxValueSize = 64 * 1024;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The name of a section header line ("[name]", optionally followed by a
// comment: "[DEFAULT]  ; my settings"), or nullopt when `body` is no
// header. The first "]" that only blanks or a comment follow closes the
// name, so "[a]b]" names "a]b".
std::optional<std::string_view> header_name(std::string_view body) {
  if (body.empty() || body.front() != '[') return std::nullopt;
  for (size_t close = body.find(']'); close != std::string_view::npos;
       close = body.find(']', close + 1)) {
    std::string_view rest = strip_space(body.substr(close + 1));
    if (rest.empty() || rest.front() == ';' || rest.front() == '#') {
      return body.substr(1, close - 1);
    }
  }
  return std::nullopt;
}

// A text that an editor saved as UTF-16 (Notepad's "Unicode"), known by
// its byte-order mark, as UTF-8. A unit that is no character (a surrogate
// without its pair, an odd last byte) becomes a byte that UTF-8 never
// holds, so that the check of each line names the line where it stands.
std::string utf16_to_utf8(std::string_view bytes, bool big_endian) {
  auto unit = [&](size_t i) {
    const auto a = static_cast<unsigned char>(bytes[i]),
               b = static_cast<unsigned char>(bytes[i + 1]);
    return big_endian ? (a << 8 | b) : (b << 8 | a);
  };
  std::string out;
  out.reserve(bytes.size());
  size_t i = 2;  // past the mark
  for (; i + 1 < bytes.size(); i += 2) {
    uint32_t c = static_cast<uint32_t>(unit(i));
    if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes.size() && unit(i + 2) >= 0xDC00 &&
        unit(i + 2) <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(unit(i + 2)) - 0xDC00);
      i += 2;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      out += '\xFF';
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  if (i < bytes.size()) out += '\xFF';
  return out;
}

class Reader {
 public:
  Reader(IniDocument& doc, const std::string& source) : doc_(doc), source_(source) {}

  void line(std::string_view text) {
    ++number_;
    if (number_ == 1 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // UTF-8 BOM
    // A file in a code page (Notepad's "ANSI") would give paths that name
    // no file and values that read otherwise than they look.
    if (!valid_utf8(text)) fail("the text is not UTF-8: save it as UTF-8 (with or without BOM)");
    std::string_view body = strip_space(text);
    if (body.empty()) {
      if (!key_.empty()) ++pending_empty_;
      return;
    }
    if (body[0] == '#' || body[0] == ';') return;
    size_t indent = indent_of(text);
    if (!key_.empty() && indent > key_indent_) {
      continuation(body);
      return;
    }
    pending_empty_ = 0;
    key_.clear();
    if (auto name = header_name(body)) {
      header(std::string(*name));
    } else {
      key_line(body, indent);
    }
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    throw FormatError(source_ + ", line " + std::to_string(number_) + ": " + what);
  }

  void header(const std::string& name) {
    if (name.empty()) fail("a section header without a name");
    // Two [DEFAULT] headers feed one section; any other name may appear once.
    if (!seen_sections_.insert(name).second && name != "DEFAULT") {
      fail("section [" + name + "] appears twice");
    }
    section_ = name;
    in_section_ = true;
  }

  void key_line(std::string_view body, size_t indent) {
    size_t delim = body.find_first_of("=:");
    if (delim == std::string::npos) {
      fail("\"" + std::string(body) + "\" is neither a section header, a key line nor a comment");
    }
    std::string key = lower(strip_space(body.substr(0, delim)));
    if (key.empty()) fail("a key line without a key");
    if (!in_section_) fail("key \"" + key + "\" stands ahead of the first section header");
    if (!seen_keys_.insert({section_, key}).second) {
      fail("key \"" + key + "\" appears twice in section [" + section_ + "]");
    }
    doc_.set(section_, key, std::string(strip_space(body.substr(delim + 1))),
             source_ + ", line " + std::to_string(number_));
    key_ = key;
    key_indent_ = indent;
  }

  void continuation(std::string_view body) {
    std::string joined(pending_empty_ + 1, '\n');
    joined += body;
    pending_empty_ = 0;
    doc_.append(section_, key_, joined);
  }

  IniDocument& doc_;
  const std::string& source_;
  int number_ = 0;
  bool in_section_ = false;
  std::string section_;
  std::string key_;  // the key that a deeper-indented line continues; empty: none
  size_t key_indent_ = 0;
  int pending_empty_ = 0;
  std::set<std::string> seen_sections_;
  std::set<std::pair<std::string, std::string>> seen_keys_;
};

}  // namespace

void IniDocument::set(const std::string& section, const std::string& key, const std::string& value,
                      const std::string& origin) {
  auto [at, added] = section_index_.try_emplace(section, sections_.size());
  if (added) sections_.push_back(Section{section, {}, {}});
  Section& target = sections_[at->second];
  std::string k = lower(key);
  auto [entry, new_key] = target.index.try_emplace(k, target.entries.size());
  if (new_key) {
    target.entries.push_back(Entry{k, value, origin, ++set_count_});
  } else {
    target.entries[entry->second].value = value;
    target.entries[entry->second].origin = origin;
    target.entries[entry->second].set_at = ++set_count_;
  }
}

void IniDocument::append(const std::string& section, const std::string& key,
                         std::string_view text) {
  find(section, key)->value += text;
}

void IniDocument::read(std::istream& in, const std::string& source) {
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) {
    text = utf16_to_utf8(text, text[0] == '\xFE');
  }
  Reader reader(*this, source);
  for (std::string_view line : split_lines(text)) reader.line(line);
}

std::vector<std::string> IniDocument::keys(const std::string& section) const {
  std::vector<std::string> out;
  auto s = section_index_.find(section);
  if (s == section_index_.end()) return out;
  std::vector<const Entry*> entries;
  for (const Entry& e : sections_[s->second].entries) entries.push_back(&e);
  std::sort(entries.begin(), entries.end(),
            [](const Entry* a, const Entry* b) { return a->set_at < b->set_at; });
  for (const Entry* e : entries) out.push_back(e->key);
  return out;
}

std::string IniDocument::origin(const std::string& section, const std::string& key) const {
  const Entry* e = find(section, key);
  return e ? e->origin : "";
}

IniDocument::Entry* IniDocument::find(const std::string& section, const std::string& key) {
  auto s = section_index_.find(section);
  if (s == section_index_.end()) return nullptr;
  Section& found = sections_[s->second];
  auto e = found.index.find(lower(key));
  return e == found.index.end() ? nullptr : &found.entries[e->second];
}

const IniDocument::Entry* IniDocument::find(const std::string& section,
                                            const std::string& key) const {
  return const_cast<IniDocument*>(this)->find(section, key);
}

std::optional<std::string> IniDocument::raw(const std::string& section,
                                            const std::string& key) const {
  const Entry* e = find(section, key);
  if (!e) return std::nullopt;
  return e->value;
}

std::string IniDocument::interpolate(const std::string& section, const std::string& key, int depth,
                                     int& references, const std::string* prepared) const {
  const Entry* entry = find(section, key);
  if (!entry) throw FormatError("no key \"" + lower(key) + "\" in section [" + section + "]");
  const std::string& value = prepared ? *prepared : entry->value;
  auto bad = [&](const std::string& what) {
    std::string where = entry->origin.empty() ? "" : entry->origin + ": ";
    return FormatError(where + "key \"" + entry->key + "\" in section [" + section +
                       "] has the value \"" + value + "\": " + what);
  };
  if (depth > kMaxInterpolationDepth) {
    throw bad("references nest more than " + std::to_string(kMaxInterpolationDepth) +
              " deep (a key that refers to itself?)");
  }
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c != '%') {
      out += c;
      continue;
    }
    char next = i + 1 < value.size() ? value[i + 1] : '\0';
    if (next == '%') {
      out += '%';
      ++i;
    } else if (next == '(') {
      size_t close = value.find(')', i + 2);
      if (close == std::string::npos || close == i + 2 || close + 1 >= value.size() ||
          value[close + 1] != 's') {
        throw bad("\"%(\" must be followed by a key name and \")s\"");
      }
      std::string name = value.substr(i + 2, close - i - 2);
      if (!find(section, name)) {
        throw bad("it refers to \"" + lower(name) + "\", which the section does not hold");
      }
      if (++references > kMaxReferences) {
        throw bad("it takes more than " + std::to_string(kMaxReferences) + " references");
      }
      out += interpolate(section, name, depth + 1, references);
      if (out.size() > kMaxValueSize) {
        throw bad("its references make it longer than " + std::to_string(kMaxValueSize) + " bytes");
      }
      i = close + 1;
    } else {
      throw bad("\"%\" must be followed by \"%\" or \"(\"");
    }
  }
  return out;
}

std::string IniDocument::get(const std::string& section, const std::string& key) const {
  int references = 0;
  return interpolate(section, key, 0, references);
}

std::string IniDocument::get(const std::string& section, const std::string& key,
                             const std::function<std::string(const std::string&)>& prepare) const {
  const Entry* entry = find(section, key);
  if (!entry) return get(section, key);  // the error of a missing key
  std::string prepared;
  try {
    prepared = prepare(entry->value);
  } catch (const FormatError& e) {
    std::string where = entry->origin.empty() ? "" : entry->origin + ": ";
    throw FormatError(where + "key \"" + entry->key + "\" in section [" + section +
                      "] has the value \"" + entry->value + "\": " + e.what());
  }
  int references = 0;
  return interpolate(section, key, 0, references, &prepared);
}

std::string IniDocument::write(const std::string& eol) const {
  std::string out;
  for (const auto& s : sections_) {
    out += "[" + s.name + "]" + eol;
    for (const Entry& e : s.entries) {
      // A value of several lines goes out as indented continuation lines.
      std::string v;
      for (char c : e.value) {
        if (c == '\n') {
          v += eol + "\t";
        } else {
          v += c;
        }
      }
      out += e.key + " = " + v + eol;
    }
    out += eol;
  }
  return out;
}

}  // namespace hw
