// Windows only: UTF-8 text to and from the UTF-16 of the system's W
// functions, and the system's description of an error code. Every name
// hoardwick hands to Windows goes through widen(), every name it reads back
// through narrow(); nothing relies on the ANSI code page.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace hw {

// `utf8` as UTF-16; an invalid sequence becomes U+FFFD.
std::wstring widen(std::string_view utf8);

// `utf16` as UTF-8; a lone surrogate becomes U+FFFD.
std::string narrow(std::wstring_view utf16);

// The long-path form of `path` for the W functions: "\\?\" and its
// absolute path with backslashes ("\\?\UNC\server\share\..." for a
// share), which the system takes at any length without LongPathsEnabled.
// A path already in that form, or a device ("\\.\"), stays as it is.
std::wstring long_path(const std::filesystem::path& path);

// The system's text for the error code `code` (GetLastError()), in UTF-8,
// without its line end.
std::string system_error_text(unsigned long code);

}  // namespace hw
