// Reading is line by line with a little state: the current section, the
// key that an indented line would continue, and empty lines seen since that
// key (kept only when a continuation follows them, so a value never ends
// in empty lines). Duplicates are judged against what this one read has
// seen, not against values set before it: the defaults set ahead of the
// user's file are meant to be replaced.
#include "platform/ini.h"

#include <set>

#include "platform/errors.h"

namespace hw {
namespace {

constexpr const char* kBlanks = " \t\f\v\r\n";
// Deep enough for any real chain of references; a loop ends here.
constexpr int kMaxInterpolationDepth = 10;
// Depth alone does not bound the work: ten levels of keys that each refer
// to the next eight times make a value of 8^10 bytes, and with empty
// leaves 40 references a level take years to resolve. One value may take
// this many references and grow to this size.
constexpr int kMaxReferences = 1000;
constexpr size_t kMaxValueSize = 64 * 1024;

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string strip(const std::string& s) {
  size_t b = s.find_first_not_of(kBlanks);
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(kBlanks);
  return s.substr(b, e - b + 1);
}

class Reader {
 public:
  Reader(IniDocument& doc, const std::string& source) : doc_(doc), source_(source) {}

  void line(std::string text) {
    ++number_;
    if (number_ == 1 && text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);  // UTF-8 BOM
    if (!text.empty() && text.back() == '\r') text.pop_back();
    std::string body = strip(text);
    if (body.empty()) {
      if (!key_.empty()) ++pending_empty_;
      return;
    }
    if (body[0] == '#' || body[0] == ';') return;
    size_t indent = text.find_first_not_of(kBlanks);
    if (!key_.empty() && indent > key_indent_) {
      continuation(body);
      return;
    }
    pending_empty_ = 0;
    key_.clear();
    if (body.front() == '[' && body.back() == ']') {
      header(body.substr(1, body.size() - 2));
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

  void key_line(const std::string& body, size_t indent) {
    size_t delim = body.find_first_of("=:");
    if (delim == std::string::npos) {
      fail("\"" + body + "\" is neither a section header, a key line nor a comment");
    }
    std::string key = lower(strip(body.substr(0, delim)));
    if (key.empty()) fail("a key line without a key");
    if (!in_section_) fail("key \"" + key + "\" stands ahead of the first section header");
    if (!seen_keys_.insert({section_, key}).second) {
      fail("key \"" + key + "\" appears twice in section [" + section_ + "]");
    }
    key_origin_ = source_ + ", line " + std::to_string(number_);
    doc_.set(section_, key, strip(body.substr(delim + 1)), key_origin_);
    key_ = key;
    key_indent_ = indent;
  }

  void continuation(const std::string& body) {
    std::string value = *doc_.raw(section_, key_);
    value.append(pending_empty_ + 1, '\n');
    value += body;
    pending_empty_ = 0;
    doc_.set(section_, key_, value, key_origin_);
  }

  IniDocument& doc_;
  const std::string& source_;
  int number_ = 0;
  bool in_section_ = false;
  std::string section_;
  std::string key_;         // the key that a deeper-indented line continues; empty: none
  std::string key_origin_;  // where that key's line stands
  size_t key_indent_ = 0;
  int pending_empty_ = 0;
  std::set<std::string> seen_sections_;
  std::set<std::pair<std::string, std::string>> seen_keys_;
};

}  // namespace

void IniDocument::set(const std::string& section, const std::string& key, const std::string& value,
                      const std::string& origin) {
  Section* target = nullptr;
  for (auto& s : sections_) {
    if (s.name == section) target = &s;
  }
  if (!target) target = &sections_.emplace_back(Section{section, {}});
  std::string k = lower(key);
  for (Entry& e : target->entries) {
    if (e.key == k) {
      e.value = value;
      e.origin = origin;
      return;
    }
  }
  target->entries.push_back(Entry{k, value, origin});
}

void IniDocument::read(std::istream& in, const std::string& source) {
  Reader reader(*this, source);
  std::string text;
  while (std::getline(in, text)) reader.line(text);
}

const IniDocument::Entry* IniDocument::find(const std::string& section,
                                            const std::string& key) const {
  std::string k = lower(key);
  for (const auto& s : sections_) {
    if (s.name != section) continue;
    for (const Entry& e : s.entries) {
      if (e.key == k) return &e;
    }
  }
  return nullptr;
}

std::optional<std::string> IniDocument::raw(const std::string& section,
                                            const std::string& key) const {
  const Entry* e = find(section, key);
  if (!e) return std::nullopt;
  return e->value;
}

std::string IniDocument::interpolate(const std::string& section, const std::string& key, int depth,
                                     int& references) const {
  const Entry* entry = find(section, key);
  if (!entry) throw FormatError("no key \"" + lower(key) + "\" in section [" + section + "]");
  const std::string& value = entry->value;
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
