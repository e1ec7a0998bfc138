/*
 * Turns text into paths, makes and recognises temporary names, and creates chains of directories.
 * temporary_suffix() and is_temporary_name() must agree on one form, so a new mark or digit count
 * has to go into both. make_directories() flushes the parent that directory_of() gives.
 */
#include "platform/files.h"

#include <algorithm>
#include <cctype>
#include <random>
#include <vector>

#include "core/errors.h"
#include "platform/entries.h"

namespace hw {

std::filesystem::path utf8_path(std::string_view utf8) {
  try {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
  } catch (const std::filesystem::filesystem_error&) {
    // Where names are UTF-16 (Windows), bytes that are no UTF-8 cannot be
    // converted; POSIX takes any bytes. Say which text it was, not only
    // that some conversion failed.
    throw FileError("\"" + std::string(utf8) +
                    "\" names no file on this system: it is not UTF-8 text");
  }
}

std::string temporary_suffix() {
  static std::random_device source;
  static const char* const kHex = "0123456789abcdef";
  std::string out = ".tmp-";
  for (int i = 0; i < 4; ++i) {
    const unsigned int bits = source();
    // Uses the low 16 bits of each draw, lowest four first: 0x12ab adds "ba21".
    for (int j = 0; j < 4; ++j) out += kHex[(bits >> (4 * j)) & 0xF];
  }
  return out;
}

bool is_temporary_name(std::string_view name) {
  constexpr std::string_view kMark = ".tmp-";
  constexpr size_t kDigits = 16;
  // With fewer than 21 characters the subtractions below would wrap around.
  if (name.size() < kMark.size() + kDigits) return false;
  const std::string_view digits = name.substr(name.size() - kDigits);
  std::string mark(name.substr(name.size() - kDigits - kMark.size(), kMark.size()));
  for (char& c : mark) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return mark == kMark && std::all_of(digits.begin(), digits.end(), [](char c) {
           return std::isxdigit(static_cast<unsigned char>(c)) != 0;
         });
}

void make_directories(const std::filesystem::path& dir) {
  // Every directory from `dir` up to the first entry that exists is new.
  std::vector<std::filesystem::path> missing;
  // The walk also ends at a root, its own parent, and at the empty parent of a relative path.
  for (std::filesystem::path p = dir; !p.empty() && p != p.parent_path() && !anything_at(p);
       p = p.parent_path()) {
    missing.push_back(p);
  }
  // Parents come last in the list, hence the reverse: with only "a" there, "a/b/c" makes "a/b",
  // then "a/b/c".
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    std::string why;
    if (!make_directory(*it, why)) {
      throw FileError("cannot create directory " + path_utf8(dir) + ": " + why);
    }
    sync_directory(directory_of(*it));
  }
  // The walk stops at a plain file too; if `dir` is one, nothing was missing and only this check
  // reports it.
  if (!is_directory_at(dir)) {
    throw FileError("cannot create directory " + path_utf8(dir) + ": Not a directory");
  }
}

std::filesystem::path directory_of(const std::filesystem::path& path) {
  std::filesystem::path dir = path.parent_path();
  return dir.empty() ? std::filesystem::path(".") : dir;
}

}  // namespace hw
