// The ports as the process that started us reserved them (ports_reserved.cc
// or a script that started the fake storefront): HOARDWICK_TEST_PORT and
// HOARDWICK_TEST_HTTP_PORT. Only test builds link this; the production
// hoardwick reads no environment variable.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/fake_storefront/ports.h"

namespace hw::test {
namespace {

int port_from(const char* variable) {
  const char* text = std::getenv(variable);
  char* end = nullptr;
  long port = text ? std::strtol(text, &end, 10) : 0;
  if (!text || *text == '\0' || *end != '\0' || port < 1 || port > 65535) {
    std::fprintf(stderr, "set %s to the fake storefront's port (a number, 1 to 65535)\n",
                 variable);
    std::exit(2);
  }
  return static_cast<int>(port);
}

}  // namespace

int fake_port() {
  static const int port = port_from(kPortVariable);
  return port;
}

int fake_http_port() {
  static const int port = port_from(kHttpPortVariable);
  return port;
}

}  // namespace hw::test
