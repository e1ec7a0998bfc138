// The values hoardwick must never print: the purchase key, the CSRF token
// and the cookies of the user's cookie file. They are masked where they
// enter a line, in the addresses and outside texts (a library's error text,
// a server's reply, page markup) that are placed into it; the program's own
// text is never searched. A value is masked only where it stands whole, as
// a field of an address or a word of a text, so a short key cannot eat into
// other words, and a cookie only as "name=value", the form in which a
// cookie travels: a cookie value is often an ordinary word ("purchases").
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hw {

inline constexpr std::string_view kMask = "********";

// `text` with the user name and password of every address in it
// ("scheme://user:password@host/...") replaced by kMask: the host and path
// stay, so a line still says which file it was. The one masking of
// credentials, applied to every line on its way out and to every address
// kept on disk.
std::string mask_credentials(std::string_view text);

// A secret held as data: it converts to no text type and has no stream
// operator, so it cannot be put into a line by mistake. The one place that
// sends it reads it with reveal().
class SecretValue {
 public:
  SecretValue() = default;
  explicit SecretValue(std::string value) : value_(std::move(value)) {}
  const std::string& reveal() const { return value_; }
  bool operator==(const SecretValue&) const = default;

 private:
  std::string value_;
};

class Secrets {
 public:
  // A value withheld wherever it stands whole: a path segment or query
  // value of an address, a word of an outside text, a whole attribute
  // value. Its percent-encoded form is withheld too. Empty values are
  // ignored.
  void withhold(const std::string& value);
  // A query parameter whose value is withheld in every address, whatever
  // it holds (the purchase key's "key").
  void withhold_parameter(const std::string& name);
  // A cookie: its value is withheld where it follows "name=", never alone.
  void withhold_cookie(const std::string& name, const SecretValue& value);

  // `url` as a line may show it: the value of every withheld parameter and
  // every field (path segment, query name or value, fragment) that equals
  // a withheld value replaced by kMask; nothing else changes.
  std::string address(std::string_view url) const;
  // A text from outside the program as a line may show it: withheld
  // parameters' values, withheld values that stand as whole words, and
  // cookie values behind their "name=" replaced by kMask.
  std::string text(std::string_view outside) const;

 private:
  std::string mask(std::string_view s, bool whole_address) const;

  std::vector<std::string> values_;  // longest first
  std::vector<std::string> parameters_;
  std::vector<std::pair<std::string, std::string>> cookies_;  // "name=", value
};

}  // namespace hw
