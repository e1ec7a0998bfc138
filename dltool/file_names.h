// The names the transfer gives files and item directories: the name a
// server offers, whether it can name a file at all, the one mapping to a
// name that every destination accepts, a name cut to what the file system
// allows once the transfer's own suffixes are added, and distinct names for
// files that would otherwise share one.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "console/log.h"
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
// directory; false for "", for a name of only points and blanks ("." and
// ".." among them, which every system takes for a directory or trims to
// nothing) and for a name holding NUL.
bool names_a_file(const std::string& name);

// `name` mapped to a name that every destination accepts (NTFS, exFAT,
// FAT, APFS, ext4): a name that is not UTF-8 is read as ISO-8859-1; each of
// <>:"/\\|?* and each control character becomes "_"; a reserved device
// name (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-COM9, LPT0-LPT9, COM and
// LPT with a superscript digit, in any case, alone or before a point or
// blanks) gets "_" in front; trailing points and spaces become "_". A name
// that needs none of this is returned as it is.
std::string portable_name(const std::string& name);

// `name` as this system's file names must hold it: portable_name() where
// every name is mapped (Windows), else `name` itself.
std::string name_for_system(const std::string& name);

// `name` as it may stand in the existing directory `dir`: mapped by
// portable_name() on Windows, and elsewhere when the file system of `dir`
// refuses it (an exFAT disk refuses ":"), each with a warning line. Used
// for item directories; file names go through name_in_directory().
std::string name_for_destination(Log& log, const std::filesystem::path& dir,
                                 const std::string& name);

// The name under which the upload the server offers as `offered` is kept
// in the existing directory `dir`: control characters replaced, mapped as
// name_for_destination() does, shortened to name_budget(dir), and made
// distinct (distinct_name()), each change with a warning line.
// `given` holds the names given so far in the run.
class GivenNames;
std::string name_in_directory(Log& log, const std::filesystem::path& dir,
                              const std::string& offered, GivenNames& given);

// True for the names the program writes into an item directory beside the
// files: SHA256SUMS, partial files (".incomplete") and their records
// (".incomplete.part"), old copies (old_copy_of) and temporary files
// (is_temporary_name); letters compared in either case.
bool is_own_item_name(const std::string& name);

// `name` (for the upload offered as `offered`) made distinct within `dir`
// for this run. Names are compared as GivenNames::fold() gives them, as
// case-insensitive destinations do, and (`look_on_disk`) a name whose file
// on disk is the same file as one already given counts as equal too. The
// first upload of a run keeps its name; a later one whose name equals an
// earlier upload's (another offered name), or one that `own` says the
// program keeps for itself, gets "~" and 8 hex digits of the offered
// name's SHA-256 before its extension (at its end for the program's
// forms), shortened to fit `budget`: the same upload gets the same name on
// every run. Two files that already stand side by side under names equal
// but for case keep them. The names given in `given` are this run's; the
// name returned is added.
std::string distinct_name(const std::filesystem::path& dir, const std::string& offered,
                          const std::string& name, size_t budget, GivenNames& given,
                          bool (*own)(const std::string&) = is_own_item_name,
                          bool look_on_disk = true);

// The names distinct_name() gave in one run, per directory. The run owns
// one and hands it to every transfer; a new one starts as a new run does.
class GivenNames {
 public:
  // The form under which two names count as one: names equal so are kept
  // apart. Empty: ASCII letters folded to lower case.
  using Fold = std::function<std::string(const std::string&)>;
  explicit GivenNames(Fold fold = {}) : fold_(std::move(fold)) {}

  // Folded name -> (offered name, name given).
  using Claims = std::map<std::string, std::pair<std::string, std::string>>;
  // The claims in the directory `dir` (its absolute form names it).
  Claims& in(const std::filesystem::path& dir);
  // `name` in the form compared.
  std::string fold(const std::string& name) const;

 private:
  Fold fold_;
  std::map<std::string, Claims> by_directory_;
};

}  // namespace hw
