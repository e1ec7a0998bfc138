// base64 on Windows, where OpenSSL is not linked: a strict decoder of its
// own that accepts and refuses what the POSIX build's OpenSSL decoding
// does (white space anywhere, padding only at the end and complete).
#include <array>

#include "core/errors.h"
#include "platform/base64.h"

namespace hw {
namespace {

constexpr int kSpace = -2;
constexpr int kPad = -3;
constexpr int kBad = -1;

constexpr std::array<int, 256> make_table() {
  std::array<int, 256> t{};
  for (auto& v : t) v = kBad;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
  for (char c : {' ', '\t', '\r', '\n'}) t[static_cast<unsigned char>(c)] = kSpace;
  t['='] = kPad;
  return t;
}

constexpr std::array<int, 256> kTable = make_table();

}  // namespace

std::string base64_decode(std::string_view text, std::string_view what) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  int group[4];
  int filled = 0;
  int pads = 0;
  bool ended = false;  // a padded group ended the data
  for (char ch : text) {
    int v = kTable[static_cast<unsigned char>(ch)];
    if (v == kSpace) continue;
    if (ended) throw FormatError(std::string(what) + " has data after its base64 padding");
    if (v == kBad) throw FormatError(std::string(what) + " is not valid base64");
    if (v == kPad) {
      // Only the last one or two places of a group may be padding.
      if (filled < 2) throw FormatError(std::string(what) + " is not valid base64");
      ++pads;
      v = 0;
    } else if (pads > 0) {
      throw FormatError(std::string(what) + " is not valid base64");
    }
    group[filled++] = v;
    if (filled < 4) continue;
    unsigned bits = static_cast<unsigned>(group[0] << 18 | group[1] << 12 | group[2] << 6 | group[3]);
    out += static_cast<char>(bits >> 16);
    if (pads < 2) out += static_cast<char>(bits >> 8 & 0xFF);
    if (pads < 1) out += static_cast<char>(bits & 0xFF);
    ended = pads > 0;
    filled = 0;
  }
  if (filled != 0) throw FormatError(std::string(what) + " is truncated base64");
  return out;
}

}  // namespace hw
