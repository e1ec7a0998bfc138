#include "platform/files.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "core/bounded_text.h"
#include "core/errors.h"
#include "platform/text_decode.h"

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

void make_directories(const std::filesystem::path& dir) {
  // Every directory from `dir` up to the first one that exists is new.
  std::vector<std::filesystem::path> missing;
  std::error_code ec;
  for (std::filesystem::path p = dir;
       !p.empty() && p != p.parent_path() &&
       !std::filesystem::exists(std::filesystem::symlink_status(p, ec));
       p = p.parent_path()) {
    missing.push_back(p);
  }
  std::filesystem::create_directories(dir, ec);
  if (ec) throw FileError("cannot create directory " + path_utf8(dir) + ": " + ec.message());
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) sync_directory(directory_of(*it));
}

std::string windows_file_name(const std::string& name) {
  // Windows names are UTF-16: bytes that are no UTF-8 (a Content-Disposition
  // in ISO-8859-1) would make no path at all, so they are read as the
  // ISO-8859-1 they most likely are; its control characters (0x80-0x9F)
  // are replaced as the others are.
  const std::string decoded = decode_text(name, std::nullopt);
  const std::string text = decoded == name ? name : replace_controls(decoded);
  std::string out;
  for (char c : text) {
    const bool control = static_cast<unsigned char>(c) < 0x20;
    out += control || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos ? '_' : c;
  }
  for (size_t i = out.size(); i > 0 && (out[i - 1] == '.' || out[i - 1] == ' '); --i) {
    out[i - 1] = '_';
  }
  // A device name stays one with any extension: "con.txt" is the console.
  std::string base = out.substr(0, out.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL"};
  bool device = std::find(std::begin(kDevices), std::end(kDevices), base) != std::end(kDevices);
  device = device || (base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) &&
                      base[3] >= '1' && base[3] <= '9');
  return device ? "_" + out : out;
}

std::filesystem::path directory_of(const std::filesystem::path& path) {
  std::filesystem::path dir = path.parent_path();
  return dir.empty() ? std::filesystem::path(".") : dir;
}

}  // namespace hw
