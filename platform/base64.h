// Base64 decoding of the binary payloads that WebDriver hands back as text
// (screenshots, PDF prints). Strict: anything that is not clean base64 is
// an error rather than a silently shortened file.
#pragma once

#include <string>
#include <string_view>

namespace hw {

// The bytes that `text` encodes. Line breaks are allowed; padding must be
// correct. Throws FormatError naming `what` when the text is not base64.
std::string base64_decode(std::string_view text, std::string_view what = "base64 data");

}  // namespace hw
