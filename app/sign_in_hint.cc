/*
 * Explains a failed sign-in from the cookies already read and the current time, without a request
 * of its own. sign_in_hint strips the host to its bare name, keeps the cookies that goes_to
 * matches to it, and reports either that there are none or which expired last. When neither
 * applies it returns nothing, and the caller then has no hint to print.
 */
#include "app/sign_in_hint.h"

#include <chrono>
#include <cstdio>

namespace hw {
namespace {

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// The host name without a port ("store.example:8443" -> "store.example").
std::string host_name(const std::string& host) {
  // A bracketed IPv6 address has colons of its own, so it is cut behind the "]" and not at the
  // first colon.
  if (!host.empty() && host[0] == '[') return lower(host.substr(0, host.find(']') + 1));
  size_t colon = host.find(':');
  return lower(host.substr(0, colon));
}

// Whether the cookie goes to `host` by the cookie file's own rule: the
// domain itself, and with the subdomain flag every name below it.
bool goes_to(const Cookie& cookie, const std::string& host) {
  std::string domain = lower(cookie.domain);
  if (!domain.empty() && domain[0] == '.') domain.erase(0, 1);
  if (domain == host) return true;
  // The host must be strictly longer, or the index of the character ahead of the suffix would wrap
  // below zero. That character must be a dot: "a.store.example" matches "store.example",
  // "mystore.example" does not.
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
  // What is left after whole days is the time of day: 90000 seconds is 1970-01-02 with 3600 left,
  // so 01:00:00.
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
    // A cookie without an expiry never counts as expired; one that expires exactly at `now` does.
    // `any` is set before this test, so a host whose cookies have all expired is not reported as
    // having none.
    if (!c.expiry || *c.expiry > now) continue;
    ++expired;
    if (!last_expired || *c.expiry > *last_expired->expiry) last_expired = &c;
  }
  if (!any) {
    return "The cookie file " + cookie_file + " holds no cookie for " + name +
           ": export the cookies of that site while you are signed in to it";
  }
  if (!last_expired) return std::nullopt;
  // The cookie named in the text is left out of the count: three expired ones give "and 2 more".
  std::string more = expired > 1 ? " (and " + std::to_string(expired - 1) + " more of " + name +
                                       "'s cookies before it)"
                                 : "";
  return "The cookie " + last_expired->name + " for " + name + " in " + cookie_file +
         " expired " + utc_text(*last_expired->expiry) + more +
         ": sign in again and export the cookies anew";
}

}  // namespace hw
