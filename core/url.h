// Addresses as text: the one encoding the program applies to values it
// places into an address (query parameters, names in the library page's
// links), and that the secrets module also masks in.
#pragma once

#include <string>
#include <string_view>

namespace hw {

// Percent-encodes everything but unreserved characters (A-Z a-z 0-9 - _ . ~).
std::string url_encode(std::string_view s);

}  // namespace hw
