// Small shared readings of storefront pages and addresses: the class
// matching rule of its markup, and the "/"-separated fields of an item's
// download address, whose sixth field is the purchase key.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "formats/html.h"

namespace hw {

// True when `cls` equals one of the element's class values, or all of them
// joined in order by single blanks ("title game_link" matches only those two
// classes, in that order).
bool has_class(const HtmlElement& e, std::string_view cls);

// `s` split at every `sep`, keeping empty fields ("https://h/a" gives
// "https:", "", "h", "a").
std::vector<std::string> split_fields(const std::string& s, char sep = '/');

// The first `count` of `fields` joined by `sep` (split_fields undone).
std::string join_fields(const std::vector<std::string>& fields, size_t count, char sep = '/');

// `dlurl` with its purchase key replaced by the mask: the field behind the
// last "download" field, else the sixth field, else (a malformed address
// may still end in its key) the last field. Scheme and host of an absolute
// address are never taken for the key.
std::string withhold_key(const std::string& dlurl);

// True when `link` begins with a scheme and "://" (a bare "host/path" or a
// "/path" is not absolute: the HTTP client would guess its scheme or fail).
bool is_absolute(const std::string& link);

}  // namespace hw
