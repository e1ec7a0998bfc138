// The command line. The backup itself takes no arguments, or those that
// change how it runs (`--list` with or without `--json`, `--quiet`);
// `--verify` checks the backup against its fingerprints; `--help` and
// `--version` answer a person who asks what the program is, and anything
// else is refused before a file is touched.
#pragma once

#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace hw {

// Every argument the program takes alone.
inline constexpr std::array<std::string_view, 3> kOptions = {"--verify", "--help", "--version"};

// The arguments of the backup, in any order and combination, except that
// `--json` goes only with `--list`.
inline constexpr std::array<std::string_view, 3> kRunOptions = {"--list", "--json", "--quiet"};

// How the backup runs: what the run options asked for.
struct RunChoices {
  bool list = false;   // say what a run would do, fetch nothing
  bool json = false;   // the list as JSON lines
  bool quiet = false;  // only warnings, errors, the summary and the closing lines
};

// The run options in `args`; meaningful when handle_arguments returned
// nothing for them.
RunChoices run_choices(const std::vector<std::string>& args);

// Handles `args` (the arguments after the program's name). Returns nothing
// when there are none, or only run options: the backup runs. Otherwise prints the usage
// (`--help`) or the name and version (`--version`) to `out` and returns 0,
// or, for anything else, one error line and a hint to `err` and returns 2.
// Touches no file.
// True when `args` is `--verify` alone: the verification runs instead of
// the backup.
bool verify_requested(const std::vector<std::string>& args);

// (--verify alone is the caller's; see verify_requested.)
std::optional<int> handle_arguments(const std::vector<std::string>& args, std::ostream& out,
                                    std::ostream& err);

}  // namespace hw
