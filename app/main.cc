/*
 * Tries the command line in order: a verify request, then arguments that settle the exit status by
 * themselves, and only then a run.
 */
#include <iostream>
#include <string>
#include <vector>

#include "app/arguments.h"
#include "app/entry.h"
#include "app/verify.h"
#include "net/http_session.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (hw::verify_requested(args)) return hw::verify_entry();
  if (auto status = hw::handle_arguments(args, std::cout, std::cerr)) return *status;
  hw::TransferCounter received;
  return hw::entry(received, hw::run_choices(args));
}
