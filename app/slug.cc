// The text is decoded once into code points; folding, classes and the
// slug steps work on those, and the result is encoded back to UTF-8. With
// the ASCII fold only ASCII is left after step one, so the ASCII classes
// and the Unicode classes give the same answers there.
#include "app/slug.h"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>

namespace hw {
namespace {

using Text = std::u32string;

// Decodes UTF-8, dropping bytes that do not form a valid character.
Text decode(const std::string& s) {
  Text out;
  auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n < 0) {
      n = 1;
    } else {
      out.push_back(static_cast<char32_t>(cp));
    }
    p += n;
    left -= n;
  }
  return out;
}

std::string encode(const Text& t) {
  std::string out;
  utf8proc_uint8_t buf[4];
  for (char32_t c : t) {
    utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
  }
  return out;
}

Text normalize(const Text& t, bool compose) {
  std::string utf8 = encode(t);
  utf8proc_uint8_t* result = nullptr;
  auto options = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPAT |
                                                (compose ? UTF8PROC_COMPOSE : UTF8PROC_DECOMPOSE));
  utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(utf8.data()),
                                    static_cast<utf8proc_ssize_t>(utf8.size()), &result, options);
  if (n < 0) return t;  // only on memory exhaustion: the input is valid UTF-8
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(result, &std::free);
  return decode(std::string(reinterpret_cast<const char*>(result), static_cast<size_t>(n)));
}

Text fold(const std::string& value, bool allow_unicode) {
  Text t = decode(value);
  if (allow_unicode) return normalize(t, true);
  Text ascii;
  for (char32_t c : normalize(t, false)) {
    if (c <= 0x7F) ascii.push_back(c);
  }
  return ascii;
}

// The character classes; in Unicode mode by the Unicode database, after the
// ASCII fold by the ASCII sets (which the Unicode ones extend).
struct Classes {
  bool unicode;

  bool space(char32_t c) const {
    if (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) return true;
    if (!unicode || c <= 0x7F) return false;
    auto cp = static_cast<utf8proc_int32_t>(c);
    utf8proc_category_t cat = utf8proc_category(cp);
    if (cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP)
      return true;
    int bidi = utf8proc_get_property(cp)->bidi_class;
    return bidi == UTF8PROC_BIDI_CLASS_WS || bidi == UTF8PROC_BIDI_CLASS_B ||
           bidi == UTF8PROC_BIDI_CLASS_S;
  }

  bool word(char32_t c) const {
    if (c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
      return true;
    if (!unicode || c <= 0x7F) return false;
    utf8proc_category_t cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    return (cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_LO) ||
           (cat >= UTF8PROC_CATEGORY_ND && cat <= UTF8PROC_CATEGORY_NO);
  }

  char32_t lower(char32_t c) const {
    if (c >= 'A' && c <= 'Z') return c - 'A' + 'a';
    if (!unicode) return c;
    return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
  }
};

Text trim_space(const Text& t, const Classes& is) {
  size_t b = 0, e = t.size();
  while (b < e && is.space(t[b])) ++b;
  while (e > b && is.space(t[e - 1])) --e;
  return t.substr(b, e - b);
}

// The last piece between "/" and "\" that is neither empty nor ".".
Text last_component(const Text& t) {
  Text last, piece;
  for (size_t i = 0; i <= t.size(); ++i) {
    if (i == t.size() || t[i] == '/' || t[i] == '\\') {
      if (!piece.empty() && piece != U".") last = piece;
      piece.clear();
    } else {
      piece.push_back(t[i]);
    }
  }
  return last;
}

// Lower case; word characters, white space and "-" only; runs of "-" and
// white space as one "-"; no "-" or "_" at either end.
Text slug_part(const Text& t, const Classes& is) {
  Text out;
  bool in_run = false;
  for (char32_t c : t) {
    c = is.lower(c);
    if (c == '-' || is.space(c)) {
      if (!in_run) out.push_back('-');
      in_run = true;
    } else if (is.word(c)) {
      out.push_back(c);
      in_run = false;
    }
  }
  size_t b = 0, e = out.size();
  while (b < e && (out[b] == '-' || out[b] == '_')) ++b;
  while (e > b && (out[e - 1] == '-' || out[e - 1] == '_')) --e;
  return out.substr(b, e - b);
}

}  // namespace

std::string slugify(const std::string& value, bool allow_unicode, bool is_value_a_filename) {
  Classes is{allow_unicode};
  Text folded = fold(value, allow_unicode);
  if (!is_value_a_filename) return encode(trim_space(folded, is));

  Text component = last_component(folded);
  // Leading points belong to the stem: ".profile" has no extension.
  size_t first = component.find_first_not_of(U'.');
  size_t point = component.rfind(U'.');
  Text stem = component, extension;
  if (first != Text::npos && point != Text::npos && point > first) {
    stem = component.substr(0, point);
    extension = component.substr(point);
  }
  Text result = slug_part(stem, is);
  Text ext = slug_part(extension, is);
  if (!ext.empty()) result += U"." + ext;
  return encode(result);
}

std::string name_fold(const std::string& name) {
  utf8proc_uint8_t* result = nullptr;
  auto options = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE |
                                                UTF8PROC_CASEFOLD | UTF8PROC_REJECTNA);
  utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(name.data()),
                                    static_cast<utf8proc_ssize_t>(name.size()), &result, options);
  if (n < 0) {
    std::string out = name;
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(result, &std::free);
  return std::string(reinterpret_cast<const char*>(result), static_cast<size_t>(n));
}

}  // namespace hw
