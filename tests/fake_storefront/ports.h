// The fake storefront's two ports as this test process knows them. They are
// chosen at run time, so that test runs of two checkouts on one machine, and
// tests running side by side, never meet each other's servers.
//
// Two implementations: ports_reserved.cc (test binaries that start the
// fake storefront themselves: the ports are reserved on first use and
// handed to child processes through the environment) and
// ports_from_environment.cc (the test build of hoardwick and the benchmark,
// which are told the ports by whoever started them).
#pragma once

namespace hw::test {

// Name of the environment variables that carry the ports to child processes.
inline constexpr const char* kPortVariable = "HOARDWICK_TEST_PORT";
inline constexpr const char* kHttpPortVariable = "HOARDWICK_TEST_HTTP_PORT";

// The TLS port (storefront, CDN, object storage, mirror hosts) and the plain
// http port (videos). Never fail: a process that cannot learn its ports ends
// with a message on the error stream.
int fake_port();
int fake_http_port();

}  // namespace hw::test

// The spellings the tests use.
#ifndef HW_FAKE_PORT
#define HW_FAKE_PORT (::hw::test::fake_port())
#endif
#ifndef HW_FAKE_HTTP_PORT
#define HW_FAKE_HTTP_PORT (::hw::test::fake_http_port())
#endif
