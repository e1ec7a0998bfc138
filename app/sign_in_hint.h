// What the cookie file tells about a failed sign-in: the storefront's
// cookies in it have expired, or it holds none for the storefront at all.
// Shown after "Not properly authenticated", so the user knows whether to
// sign in again or to export the cookies of the right site.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "formats/cookie_file.h"

namespace hw {

// The text of an info line on why `cookies` (read from `cookie_file`) did
// not sign the user in to `host` (host[:port] of the purchases page) at
// `now` (seconds since 1970-01-01 UTC): no cookie of the file goes to the
// host, or one that would has expired (the one that expired last is named
// with its expiry date in UTC; never its value). nullopt when the file
// shows no reason.
std::optional<std::string> sign_in_hint(const std::vector<Cookie>& cookies,
                                        const std::string& cookie_file, const std::string& host,
                                        int64_t now);

// The message of a cookie file that is not there: "cannot open cookie
// file PATH: " and the system's reason, then where the name comes from
// (the cookie_file setting of `settings_file`) and the files beside where
// it points that look like an export, cookies*.txt in any case (an export
// often arrives as cookies.txt or "cookies (1).txt", or in Downloads).
std::string missing_cookie_file_message(const std::string& cookie_file,
                                        const std::string& settings_file);

}  // namespace hw
