// The fake storefront as a server process, for the demo and for tests that
// want it outside their own process:
//   fake_storefront --scenario FILE --certs DIR [--port P] [--http-port Q] [--log FILE]
//                   [--keep-alive SECONDS]
// A port left out (or 0) is picked by the system. Prints "ready P Q" (the
// two ports it listens on) once it accepts connections; serves until
// SIGTERM or SIGINT.
#include <signal.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <string>

#include "tests/fake_storefront/fake_storefront.h"

namespace {

int usage() {
  std::cerr << "usage: fake_storefront --scenario FILE --certs DIR [--port P] [--http-port Q]"
               " [--log FILE] [--keep-alive SECONDS]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> args;
  for (int i = 1; i < argc; i += 2) {
    std::string name = argv[i];
    if (i + 1 >= argc || name.rfind("--", 0) != 0) return usage();
    args[name.substr(2)] = argv[i + 1];
  }
  for (const char* required : {"scenario", "certs"}) {
    if (!args.count(required)) return usage();
  }
  for (const auto& [name, value] : args) {
    if (name != "scenario" && name != "certs" && name != "port" && name != "http-port" &&
        name != "log" && name != "keep-alive") {
      return usage();
    }
  }

  // Block the stop signals before any thread starts, so that only sigwait
  // below receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  try {
    std::filesystem::path scenario = args["scenario"];
    hw::fake::FakeStorefront server(hw::fake::read_scenario_file(scenario.string()),
                                    scenario.parent_path().string(), args["certs"],
                                    std::stoi(args.count("port") ? args["port"] : "0"),
                                    std::stoi(args.count("http-port") ? args["http-port"] : "0"));
    if (args.count("log")) server.set_log_file(args["log"]);
    if (args.count("keep-alive")) server.set_keep_alive_seconds(std::stoi(args["keep-alive"]));
    server.start();
    std::cout << "ready " << server.port() << " " << server.http_port() << std::endl;
    int sig = 0;
    sigwait(&stop_signals, &sig);
    server.stop();
  } catch (const std::exception& e) {
    std::cerr << "fake_storefront: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
