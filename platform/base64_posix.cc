/*
 * Decodes base64 text into bytes by feeding OpenSSL's streaming decoder slices of the input and
 * gathering the bytes in one string. Invalid characters, data after the padding and an unfinished
 * last group each end in a FormatError that carries the caller's label.
 */
#include <openssl/evp.h>

#include <memory>

#include "core/errors.h"
#include "platform/base64.h"

namespace hw {

std::string base64_decode(std::string_view text, std::string_view what) {
  // EVP_DecodeUpdate/Final rather than EVP_DecodeBlock: the block form
  // counts padding as data bytes and accepts truncated input.
  std::unique_ptr<EVP_ENCODE_CTX, decltype(&EVP_ENCODE_CTX_free)> ctx(EVP_ENCODE_CTX_new(),
                                                                      EVP_ENCODE_CTX_free);
  if (!ctx) throw FormatError("cannot decode " + std::string(what) + ": out of memory");
  EVP_DecodeInit(ctx.get());
  std::string out;
  // Four characters make three bytes, and the extra three cover an incomplete group: 10 characters
  // give 10 / 4 * 3 + 3 = 9 bytes.
  out.resize(text.size() / 4 * 3 + 3);
  size_t done = 0;
  size_t pos = 0;
  constexpr size_t kStep = 1 << 20;  // EVP lengths are int
  while (pos < text.size()) {
    int in_len = static_cast<int>(std::min(kStep, text.size() - pos));
    int got = 0;
    int rc = EVP_DecodeUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data() + done), &got,
                              reinterpret_cast<const unsigned char*>(text.data() + pos), in_len);
    if (rc < 0) throw FormatError(std::string(what) + " is not valid base64");
    done += static_cast<size_t>(got);
    // Advanced before the check of rc, so that the search for trailing data starts after the slice
    // just decoded.
    pos += static_cast<size_t>(in_len);
    if (rc == 0) {
      // Padding ended the data: only white space may follow.
      if (text.find_first_not_of(" \t\r\n", pos) != std::string_view::npos) {
        throw FormatError(std::string(what) + " has data after its base64 padding");
      }
      break;
    }
  }
  int got = 0;
  if (EVP_DecodeFinal(ctx.get(), reinterpret_cast<unsigned char*>(out.data() + done), &got) < 0) {
    throw FormatError(std::string(what) + " is truncated base64");
  }
  done += static_cast<size_t>(got);
  // Cuts off the part of the estimate that was not filled.
  out.resize(done);
  return out;
}

}  // namespace hw
