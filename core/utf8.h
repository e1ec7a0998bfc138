// UTF-8 text: the one check of whether bytes are UTF-8, used wherever outside
// text (a page, a header, a name) is taken as UTF-8 or decoded otherwise.
#pragma once

#include <cstddef>
#include <string_view>

namespace hw {

// True when `s` is well-formed UTF-8: no stray continuation byte, no
// sequence cut off, no overlong form, no surrogate, nothing above U+10FFFF.
bool valid_utf8(std::string_view s);

// Number of characters (code points) of UTF-8 text.
size_t count_characters(std::string_view utf8);

}  // namespace hw
