// Slugs: tidy names made from titles and from the names that servers give
// their files. Text mode folds a title to plain ASCII and trims it; file-name
// mode makes a lower-case name of letters, digits, "_" and "-" with the
// extension slugged apart and put back behind a single point.
#pragma once

#include <string>

namespace hw {

// `value` (UTF-8) as a slug. Folding: with `allow_unicode` off, NFKD then
// every character above 0x7F dropped (é -> e, ½ -> 12, ß vanishes); with it
// on, NFKC and nothing dropped, letters and numbers of every script counting
// as word characters. Text mode (`is_value_a_filename` off) then only trims
// white space at both ends. File-name mode takes the last component after
// "/" and "\" (ignoring empty and "." pieces), splits off the extension at
// the last point that is not leading, and for stem and extension alike:
// lower-cases, removes all but word characters, white space and "-", turns
// each run of "-" and white space into one "-" and trims "-" and "_" at
// both ends; the result is the stem slug, plus "." and the extension slug
// when that is not empty. Invalid UTF-8 bytes are dropped. Never throws
// (except std::bad_alloc); the result may be empty.
std::string slugify(const std::string& value, bool allow_unicode = false,
                    bool is_value_a_filename = false);

// `name` in the form under which destinations that ignore case and
// normalisation (NTFS, APFS, exFAT) take two names for one: NFC with every
// letter case-folded. Bytes that are not UTF-8 stay as they are, with ASCII
// letters lower-cased.
std::string name_fold(const std::string& name);

}  // namespace hw
