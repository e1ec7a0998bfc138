// The reader of the user's exported cookie file (the Netscape cookie-file
// format that browsers' export tools and curl write). It only validates and
// splits the lines; the cookies then go into libcurl's own cookie engine.
// Cookie values are secrets: no message of this file quotes any field of a
// cookie line, and the value is held as a SecretValue, which no line can
// print by mistake.
#pragma once

#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "core/secrets.h"

namespace hw {

struct Cookie {
  std::string domain;  // without the "#HttpOnly_" prefix
  bool include_subdomains = false;
  std::string path;
  bool secure = false;
  std::optional<long long> expiry;  // seconds since 1970-01-01 UTC; nullopt: session cookie
  std::string name;
  SecretValue value;
  bool http_only = false;
};

// Every cookie line of the file at `path`, in file order; expired cookies
// and session cookies included. Throws FileError (naming the path) when the
// file is missing or cannot be read, FormatError (naming the path and the
// line) when it breaks the format.
std::vector<Cookie> read_cookie_file(const std::string& path);

// The same for a text already open; `source` names it in messages. The
// first line must be "# Netscape HTTP Cookie File" or "# HTTP Cookie File"
// (further text behind it is allowed). After it, each line is white space
// only, a comment (first non-blank character "#" or "$", except a line
// that begins "#HttpOnly_" with more than that behind the prefix) or a
// cookie: seven fields split by tabs, the subdomain flag "TRUE" exactly
// when the domain begins with ".", the secure flag "TRUE" for yes and
// anything else for no, the expiry empty or a decimal number (blanks
// around it, a sign, a fraction and an exponent allowed; cut to whole
// seconds; values beyond 64 bits are held at the limit). An expiry of 0,
// as exporters write it, marks a session cookie like an empty one. LF,
// CR LF and a lone CR end a line; a leading UTF-8 byte-order mark is
// dropped. Throws FormatError naming `source`, the line number and the
// fault.
std::vector<Cookie> read_cookies(std::istream& in, const std::string& source);

// The cookie as one Netscape line for libcurl's CURLOPT_COOKIELIST. libcurl
// skips empty fields and takes expiry 0 for a session cookie, so a session
// cookie is written with expiry 0 and an expiry at or before the epoch
// with 1: that cookie stays expired instead of turning into a session one.
std::string netscape_line(const Cookie& cookie);

}  // namespace hw
