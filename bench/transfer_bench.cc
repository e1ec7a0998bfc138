// One call of download_a_file, timed: the address and the destination
// directory come from the command line, the progress line goes to standard
// output (redirect it to a file), and the figures go to the error stream as
// "name value" lines: seconds, bytes, received (body bytes read from the
// network), maxrss_kib (peak resident memory of this process), cpu_seconds
// (user and system time of this process), result,
// sha256 (the fingerprint taken as the body arrived). Built twice: with the
// program's SHA-256 and, as transfer_bench_nohash, with a digest that does
// nothing (null_sha256.cc), so that the cost of fingerprinting shows.
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>

#include "config/storefront.h"
#include "console/log.h"
#include "dltool/transfer.h"
#include "platform/clock.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: transfer_bench URL DIRECTORY CA_BUNDLE\n";
    return 2;
  }
  std::ios::sync_with_stdio(true);
  hw::Log log(std::cout, std::cerr, hw::system_clock());
  hw::TransferCounter counter;
  hw::HttpSession session(hw::HttpOptions{.ca_bundle = argv[3], .counter = &counter});
  auto start = std::chrono::steady_clock::now();
  bool result = false;
  hw::ReceivedFile received;
  try {
    result = hw::download_a_file(log, argv[1], argv[2], &session, nullptr, true, true, false,
                                 {.received = &received,
                                  .stream_first_hosts = {hw::storefront::kMirrorHostPrefix,
                                                         hw::storefront::kObjectStoreHost}});
  } catch (const std::exception& e) {
    std::cerr << "error " << hw::describe(e) << "\n";
    return 1;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  uintmax_t bytes = 0;
  for (const auto& e : std::filesystem::directory_iterator(argv[2])) bytes += e.file_size();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::cerr << "seconds " << seconds << "\nbytes " << bytes << "\nreceived "
            << counter.streamed_body_bytes << "\nmaxrss_kib " << usage.ru_maxrss << "\ncpu_seconds "
            << usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                   (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6
            << "\nresult " << result << "\nsha256 " << received.sha256 << "\n";
  return result ? 0 : 1;
}
