// Lines and white space of text files that users write by hand or with
// other tools: any of LF, CR LF and a lone CR ends a line (an editor on
// an old Mac, or a tool that writes CR alone), and white space is every
// Unicode space character, so a value pasted from a web page with a
// no-break space behind it reads as the value without it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace hw {

// The lines of `text` without their line ends. A line end is LF, CR LF or
// a lone CR; a text that ends with a line end has no empty last line.
std::vector<std::string_view> split_lines(std::string_view text);

// Byte length of the Unicode white space character (UTF-8) at the start of
// `text`, or 0 when none stands there. White space: ASCII tab, LF, VT, FF,
// CR, the separators 0x1C-0x1F, blank, and U+0085, U+00A0, U+1680,
// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 (not the zero
// width space or the byte-order mark, which are no spaces).
size_t space_at(std::string_view text);

// `text` without Unicode white space at either end.
std::string_view strip_space(std::string_view text);

// Number of Unicode white space characters that `text` begins with.
size_t indent_of(std::string_view text);

// True when `text` holds only white space (or nothing).
inline bool is_blank(std::string_view text) { return strip_space(text).empty(); }

}  // namespace hw
