#include "tests/e2e/browser_home.h"

#include <stdlib.h>

#include <filesystem>

#include "platform/errors.h"
#include "platform/subprocess.h"

namespace hw {
namespace {

void run(const std::vector<std::string>& argv) {
  Subprocess p({argv, {}});
  std::string output;
  int status = p.run_to_end([&](const OutputLine& line) { output += line.text + "\n"; });
  if (status != 0) {
    throw ProcessError(argv[0] + " " + argv[1] + " failed (" + std::to_string(status) +
                       "): " + output);
  }
}

}  // namespace

BrowserHome::BrowserHome(const std::string& ca_file) {
  char pattern[] = "/tmp/hwhome.XXXXXX";
  if (!mkdtemp(pattern)) throw ProcessError("cannot create a browser HOME");
  path_ = pattern;
  try {
    std::string db = path_ + "/.pki/nssdb";
    std::filesystem::create_directories(db);
    run({"certutil", "-N", "--empty-password", "-d", "sql:" + db});
    run({"certutil", "-A", "-n", "hoardwick test CA", "-t", "C,,", "-i", ca_file, "-d",
         "sql:" + db});
  } catch (...) {
    std::filesystem::remove_all(path_);
    throw;
  }
}

BrowserHome::~BrowserHome() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace hw
