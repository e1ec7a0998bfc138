#include "core/secrets.h"

#include <gtest/gtest.h>

#include <string>

namespace hw {
namespace {

// A key of three letters, a token with characters that addresses encode,
// a cookie whose value is an ordinary word, and the key's parameter.
Secrets run_secrets() {
  Secrets s;
  s.withhold("k7Q");
  s.withhold("tok/en+=");
  s.withhold_parameter("key");
  s.withhold_cookie("tolvane_session", SecretValue("purchases"));
  return s;
}

TEST(Secrets, AddressesShowNoSecretField) {
  const Secrets s = run_secrets();
  struct Case {
    const char* url;
    const char* shown;
  } cases[] = {
      {"https://h/g/download/k7Q", "https://h/g/download/********"},
      {"https://h/g/file/1?source=game_download&key=k7Q",
       "https://h/g/file/1?source=game_download&key=********"},
      // The parameter is masked whatever it holds, up to the next field.
      {"https://h/x?key=anything:else&b=1#f", "https://h/x?key=********&b=1#f"},
      {"https://h/x?key=", "https://h/x?key="},
      {"https://h/x?monkey=k7", "https://h/x?monkey=k7"},
      // Percent-encoded, as a query carries it.
      {"https://h/x?t=tok%2Fen%2B%3D&u=1", "https://h/x?t=********&u=1"},
      {"https://h/x#k7Q", "https://h/x#********"},
      // Only whole fields: the key inside another word stays.
      {"https://h/k7Qgame/k7Q.zip?sig=ak7Q", "https://h/k7Qgame/k7Q.zip?sig=ak7Q"},
      {"https://h/purchases?x=purchases", "https://h/purchases?x=purchases"},
  };
  for (const Case& c : cases) EXPECT_EQ(s.address(c.url), c.shown) << c.url;
}

TEST(Secrets, OutsideTextsShowNoSecretWord) {
  const Secrets s = run_secrets();
  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {
      {"invalid download key k7Q.", "invalid download key ********."},
      {"{\"errors\":[\"bad token tok/en+=\"]}", "{\"errors\":[\"bad token ********\"]}"},
      {"/g/download/k7Q", "/g/download/********"},
      {"Redirect to https://h/x?key=abc: refused", "Redirect to https://h/x?key=********: refused"},
      {"Cookie: a=1; tolvane_session=purchases; b=2", "Cookie: a=1; tolvane_session=********; b=2"},
      // A cookie value is withheld only behind its name: alone it is a word.
      {"my claimed purchases: 3 purchases", "my claimed purchases: 3 purchases"},
      {"k7Qx xk7Q k7Q-1 k7Q.zip", "k7Qx xk7Q k7Q-1 k7Q.zip"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(s.text(c.text), c.shown) << c.text;
}

// A user name and password in an address: masked wherever the address
// stands, the host and path kept; an "@" in the path or query is no
// credential.
TEST(Secrets, CredentialsInAddressesAreMasked) {
  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {
      {"https://user:pa55@h:8443/f/x.zip", "https://********@h:8443/f/x.zip"},
      {"GET https://u:p@h/x?sig=1: reset; then http://a@b@h2",
       "GET https://********@h/x?sig=1: "
       "reset; then http://********@h2"},
      {"https://h/a@b/c?to=x@y", "https://h/a@b/c?to=x@y"},
      {"\"https://u:p@h\" and mailto:me@h", "\"https://********@h\" and mailto:me@h"},
      {"no address, a://", "no address, a://"},
  };
  for (const Case& c : cases) EXPECT_EQ(mask_credentials(c.text), c.shown) << c.text;
  // Through the run's masking too.
  EXPECT_EQ(run_secrets().address("https://u:k7Q@h/g/k7Q"), "https://********@h/g/********");
}

TEST(Secrets, EmptyValuesAreNoSecrets) {
  Secrets s;
  s.withhold("");
  s.withhold_cookie("a", SecretValue(""));
  EXPECT_EQ(s.text("a= and //"), "a= and //");
}

}  // namespace
}  // namespace hw
