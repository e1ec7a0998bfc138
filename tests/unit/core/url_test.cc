// Addresses as text.
#include "core/url.h"

#include <gtest/gtest.h>

#include <utility>

namespace hw {
namespace {

// Signed download addresses are credentials: every http(s) address in a
// text loses its query and fragment, wherever it stands.
TEST(Url, AddressesLoseTheirQueries) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://cdn.example/f/big.bin?sig=abc", "https://cdn.example/f/big.bin"},
      {"NetworkError: GET https://cdn.example/big.bin?sig=abc&exp=1: connection reset",
       "NetworkError: GET https://cdn.example/big.bin: connection reset"},
      {"url: https://h/a?sig=1, filename: x (HEAD http://h/b#frag)",
       "url: https://h/a, filename: x (HEAD http://h/b)"},
      {"two \"https://a/x?k=1\" and <https://b/y?k=2>.", "two \"https://a/x\" and <https://b/y>."},
      {"no address?sig=1 here", "no address?sig=1 here"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_address_queries(in), out) << in;
}

}  // namespace
}  // namespace hw
