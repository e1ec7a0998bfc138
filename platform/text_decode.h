// Response bodies as text: decoded from the charset the server declares
// into UTF-8, the form the HTML parser and the console take.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace hw {

// `body` decoded to UTF-8. The charset is the "charset=" parameter of
// `content_type` (a Content-Type header value). Without one, a body that is
// valid UTF-8 is taken as it is and any other as ISO-8859-1; with one that
// the system does not know, the same. Bytes that are invalid in the
// charset become U+FFFD. Throws nothing.
std::string decode_text(const std::string& body, const std::optional<std::string>& content_type);

// `body` converted from `charset` (lower case, as a Content-Type names it)
// to UTF-8 by the system's converter (iconv; Windows' code pages); nullopt
// when the system does not know `charset`. An invalid or cut-off sequence
// becomes U+FFFD and decoding goes on after its first byte. Throws nothing.
std::optional<std::string> convert_to_utf8(const std::string& body, const std::string& charset);

}  // namespace hw
