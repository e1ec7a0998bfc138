#include "core/secrets.h"

#include <algorithm>
#include <utility>

#include "core/url.h"

namespace hw {
namespace {

using Span = std::pair<size_t, size_t>;  // [begin, end)

// Characters that end a word: blanks, controls and the punctuation that
// separates the parts of addresses, markup and sentences.
bool separates(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u == 0x7f) return true;
  return std::string_view("/?&=#:;,\"'<>()[]{}|\\@`").find(c) != std::string_view::npos;
}

// True when s[at, end) touches no other word: a separator or the text's
// edge on either side. Points right behind it (the end of a sentence)
// separate too when a separator or the end follows them.
bool stands_whole(std::string_view s, size_t at, size_t end) {
  if (at > 0 && !separates(s[at - 1])) return false;
  size_t k = end;
  while (k < s.size() && s[k] == '.') ++k;
  return k == s.size() || separates(s[k]);
}

void add_whole(std::string_view s, std::string_view what, size_t skip, std::vector<Span>& spans) {
  if (what.empty()) return;
  for (size_t at = s.find(what); at != std::string_view::npos; at = s.find(what, at + 1)) {
    if (stands_whole(s, at, at + what.size())) spans.emplace_back(at + skip, at + what.size());
  }
}

// The value of every "?name=" or "&name=". In a whole address it runs to
// the next "&" or "#"; in an outside text also to a blank or a quote, and
// not over punctuation that ends a sentence.
void add_parameter(std::string_view s, const std::string& name, bool whole_address,
                   std::vector<Span>& spans) {
  const std::string pattern = name + "=";
  for (size_t at = s.find(pattern); at != std::string_view::npos; at = s.find(pattern, at + 1)) {
    if (at == 0 || (s[at - 1] != '?' && s[at - 1] != '&')) continue;
    size_t begin = at + pattern.size(), end = begin;
    const std::string_view stops = whole_address ? "&#" : "&#\"'<>";
    while (end < s.size() && stops.find(s[end]) == std::string_view::npos &&
           (whole_address || static_cast<unsigned char>(s[end]) > 0x20)) {
      ++end;
    }
    if (!whole_address) {
      while (end > begin && std::string_view(".,;:)!").find(s[end - 1]) != std::string_view::npos) {
        --end;
      }
    }
    if (end > begin) spans.emplace_back(begin, end);
  }
}

}  // namespace

std::string mask_credentials(std::string_view text) {
  std::string out;
  size_t done = 0;
  for (size_t at = text.find("://"); at != std::string_view::npos; at = text.find("://", at + 1)) {
    const size_t begin = at + 3;
    if (begin < done) continue;
    // The authority runs to the path, query or fragment, or to whatever
    // cannot stand in an address.
    size_t end = begin;
    while (end < text.size() &&
           std::string_view("/?#\\\"'<>`").find(text[end]) == std::string_view::npos &&
           static_cast<unsigned char>(text[end]) > 0x20) {
      ++end;
    }
    const size_t userinfo_end = text.substr(begin, end - begin).rfind('@');
    if (userinfo_end == std::string_view::npos) continue;
    out.append(text.substr(done, begin - done));
    out += kMask;
    done = begin + userinfo_end;
  }
  if (done == 0) return std::string(text);
  out.append(text.substr(done));
  return out;
}

void Secrets::withhold(const std::string& value) {
  if (value.empty()) return;
  for (const std::string& v : {value, url_encode(value)}) {
    if (std::find(values_.begin(), values_.end(), v) == values_.end()) values_.push_back(v);
  }
  std::sort(values_.begin(), values_.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

void Secrets::withhold_parameter(const std::string& name) {
  if (std::find(parameters_.begin(), parameters_.end(), name) == parameters_.end()) {
    parameters_.push_back(name);
  }
}

void Secrets::withhold_cookie(const std::string& name, const SecretValue& value) {
  if (value.reveal().empty()) return;
  cookies_.emplace_back(name + "=", value.reveal());
}

std::string Secrets::mask(std::string_view text, bool whole_address) const {
  const std::string credentials_masked = mask_credentials(text);
  const std::string_view s = credentials_masked;
  std::vector<Span> spans;
  for (const std::string& p : parameters_) add_parameter(s, p, whole_address, spans);
  for (const auto& [name, value] : cookies_) add_whole(s, name + value, name.size(), spans);
  for (const std::string& v : values_) add_whole(s, v, 0, spans);
  if (spans.empty()) return std::string(s);
  std::sort(spans.begin(), spans.end());
  std::string out;
  size_t done = 0;
  for (size_t i = 0; i < spans.size();) {
    size_t begin = spans[i].first, end = spans[i].second;
    for (++i; i < spans.size() && spans[i].first < end; ++i) end = std::max(end, spans[i].second);
    if (begin < done) begin = done;
    out.append(s.substr(done, begin - done));
    out += kMask;
    done = end;
  }
  out.append(s.substr(done));
  return out;
}

std::string Secrets::address(std::string_view url) const { return mask(url, true); }

std::string Secrets::text(std::string_view outside) const { return mask(outside, false); }

}  // namespace hw
