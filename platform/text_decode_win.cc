// Charset conversion on Windows: the system's code pages
// (MultiByteToWideChar), reached through a table of the charset names that
// web servers declare.
#include "platform/text_decode.h"

#include <windows.h>

#include <cctype>
#include <cstring>
#include <utility>

#include "platform/wide_text.h"

namespace hw {
namespace {

// Code page of a charset name (any case); 0 when the table does not know
// it.
unsigned code_page_of(std::string charset) {
  for (char& c : charset) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const std::pair<const char*, unsigned> kNames[] = {
      {"utf-8", 65001},        {"utf8", 65001},         {"us-ascii", 20127},
      {"ascii", 20127},        {"iso-8859-1", 28591},   {"latin1", 28591},
      {"iso8859-1", 28591},    {"iso-8859-2", 28592},   {"iso-8859-3", 28593},
      {"iso-8859-4", 28594},   {"iso-8859-5", 28595},   {"iso-8859-6", 28596},
      {"iso-8859-7", 28597},   {"iso-8859-8", 28598},   {"iso-8859-9", 28599},
      {"iso-8859-13", 28603},  {"iso-8859-15", 28605},  {"windows-1250", 1250},
      {"windows-1251", 1251},  {"windows-1252", 1252},  {"windows-1253", 1253},
      {"windows-1254", 1254},  {"windows-1255", 1255},  {"windows-1256", 1256},
      {"windows-1257", 1257},  {"windows-1258", 1258},  {"cp1252", 1252},
      {"cp1251", 1251},        {"koi8-r", 20866},       {"koi8-u", 21866},
      {"shift_jis", 932},      {"shift-jis", 932},      {"sjis", 932},
      {"x-sjis", 932},         {"windows-31j", 932},    {"euc-jp", 20932},
      {"iso-2022-jp", 50220},  {"gb2312", 936},         {"gbk", 936},
      {"gb18030", 54936},      {"big5", 950},           {"euc-kr", 949},
      {"ks_c_5601-1987", 949}, {"macintosh", 10000},    {"ibm437", 437},
  };
  for (const auto& [name, page] : kNames) {
    if (charset == name) return page;
  }
  return 0;
}

// `n` bytes at `p` as UTF-16 if they are valid in `page`.
bool decode(unsigned page, const char* p, int n, std::wstring& out) {
  int got = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, p, n, nullptr, 0);
  if (got <= 0) return false;
  size_t at = out.size();
  out.resize(at + static_cast<size_t>(got));
  MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, p, n, out.data() + at, got);
  return true;
}

}  // namespace

std::optional<std::string> convert_to_utf8(const std::string& body, const std::string& charset) {
  unsigned page = code_page_of(charset);
  if (page == 0 || !IsValidCodePage(page)) return std::nullopt;
  std::wstring wide;
  if (body.empty() || decode(page, body.data(), static_cast<int>(body.size()), wide)) {
    return narrow(wide);
  }
  // Somewhere a sequence is invalid: take the shortest valid sequence at
  // each place, U+FFFD for one byte where none is.
  for (size_t i = 0; i < body.size();) {
    size_t len = 1;
    while (len <= 4 && i + len <= body.size() &&
           !decode(page, body.data() + i, static_cast<int>(len), wide)) {
      ++len;
    }
    if (len > 4 || i + len > body.size()) {
      wide += L'\xFFFD';
      len = 1;
    }
    i += len;
  }
  return narrow(wide);
}

}  // namespace hw
