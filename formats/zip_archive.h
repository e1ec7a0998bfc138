// Unpacking a zip archive (minizip) into a directory, refusing entries that
// would land outside it and archives that unpack to more than a bound.
#pragma once

#include <cstdint>
#include <filesystem>

namespace hw {

struct UnzipLimits {
  uint64_t max_total_bytes = 512ull << 20;  // all entries together, unpacked
  uint64_t max_entries = 10000;
};

// Unpacks every entry of the zip file `archive` into the directory `into`
// (which must exist), creating the directories the names hold. Throws
// FormatError naming `archive` for a file that is no zip archive, a damaged
// entry (bad data or checksum), an entry whose name is absolute, holds a
// drive letter or a ".." component, or an archive that unpacks to more
// than `limits` allow (counted as the bytes come, whatever the archive
// claims); FileError when writing fails. On a throw, part of the archive
// may stand in `into`: unpack into a directory of its own and remove it
// then.
void unzip_into(const std::filesystem::path& archive, const std::filesystem::path& into,
                const UnzipLimits& limits = {});

}  // namespace hw
