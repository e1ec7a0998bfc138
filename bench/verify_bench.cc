// Makes a synthetic library for bench/verify: DIRECTORY/Downloads with 8
// items whose files add up to SIZE_MIB, and its library data with every
// file fingerprinted, as a run leaves them.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/library_record.h"
#include "platform/clock.h"

// Fills 32 files with pseudorandom bytes, then has write_library build the data for the finished
// tree, so the files must be on disk first. SIZE_MIB is split evenly: 40 gives files of 1.25 MiB,
// each written as one full 1 MiB block and a last write cut to 0.25 MiB. A size that is not a
// number reads as 0 and leaves empty files. The generator starts from a fixed seed and its state
// runs on from file to file, so a rerun with the same size writes the same bytes, while the files
// differ from each other.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: verify_bench DIRECTORY SIZE_MIB\n";
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path dl = fs::path(argv[1]) / "Downloads";
  const uint64_t total = std::strtoull(argv[2], nullptr, 10) << 20;
  const int items = 8, files_per_item = 4;
  const uint64_t file_size = total / (items * files_per_item);
  std::vector<char> block(1 << 20);
  uint64_t state = 42;
  std::vector<hw::Item> gamelist;
  for (int i = 0; i < items; ++i) {
    const std::string name = "item-" + std::to_string(i + 1);
    fs::create_directories(dl / name);
    gamelist.push_back({name, "https://store.example/" + name + "/download/k"});
    for (int f = 0; f < files_per_item; ++f) {
      std::ofstream out(dl / name / ("file-" + std::to_string(f + 1) + ".bin"), std::ios::binary);
      for (uint64_t done = 0; done < file_size; done += block.size()) {
        for (char& c : block) {
          state = state * 6364136223846793005ULL + 1442695040888963407ULL;
          c = static_cast<char>(state >> 56);
        }
        out.write(block.data(), static_cast<std::streamsize>(std::min<uint64_t>(block.size(), file_size - done)));
      }
    }
  }
  std::ostringstream lines;
  hw::Log log(lines, std::cerr, hw::system_clock());
  hw::RunRecord record(log, hw::system_clock());
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  hw::write_library(dl.string(), gamelist, record, log, now, UINT64_MAX);
  return 0;
}
