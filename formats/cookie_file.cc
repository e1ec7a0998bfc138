#include "formats/cookie_file.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/errors.h"
#include "core/text_lines.h"
#include "platform/entries.h"
#include "platform/files.h"

namespace hw {
namespace {

constexpr std::string_view kHttpOnlyPrefix = "#HttpOnly_";

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

// The expiry: a decimal number with an optional sign, an optional
// fraction and an optional exponent ("1767225600", "1767225600.5", ".5",
// "1e10"), blanks around it allowed, cut to whole seconds toward zero;
// nullopt when the text is not one. Values beyond 64 bits are held at the
// limit: they are still far past or far ahead, which is all that counts
// for an expiry.
std::optional<long long> expiry_seconds(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  auto digits = [&](size_t& i) {
    size_t from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - from;
  };
  size_t i = 0;
  size_t mantissa = digits(i);
  if (i < text.size() && text[i] == '.') mantissa += digits(++i);
  if (mantissa == 0) return std::nullopt;
  bool exponent_negative = false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) exponent_negative = text[i++] == '-';
    if (digits(i) == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  long double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    value = exponent_negative ? 0 : HUGE_VALL;
  } else if (ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  long long n = value >= static_cast<long double>(LLONG_MAX) ? LLONG_MAX
                                                             : static_cast<long long>(value);
  return negative ? -n : n;
}

// A line that holds no cookie: white space only, or a comment. A line that
// begins "#HttpOnly_" is a cookie unless what stands behind the prefix is
// one of these (nothing at all, for one).
bool is_comment_or_empty(std::string_view line) {
  if (line.substr(0, kHttpOnlyPrefix.size()) == kHttpOnlyPrefix) {
    line.remove_prefix(kHttpOnlyPrefix.size());
  }
  std::string_view body = strip_space(line);
  return body.empty() || body[0] == '#' || body[0] == '$';
}

// Messages quote nothing of a cookie line: any field could be the secret.
Cookie parse_cookie_line(std::string line, const std::string& where) {
  Cookie c;
  if (line.rfind(kHttpOnlyPrefix, 0) == 0) {
    c.http_only = true;
    line.erase(0, kHttpOnlyPrefix.size());
  }
  std::vector<std::string> f = split_tabs(line);
  if (f.size() != 7) {
    throw FormatError(where + ": a cookie line needs 7 fields separated by tabs, this one has " +
                      std::to_string(f.size()));
  }
  c.domain = f[0];
  c.include_subdomains = f[1] == "TRUE";
  if (c.include_subdomains != (!c.domain.empty() && c.domain[0] == '.')) {
    throw FormatError(
        where + ": the subdomain flag must be TRUE exactly when the domain begins with \".\"");
  }
  c.path = f[2];
  c.secure = f[3] == "TRUE";
  if (!f[4].empty()) {
    c.expiry = expiry_seconds(f[4]);
    if (!c.expiry) throw FormatError(where + ": the expiry is neither empty nor a number");
    // 0 is how browser add-ons and curl write a session cookie; a cookie
    // that really expired carries its own date.
    if (*c.expiry == 0) c.expiry.reset();
  }
  c.name = f[5];
  c.value = SecretValue(f[6]);
  return c;
}

}  // namespace

std::vector<Cookie> read_cookies(std::istream& in, const std::string& source) {
  std::vector<Cookie> cookies;
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw FileError("cannot read cookie file " + source);
  bool header_seen = false;
  int number = 0;
  for (std::string_view view : split_lines(text)) {
    std::string line(view);
    ++number;
    std::string where = source + ", line " + std::to_string(number);
    if (number == 1) {
      if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
      if (line.rfind("# Netscape HTTP Cookie File", 0) != 0 &&
          line.rfind("# HTTP Cookie File", 0) != 0) {
        throw FormatError(where +
                          ": not a cookie file, the first line must be \"# Netscape "
                          "HTTP Cookie File\"");
      }
      header_seen = true;
      continue;
    }
    if (is_comment_or_empty(line)) continue;
    cookies.push_back(parse_cookie_line(line, where));
  }
  if (!header_seen) {
    throw FormatError(source + ", line 1: not a cookie file, the file is empty");
  }
  return cookies;
}

std::vector<Cookie> read_cookie_file(const std::string& path) {
  const EntryType type = entry_at(utf8_path(path)).type;
  if (type == EntryType::kDirectory) {
    throw FileError("cannot read cookie file " + path + ": it is a directory");
  }
  // A FIFO or a device would block the run for ever, or never end.
  if (type != EntryType::kNone && type != EntryType::kFile) {
    throw FileError("cannot read cookie file " + path + ": it is not a regular file");
  }
  std::ifstream in(system_path(utf8_path(path)), std::ios::binary);
  if (!in) {
    throw FileError("cannot open cookie file " + path + ": " + std::strerror(errno));
  }
  return read_cookies(in, path);
}

std::string netscape_line(const Cookie& c) {
  std::string expiry = "0";
  if (c.expiry) expiry = std::to_string(*c.expiry > 0 ? *c.expiry : 1);
  std::string line = c.http_only ? std::string(kHttpOnlyPrefix) : "";
  line += c.domain + "\t" + (c.include_subdomains ? "TRUE" : "FALSE") + "\t" + c.path + "\t" +
          (c.secure ? "TRUE" : "FALSE") + "\t" + expiry + "\t" + c.name + "\t" + c.value.reveal();
  return line;
}

}  // namespace hw
