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

// Number of characters (code points) of UTF-8 text.
size_t count_characters(std::string_view utf8);

}  // namespace hw
