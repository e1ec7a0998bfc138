// Small shared readings of storefront pages and addresses: the class
// matching rule of its markup, and the "/"-separated fields of an item's
// download address, whose sixth field is the purchase key.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/log.h"
#include "dltool/file_names.h"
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

// Why the item path segment `segment` cannot name a directory inside the
// download directory on some system, or nullopt when it can: empty, "."
// or "..", a path separator of either system ("/" or "\\", which also
// makes every UNC and device prefix), NUL, or a drive prefix ("C:users").
std::optional<std::string> segment_refusal(std::string_view segment);

// The name of the item directory for the item path segment `segment`, the
// same mapping as for file names (portable_name() on Windows), where no
// run has decided one (ItemDirectories).
std::string item_directory_name(const std::string& segment);

// True for the names the program keeps for itself at the top of the
// download directory: the marker, the lock, the library data and page, a
// library data file set aside (".damaged-"), and temporary files beside
// them; letters in either case.
bool is_own_top_name(const std::string& name);

// The item directories of one run, decided once for the whole list.
class ItemDirectories {
 public:
  // Decides the directory of every item segment of `segments`, in their
  // order, inside `download_dir` (created when missing): the segment as
  // it is where the destination accepts it; mapped by portable_name() on
  // Windows and wherever the file system refuses it (refuses_name); cut to
  // the file system's name limit; and distinct from the directories before
  // it and from the program's own names (distinct_name() with `names`,
  // is_own_top_name()). Each change has a warning line; the same list
  // gives the same names on every run. Segments that segment_refusal()
  // refuses get none; a segment listed twice keeps its first name.
  void decide(Log& log, const std::filesystem::path& download_dir,
              const std::vector<std::string>& segments, GivenNames& names);
  // The directory name decided for `segment`; null when none was.
  const std::string* name_of(const std::string& segment) const;

 private:
  std::map<std::string, std::string> names_;
};

// `download_dir` joined with the item directory of `segment`: the one
// `decided` holds for it, else item_directory_name(). The joined path is
// checked on this system's own rules: a name that has a root, a drive or
// more than one component, or is "." or "..", is refused with FileError, so
// the item directory always lies inside `download_dir`.
std::filesystem::path item_directory(const std::filesystem::path& download_dir,
                                     const std::string& segment,
                                     const ItemDirectories* decided = nullptr);

// True when the item segment of `dlurl` can name an item directory; else
// a warning line names the item (its key withheld), and the caller passes
// the item over. An address too short to have the segment is left to the
// address check.
bool item_segment_usable(const std::string& dlurl, Log& log);

}  // namespace hw
