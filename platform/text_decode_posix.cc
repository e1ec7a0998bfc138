// Charset conversion on POSIX: iconv.
#include "platform/text_decode.h"

#include <iconv.h>

#include <cerrno>

namespace hw {

std::optional<std::string> convert_to_utf8(const std::string& body, const std::string& charset) {
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  // iconv() takes a pointer to non-const input, so it works on a copy.
  std::string in = body;
  char* inp = in.data();
  size_t inleft = in.size();
  char buf[4096];
  while (inleft > 0) {
    char* outp = buf;
    size_t outleft = sizeof buf;
    // iconv() moves `inp` and `outp` on and lowers the counts, so after E2BIG (`buf` is full) the
    // next pass simply continues with an emptied buffer.
    size_t rc = iconv(cd, &inp, &inleft, &outp, &outleft);
    out.append(buf, static_cast<size_t>(outp - buf));
    if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
      // EILSEQ or EINVAL: one bad byte.
      out += "\xEF\xBF\xBD";
      ++inp;
      --inleft;
      // Null arguments put the converter back into its initial shift state, so the bytes after the
      // bad one are decoded afresh.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace hw
