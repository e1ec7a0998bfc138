// The entry of the test build of hoardwick (hoardwick-fakestore): the
// program's own, and a report of what the run fetched, for bench/rerun:
// with HOARDWICK_TEST_COUNTERS set to a path, "streamed_body_bytes N" is
// written there when the process exits.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "app/arguments.h"
#include "app/entry.h"
#include "app/verify.h"
#include "net/http_session.h"

namespace {

// What the run's sessions stream; read when the process exits.
hw::TransferCounter received;

void write_counters() {
  const char* path = std::getenv("HOARDWICK_TEST_COUNTERS");
  if (!path) return;
  if (std::FILE* f = std::fopen(path, "w")) {
    std::fprintf(f, "streamed_body_bytes %llu\n",
                 static_cast<unsigned long long>(received.streamed_body_bytes));
    std::fclose(f);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::atexit(write_counters);
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (hw::verify_requested(args)) return hw::verify_entry();
  if (auto status = hw::handle_arguments(args, std::cout, std::cerr)) return *status;
  return hw::entry(received, hw::run_choices(args));
}
