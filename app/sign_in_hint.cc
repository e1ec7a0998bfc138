/*
 * Composes the messages that help a user whose cookie file is missing or did not sign them in. The
 * run asks for the missing-file text before it reads any cookie, and hands the sign-in hint to the
 * purchases listing as a callback over the cookies already read. The hint first narrows the
 * cookies to those that go to the host, then looks for expired ones among them. Both functions
 * return text and keep no state between calls.
 */
#include "app/sign_in_hint.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "core/errors.h"
#include "platform/entries.h"
#include "platform/files.h"

namespace hw {
namespace {

// Changes ASCII letters only, so the bytes of a UTF-8 name outside ASCII stay as they are,
// whatever the locale.
std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// The host name without a port ("store.example:8443" -> "store.example").
std::string host_name(const std::string& host) {
  // A bracketed IPv6 address has colons of its own, so the cut is at the bracket: "[::1]:8443"
  // gives "[::1]".
  if (!host.empty() && host[0] == '[') return lower(host.substr(0, host.find(']') + 1));
  size_t colon = host.find(':');
  return lower(host.substr(0, colon));
}

// Whether the cookie goes to `host` by the cookie file's own rule: the
// domain itself, and with the subdomain flag every name below it.
bool goes_to(const Cookie& cookie, const std::string& host) {
  // Only the domain is lowered here; `host` must already be in lower case, as host_name returns
  // it.
  std::string domain = lower(cookie.domain);
  if (!domain.empty() && domain[0] == '.') domain.erase(0, 1);
  if (domain == host) return true;
  // The strict size test keeps the index of the dot in range, and the dot keeps "mystore.example"
  // from matching "store.example".
  return cookie.include_subdomains && host.size() > domain.size() &&
         host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
         host[host.size() - domain.size() - 1] == '.';
}

// "on 2025-01-05 10:00:00 UTC"; an expiry ahead of 1970 (a negative one
// in the file) is only said to be that.
std::string utc_text(int64_t seconds) {
  using namespace std::chrono;
  if (seconds < 0) return "before 1970";
  sys_seconds t{std::chrono::seconds(seconds)};
  auto day = floor<days>(t);
  year_month_day date{day};
  hh_mm_ss time{t - day};
  char text[64];
  std::snprintf(text, sizeof text, "on %04d-%02u-%02u %02lld:%02lld:%02lld UTC",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<long long>(time.hours().count()),
                static_cast<long long>(time.minutes().count()),
                static_cast<long long>(time.seconds().count()));
  return text;
}

}  // namespace

std::optional<std::string> sign_in_hint(const std::vector<Cookie>& cookies,
                                        const std::string& cookie_file, const std::string& host,
                                        int64_t now) {
  const std::string name = host_name(host);
  bool any = false;
  const Cookie* last_expired = nullptr;
  int expired = 0;
  for (const Cookie& c : cookies) {
    if (!goes_to(c, name)) continue;
    any = true;
    // A cookie without an expiry is never counted as expired; one that expires exactly at `now`
    // is.
    if (!c.expiry || *c.expiry > now) continue;
    ++expired;
    // Keeps the cookie that expired last; of equal expiries the first in the file stays.
    if (!last_expired || *c.expiry > *last_expired->expiry) last_expired = &c;
  }
  if (!any) {
    return "The cookie file " + cookie_file + " holds no cookie for " + name +
           ": export the cookies of that site while you are signed in to it";
  }
  // The host has cookies and none is expired, so the file offers no explanation.
  if (!last_expired) return std::nullopt;
  // `expired` includes the cookie named in the text: 3 expired give "2 more".
  std::string more = expired > 1 ? " (and " + std::to_string(expired - 1) + " more of " + name +
                                       "'s cookies before it)"
                                 : "";
  return "The cookie " + last_expired->name + " for " + name + " in " + cookie_file +
         " expired " + utc_text(*last_expired->expiry) + more +
         ": sign in again and export the cookies anew";
}

std::string missing_cookie_file_message(const std::string& cookie_file,
                                        const std::string& settings_file) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path full = fs::absolute(utf8_path(cookie_file), ec);
  // Made absolute first because a bare file name has no parent path; if that fails, an empty
  // parent is read as "." below.
  const fs::path near = (ec ? utf8_path(cookie_file) : full).parent_path();
  std::vector<std::string> names;
  constexpr size_t kMaxNames = 10;
  size_t more = 0;
  std::vector<DirectoryEntry> entries;
  try {
    entries = list_directory(near.empty() ? fs::path(".") : near);
  } catch (const FileError&) {
    // nothing near it to name
  }
  for (const DirectoryEntry& entry : entries) {
    const std::string name = path_utf8(entry.name);
    const std::string l = lower(name);
    if (l.starts_with("cookies") && l.ends_with(".txt") && entry.info.type == EntryType::kFile) {
      names.push_back(name);
    }
  }
  // Sorted before the cut, so the names shown don't depend on the directory's order: of 13, the
  // first 10 are named and `more` is 3.
  std::sort(names.begin(), names.end());
  if (names.size() > kMaxNames) {
    more = names.size() - kMaxNames;
    names.resize(kMaxNames);
  }
  const std::string where = path_utf8(near.empty() ? fs::path(".") : near);
  std::string text = "cannot open cookie file " + cookie_file + ": " + std::strerror(ENOENT) +
                     " (the cookie_file setting in " + settings_file + "; looked for " +
                     (ec ? cookie_file : path_utf8(full)) + "). ";
  if (names.empty()) return text + "No file in " + where + " looks like an export (cookies*.txt)";
  text += "Files in " + where + " that look like an export: ";
  for (size_t i = 0; i < names.size(); ++i) text += (i ? ", " : "") + names[i];
  if (more) text += " and " + std::to_string(more) + " more";
  return text;
}

}  // namespace hw
