#include "dltool/file_names.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <string_view>
#include <utility>

#include "core/bounded_text.h"
#include "core/errors.h"
#include "dltool/old_copies.h"
#include "platform/entries.h"
#include "platform/files.h"
#include "platform/sha256.h"
#include "platform/text_decode.h"

namespace hw {

namespace {

bool is_device_name(std::string base) {
  // A device name stays one with any extension, and with blanks after it:
  // "con.txt" and "AUX .txt" are devices.
  base = base.substr(0, base.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  if (std::find(std::begin(kDevices), std::end(kDevices), base) != std::end(kDevices)) return true;
  if (!base.starts_with("COM") && !base.starts_with("LPT")) return false;
  const std::string digit = base.substr(3);
  // Windows counts the superscripts one to three (U+00B9, U+00B2, U+00B3)
  // as digits here.
  return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" ||
         digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

std::string ascii_fold(const std::string& name) {
  std::string out = name;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// `name` with `suffix` before its extension, or at its end for the
// program's own forms, its stem cut so that the whole fits `budget`.
std::string with_suffix(const std::string& name, const std::string& suffix, size_t budget) {
  size_t point = name.rfind('.');
  if (is_own_item_name(name) || point == std::string::npos || point == 0) point = name.size();
  const std::string extension = name.substr(point);
  const std::string tail = suffix + extension;
  if (tail.size() >= budget) return shorten_name(name.substr(0, point) + suffix, budget);
  return shorten_name(name.substr(0, point), budget - tail.size()) + tail;
}

// True when the listing of `dir` holds entries named exactly `a` and
// exactly `b`: a destination that tells the two names apart. (Asking for
// each by its name would not do: a case-insensitive one finds either under
// both, and not every file system says that both are one file.)
bool listed_side_by_side(const std::filesystem::path& dir, const std::string& a,
                         const std::string& b) {
  bool found_a = false, found_b = false;
  try {
    for (const DirectoryEntry& entry : list_directory(dir)) {
      const std::string name = path_utf8(entry.name);
      found_a = found_a || name == a;
      found_b = found_b || name == b;
    }
  } catch (const FileError&) {
    return false;
  }
  return found_a && found_b;
}

}  // namespace

bool is_own_item_name(const std::string& name) {
  const std::string f = ascii_fold(name);
  return f == "sha256sums" || f.starts_with("hoardwick-preview_") || f.ends_with(".incomplete") || f.ends_with(".incomplete.part") ||
         is_temporary_name(f) || old_copy_of(name).has_value();
}

std::string portable_name(const std::string& name) {
  // Bytes that are no UTF-8 (a Content-Disposition in ISO-8859-1) would
  // make no Windows path at all and are refused by other systems, so they
  // are read as the ISO-8859-1 they most likely are; its control
  // characters (0x80-0x9F) are replaced as the others are.
  const std::string decoded = decode_text(name, std::nullopt);
  const std::string text = decoded == name ? name : replace_controls(decoded);
  std::string out;
  for (char c : text) {
    const bool control = static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    out += control || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos ? '_' : c;
  }
  for (size_t i = out.size(); i > 0 && (out[i - 1] == '.' || out[i - 1] == ' '); --i) {
    out[i - 1] = '_';
  }
  return is_device_name(out) ? "_" + out : out;
}

std::string name_for_system(const std::string& name) {
  return system_maps_names() ? portable_name(name) : name;
}

std::string name_for_destination(Log& log, const std::filesystem::path& dir,
                                 const std::string& name) {
  if (!system_maps_names() && !refuses_name(dir, name)) return name;
  const std::string mapped = portable_name(name);
  if (mapped != name) {
    log.warning("Name " + name + " is not allowed by the file system; changed to " + mapped);
  }
  return mapped;
}

std::string name_in_directory(Log& log, const std::filesystem::path& dir,
                              const std::string& offered, GivenNames& given) {
  const std::string clean = replace_controls(offered);
  if (clean != offered) {
    log.warning("Name " + offered + " holds control characters; replaced by " + clean);
  }
  const std::string allowed = name_for_system(clean);
  if (allowed != clean) {
    log.warning("Name " + clean + " is not allowed by the file system; changed to " + allowed);
  }
  const size_t budget = name_budget(dir);
  std::string name = shorten_name(allowed, budget);
  if (name != allowed) {
    log.warning("Name " + allowed + " is too long for the file system; shortened to " + name);
  }
  // Shortened before the file system is asked, so that a long name is not
  // taken for one it refuses; a name it accepts stays as earlier runs gave it.
  if (!system_maps_names() && refuses_name(dir, name)) {
    const std::string mapped = shorten_name(portable_name(name), budget);
    log.warning("Name " + name + " is not allowed by the file system; changed to " + mapped);
    name = mapped;
  }
  const std::string distinct = distinct_name(dir, offered, name, budget, given);
  if (distinct != name) {
    log.warning("Name " + name + " is taken in " + path_utf8(dir) + "; kept as " + distinct);
  }
  return distinct;
}

std::string GivenNames::fold(const std::string& name) const {
  return fold_ ? fold_(name) : ascii_fold(name);
}

GivenNames::Claims& GivenNames::in(const std::filesystem::path& dir) {
  std::error_code ec;
  return by_directory_[path_utf8(std::filesystem::absolute(dir, ec).lexically_normal())];
}

std::string distinct_name(const std::filesystem::path& dir, const std::string& offered,
                          const std::string& name, size_t budget, GivenNames& names,
                          bool (*own)(const std::string&), bool look_on_disk) {
  namespace fs = std::filesystem;
  GivenNames::Claims& claims = names.in(dir);
  auto taken = [&](const std::string& candidate) {
    if (own(candidate)) return true;
    const fs::path here = dir / utf8_path(candidate);
    auto same = claims.find(names.fold(candidate));
    if (same != claims.end() && same->second.first != offered &&
        !listed_side_by_side(dir, candidate, same->second.second)) {
      return true;
    }
    if (!look_on_disk || !anything_at(here)) return false;
    for (const auto& [folded, claim] : claims) {
      // A fold of this file system's own that the one compared lacks.
      const fs::path there = dir / utf8_path(claim.second);
      if (claim.first != offered && anything_at(there) && same_entry(here, there)) return true;
    }
    return false;
  };
  std::string given = name;
  if (taken(given)) {
    Sha256 digest;
    digest.update(offered.data(), offered.size());
    const std::string hash = "~" + digest.hex_digest().substr(0, 8);
    given = with_suffix(name, hash, budget);
    for (int n = 2; taken(given); ++n) given = with_suffix(name, hash + "-" + std::to_string(n), budget);
  }
  claims[names.fold(given)] = {offered, given};
  return given;
}

std::string shorten_name(const std::string& name, size_t limit) {
  if (name.size() <= limit) return name;
  size_t point = name.rfind('.');
  std::string extension = point == std::string::npos || point == 0 ? "" : name.substr(point);
  if (extension.size() >= limit) extension.clear();  // no stem would be left beside it
  size_t keep = limit - extension.size();
  // Back to the first byte of a UTF-8 sequence (continuation bytes are 10xxxxxx).
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return name.substr(0, keep) + extension;
}

size_t name_budget(const std::filesystem::path& dir) {
  size_t limit = name_limit(dir);
  return limit > kSuffixRoom ? limit - kSuffixRoom : 1;
}

std::string offered_name(const std::string& url, const HeaderMap& headers) {
  std::string name;
  auto disposition = headers.get("Content-Disposition");
  size_t at = disposition ? disposition->rfind("filename=") : std::string::npos;
  if (at != std::string::npos) {
    name = disposition->substr(at + 9);
    const char* strip = "\"';";
    size_t b = name.find_first_not_of(strip);
    size_t e = name.find_last_not_of(strip);
    name = b == std::string::npos ? "" : name.substr(b, e - b + 1);
  } else {
    name = url.substr(url.rfind('/') + 1);
    name = name.substr(0, name.find('?'));
  }
  size_t sep = name.find_last_of("/\\");
  if (sep != std::string::npos) name = name.substr(sep + 1);
  return name;
}

bool names_a_file(const std::string& name) {
  // The system ends a name at NUL: "..\0x" would name the parent.
  return name.find_first_not_of(". ") != std::string::npos && name.find('\0') == std::string::npos;
}

}  // namespace hw
