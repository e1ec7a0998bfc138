// The fingerprint another implementation gives a file: what every
// fingerprint of the program must equal. On Linux the system's own tool
// (sha256sum); on Windows, where a Linux program gives no output under
// wine, the older CryptoAPI (advapi32, its own provider), not the bcrypt
// that the program uses.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#ifdef _WIN32
#include <windows.h>
#include <wincrypt.h>

#include <fstream>
#include <vector>
#endif

namespace hw {

#ifndef _WIN32
// The first field of `sha256sum FILE` (without the backslash that marks an
// escaped name); "" when the tool fails.
inline std::string sha256sum(const std::filesystem::path& file) {
  std::string quoted = "'";
  for (char c : file.string()) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  std::FILE* p = popen(("sha256sum -- " + quoted).c_str(), "r");
  if (!p) return "";
  char buf[80] = {};
  size_t n = std::fread(buf, 1, 65, p);
  pclose(p);
  const size_t at = n > 0 && buf[0] == '\\' ? 1 : 0;
  return n >= at + 64 ? std::string(buf + at, 64) : "";
}
#else
// The SHA-256 of the file's bytes as hex; "" when it cannot be read.
inline std::string sha256sum(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return "";
  HCRYPTPROV provider = 0;
  HCRYPTHASH hash = 0;
  if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) {
    return "";
  }
  std::string hex;
  if (CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash)) {
    std::vector<char> block(1 << 16);
    bool ok = true;
    while (ok && in) {
      in.read(block.data(), static_cast<std::streamsize>(block.size()));
      const DWORD n = static_cast<DWORD>(in.gcount());
      ok = n == 0 || CryptHashData(hash, reinterpret_cast<BYTE*>(block.data()), n, 0);
    }
    BYTE digest[32];
    DWORD size = sizeof digest;
    if (ok && !in.bad() && CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0) && size == 32) {
      for (BYTE b : digest) {
        hex += "0123456789abcdef"[b >> 4];
        hex += "0123456789abcdef"[b & 15];
      }
    }
    CryptDestroyHash(hash);
  }
  CryptReleaseContext(provider, 0);
  return hex;
}
#endif

}  // namespace hw
