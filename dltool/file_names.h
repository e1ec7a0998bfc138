// The names the transfer gives files: the name a server offers, whether it
// can name a file at all, and a name cut to what the file system allows
// once the transfer's own suffixes are added.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "net/http_session.h"

namespace hw {

// Room that the transfer keeps in every name for the suffixes it adds: an
// old copy's "_YYYYmmddHHMMSS_NNNN.old" (".incomplete" is shorter).
constexpr size_t kSuffixRoom = 24;

// The longest name the transfer gives a file in the directory `dir`: the
// file system's name limit less kSuffixRoom.
size_t name_budget(const std::filesystem::path& dir);

// `name` cut to at most `limit` bytes: the end of its stem goes, its
// extension (from its last point) stays, and no UTF-8 sequence is cut in
// two. A name that fits comes back unchanged.
std::string shorten_name(const std::string& name, size_t limit);

// The name the server offers for `url`: from Content-Disposition's last
// "filename=" (quotes, semicolons and apostrophes stripped from its ends),
// else the address's last path segment cut before "?"; only its last path
// component is kept.
std::string offered_name(const std::string& url, const HeaderMap& headers);

// True when an offered name can stand for a file inside the destination
// directory; false for "", "." and ".." and for a name holding NUL.
bool names_a_file(const std::string& name);

}  // namespace hw
