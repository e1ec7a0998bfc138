/*
 * Sorts the command line into three outcomes: run the backup, answer at once, or refuse. The
 * decision rests on exact, case-sensitive matches against two tables, kRunOptions for arguments
 * that combine freely and kOptions for those that stand alone. handle_arguments gives no value
 * when the backup should run, and run_choices then turns the same list into flags. A list holding
 * just --verify has to be picked out with verify_requested before handle_arguments sees it,
 * because the refusal path there counts on a second argument.
 */
#include "app/arguments.h"

#include <algorithm>

#include "app/settings.h"

namespace hw {
namespace {

// One string literal joined from adjacent pieces. Nothing ties it to the option tables or to the
// settings' defaults, so a change to either has to be made here by hand as well. The status 2 it
// promises for wrong arguments is what handle_arguments returns.
const char* const kUsage =
    "Usage: hoardwick [--verify | --help | --version]\n"
    "       hoardwick [--list [--json]] [--quiet]\n"
    "\n"
    "Backs up the games you bought on an online game storefront. Started without\n"
    "arguments in a directory of your choice, it signs in with the cookies you\n"
    "exported from your browser, downloads every file of every purchase into a\n"
    "directory of its own, and archives each item's public page: a full-page PNG\n"
    "screenshot, a PDF print and the embedded videos. It asks nothing while it runs.\n"
    "\n"
    "Files in the working directory (the names are the defaults of the settings):\n"
    "  hoardwick.ini                  settings, written with defaults on first start\n"
    "  cookies-tolvane.txt            your browser's cookies (Netscape format)\n"
    "  Downloads/                     the backup, one directory per item\n"
    "  Downloads/hoardwick-library.html\n"
    "                                 the library page: each item's files, pages and\n"
    "                                 videos, and what needs your attention (the same\n"
    "                                 as data: Downloads/hoardwick-library.json)\n"
    "  Downloads/hoardwick-track.txt  resume marker: where a stopped run goes on\n"
    "  Downloads/ITEM/SHA256SUMS      fingerprints of the files, for sha256sum -c\n"
    "\n"
    "Settings (hoardwick.ini, section [DEFAULT], as first written):\n"
    "  download_directory = Downloads     root of the backup (~ is your home)\n"
    "  cookie_file = cookies-tolvane.txt  the cookie file (~ is your home)\n"
    "  create_pdf = ON                    PDF print of each item's page\n"
    "  create_png = ON                    full-page PNG screenshot of it\n"
    "  download_videos = ON               videos embedded in it\n"
    "  debug_logs = OFF                   [DEBUG] lines for each step\n"
    "A switch is on only when its value is exactly ON. Optional keys, written\n"
    "commented out; remove the \"# \" to use one:\n"
    "  # max_rate = 2M                    cap on each file's download rate in bytes\n"
    "                                     per second (K: KiB, M: MiB)\n"
    "  # only_items = *voyager* *quest*   back up only matching items\n"
    "  # skip_items = *demo*              leave out matching items\n"
    "  # skip_files = *.dmg *linux* *soundtrack*  leave out matching files\n"
    "Items match by directory name or slug, files by the name offered; patterns\n"
    "are shell-style (* ? [...]), any letter case.\n"
    "\n"
    "Exit status:\n"
    "  0  the backup ran to its end (files that failed are listed on the\n"
    "     library page), or --list did\n"
    "  1  an error ended the run (the next start goes on at the same item),\n"
    "     or the cookies did not sign you in\n"
    "  2  wrong arguments\n"
    "The library data's last_run.result says how the last run ended in one word:\n"
    "complete, complete-with-failures, not-signed-in, interrupted or error.\n"
    "With --verify: 0 when every file is intact, 1 when one is changed, missing\n"
    "or not yet fingerprinted, or when a run holds the download directory.\n"
    "\n"
    "Options:\n"
    "  --verify   check every file of the backup against the SHA-256 fingerprint\n"
    "             taken when it arrived; reads the files, asks no network, names\n"
    "             per item the files changed, missing or not fingerprinted, and\n"
    "             shows the result on the library page\n"
    "  --list     say what a run would do, without doing it: signs in, reads\n"
    "             every page and each file's headers, fetches no file and writes\n"
    "             only the last-run mark of the library data; one line per file\n"
    "             (item, name, size, new / changed / already complete / to fetch\n"
    "             by hand), then the number of files, the bytes to fetch and the\n"
    "             free space on the destination\n"
    "  --json     with --list: the same as JSON lines\n"
    "  --quiet    print only warnings, errors, the summary and the closing lines\n"
    "  --help     show this text and exit\n"
    "  --version  show the name and version and exit\n"
    "\n"
    "The manual page, man hoardwick, tells the rest.\n";

}  // namespace

// Does no checking: an argument it does not know leaves the flags as they are, since refusing is
// the work of handle_arguments.
RunChoices run_choices(const std::vector<std::string>& args) {
  RunChoices choices;
  for (const std::string& a : args) {
    // Or-ing with the earlier value keeps a flag set once it was seen, so order and repeats do not
    // matter: --list --quiet --list gives list and quiet.
    choices.list = choices.list || a == "--list";
    choices.json = choices.json || a == "--json";
    choices.quiet = choices.quiet || a == "--quiet";
  }
  return choices;
}

bool verify_requested(const std::vector<std::string>& args) {
  // The size is tested first, so args[0] is not read from an empty list. --verify beside another
  // argument yields false, and handle_arguments refuses that combination.
  return args.size() == 1 && args[0] == "--verify";
}

std::optional<int> handle_arguments(const std::vector<std::string>& args, std::ostream& out,
                                    std::ostream& err) {
  const auto run_option = [](const std::string& a) {
    return std::find(kRunOptions.begin(), kRunOptions.end(), a) != kRunOptions.end();
  };
  // all_of is true for an empty list, so a start without arguments leaves here too. Everything
  // below may therefore read args[0].
  if (std::all_of(args.begin(), args.end(), run_option)) {
    // Written as "not json, or list": --json --list passes in either order, while --json or --json
    // --quiet falls through to the error.
    if (!run_choices(args).json || run_choices(args).list) return std::nullopt;
    err << "hoardwick: --json goes only with --list\n"
        << "Try 'hoardwick --help' for more information.\n";
    return 2;
  }
  if (args.size() == 1 && args[0] == "--help") {
    out << kUsage;
    return 0;
  }
  if (args.size() == 1 && args[0] == "--version") {
    out << "hoardwick " << kVersion << "\n";
    return 0;
  }
  // The first argument we cannot take: a second one behind --help or
  // --version, or the first one itself.
  const bool first_known = std::find(kOptions.begin(), kOptions.end(), args[0]) != kOptions.end();
  // Cannot be the end of the list, as the all_of test above has already failed for at least one
  // argument.
  const auto unknown = std::find_if_not(args.begin(), args.end(), run_option);
  // args[1] exists here because --help and --version alone have returned above and --verify alone
  // must not be passed in. For --list extra --quiet the middle branch picks extra.
  const std::string& wrong = first_known ? args[1] : run_option(args[0]) ? *unknown : args[0];
  const bool known = std::find(kOptions.begin(), kOptions.end(), wrong) != kOptions.end();
  // The wording depends on this: -x is an unknown option, whereas a lone "-", an empty string, a
  // plain word, or --help after --list is an unexpected argument. The size test also guards
  // wrong[0].
  const bool option = !known && wrong.size() > 1 && wrong[0] == '-';
  err << "hoardwick: " << (option ? "unknown option" : "unexpected argument") << " '" << wrong
      << "'\n"
      << "Try 'hoardwick --help' for more information.\n";
  return 2;
}

}  // namespace hw
