// Reads settings files of 1, 2 and 10 MB through the real settings reader
// (the INI reader, then the warnings about the file) and prints the time
// of each. Three shapes, each a way a file grows large: many sections,
// many keys in [DEFAULT] (each one gets a warning), and one value of many
// continuation lines. Goal: 10 MB in under 1 s, time growing linearly with
// the size.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <sstream>
#include <string>

#include "app/settings.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const kSettingsHead =
    "[DEFAULT]\n"
    "download_directory = Downloads\n"
    "cookie_file = cookies-tolvane.txt\n"
    "create_pdf = ON\n"
    "create_png = ON\n"
    "download_videos = ON\n"
    "debug_logs = OFF\n";

std::string many_sections(size_t size) {
  std::string text = kSettingsHead;
  for (int s = 0; text.size() < size; ++s) {
    text += "[section" + std::to_string(s) + "]\n";
    for (int k = 0; k < 20; ++k) {
      text += "key" + std::to_string(k) + " = a value of some length, " + std::to_string(s) + "\n";
    }
  }
  return text;
}

std::string many_keys(size_t size) {
  std::string text = kSettingsHead;
  for (int k = 0; text.size() < size; ++k) {
    text += "unknown_key_" + std::to_string(k) + " = a value of some length\n";
  }
  return text;
}

std::string long_value(size_t size) {
  std::string text = std::string(kSettingsHead) + "notes = the first line\n";
  while (text.size() < size) text += "    one more continuation line of the value\n";
  return text;
}

// Wall time, and the CPU time of the process (what the reading costs when
// other work shares the machine).
struct Times {
  double wall, cpu;
};

Times read_seconds(const std::string& text, size_t& warnings) {
  auto start = Clock::now();
  std::clock_t cpu_start = std::clock();
  hw::Settings settings;
  std::istringstream in(text);
  settings.read(in, "hoardwick.ini");
  warnings = settings.warnings().size();
  return {std::chrono::duration<double>(Clock::now() - start).count(),
          static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC};
}

}  // namespace

int main() {
  struct Shape {
    const char* name;
    std::string (*make)(size_t);
  } shapes[] = {{"many sections", many_sections},
                {"many keys in [DEFAULT]", many_keys},
                {"one long value", long_value}};
  bool met = true;
  std::printf("%-24s %4s %8s %8s %10s %9s\n", "shape", "MB", "wall s", "CPU s", "CPU s/MB",
              "warnings");
  for (const Shape& shape : shapes) {
    for (size_t mb : {1, 2, 10}) {
      std::string text = shape.make(mb * 1000 * 1000);
      size_t warnings = 0;
      Times best{1e9, 1e9};
      for (int round = 0; round < 3; ++round) {
        Times t = read_seconds(text, warnings);
        best = {std::min(best.wall, t.wall), std::min(best.cpu, t.cpu)};
      }
      std::printf("%-24s %4zu %8.3f %8.3f %10.3f %9zu\n", shape.name, mb, best.wall, best.cpu,
                  best.cpu / mb, warnings);
      if (mb == 10 && best.cpu >= 1.0) met = false;
    }
  }
  std::printf("goal (10 MB under 1 s of CPU): %s\n", met ? "met" : "MISSED");
  return met ? 0 : 1;
}
