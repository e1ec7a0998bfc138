// Text as the library page and the run's closing line show it: escaped
// HTML, relative links to the files beside the page, sizes in binary units
// and counted nouns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hw {

// `text` escaped for HTML text and attribute values (& < > " '), with
// bytes that are not UTF-8 and control characters other than tab and line
// ends replaced by U+FFFD.
std::string html_escape(std::string_view text);

// The relative address of `name` in the directory `gamedirectory`: each
// part percent-encoded (all but A-Z a-z 0-9 - . _ ~), joined by "/".
std::string file_href(std::string_view gamedirectory, std::string_view name);

// "0 B", "1023 B", "1.00 KiB", "12.3 MiB", "999 MiB", "2.00 GiB": binary
// units, three significant digits from KiB up.
std::string human_size(uintmax_t bytes);

// "1 file", "2 files": `n` and the noun that goes with it.
std::string plural(uintmax_t n, const char* one, const char* many);

}  // namespace hw
