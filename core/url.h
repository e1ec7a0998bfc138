// Addresses as text: the one encoding the program applies to values it
// places into an address (query parameters, names in the library page's
// links), and that the secrets module also masks in; and the queries that
// addresses in a text must lose before it is kept.
#pragma once

#include <string>
#include <string_view>

namespace hw {

// Percent-encodes everything but unreserved characters (A-Z a-z 0-9 - _ . ~).
std::string url_encode(std::string_view s);

// `text` with the query and fragment of every http(s) address in it
// removed: a signed download address is a credential to the file.
std::string strip_address_queries(std::string_view text);

}  // namespace hw
