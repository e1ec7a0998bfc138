// Ports reserved for the life of the test process: a socket bound (not
// listening) to 127.0.0.1 on a port the system picked, with SO_REUSEPORT,
// is kept open. The system then hands that port to no other bind() or
// outgoing connection, while the fake storefront (cpp-httplib also sets
// SO_REUSEPORT) can still bind it, again after a restart. The ports go into
// this process's environment, so the test build of hoardwick started by a
// test learns them (ports_from_environment.cc).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/fake_storefront/ports.h"

namespace hw::test {
namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "cannot reserve a port for the fake storefront: %s: %s\n", what,
               std::strerror(errno));
  std::exit(1);
}

// Binds a new socket to `address` (IPv4 or IPv6 loopback) and `port` (0:
// the system picks one); returns the port, or 0 when that cannot be done.
// The socket stays open for the life of the process.
int hold(int family, int port) {
  int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
  sockaddr_storage storage{};
  socklen_t size;
  if (family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<uint16_t>(port));
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    size = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<uint16_t>(port));
    a->sin6_addr = in6addr_loopback;
    size = sizeof *a;
  }
  auto* addr = reinterpret_cast<sockaddr*>(&storage);
  if (bind(fd, addr, size) != 0 || getsockname(fd, addr, &size) != 0) {
    close(fd);
    return 0;
  }
  return ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                 : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
}

int reserve(const char* variable, bool with_ipv6) {
  int port = hold(AF_INET, 0);
  if (port == 0) fail("bind 127.0.0.1");
  // The storefront serves ::1 too when it can (browsers may try it first).
  if (with_ipv6) hold(AF_INET6, port);
  if (setenv(variable, std::to_string(port).c_str(), 1) != 0) fail("setenv");
  return port;
}

struct Reserved {
  int port = reserve(kPortVariable, true);
  int http_port = reserve(kHttpPortVariable, false);
};

const Reserved& reserved() {
  static const Reserved ports;
  return ports;
}

// Reserve before main(), while the process has one thread: setenv() is
// not safe once other threads read the environment.
[[maybe_unused]] const int kReservedEarly = reserved().port;

}  // namespace

int fake_port() { return reserved().port; }
int fake_http_port() { return reserved().http_port; }

}  // namespace hw::test
