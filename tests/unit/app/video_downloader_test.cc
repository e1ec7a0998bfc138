/*
 * Feeds lines of yt-dlp output to route_line and compares the log entry, the text and the progress
 * status that come back. The lines of a run have to go through in order, because check_run keeps
 * one `previous` entry for the whole run and a stderr line without a prefix takes its level from
 * there. The last test checks the other direction, the output template and argument list handed to
 * yt-dlp, without starting it.
 */
#include "app/video_downloader.h"

#include <gtest/gtest.h>

namespace hw {
namespace {

constexpr auto O = OutputStream::kStdout;
constexpr auto E = OutputStream::kStderr;
constexpr auto kNone = LogEntry::kNone;
constexpr auto kDebug = LogEntry::kDebug;
constexpr auto kWarning = LogEntry::kWarning;
constexpr auto kError = LogEntry::kError;

struct Step {
  OutputLine line;
  // Holds the log entry, the text to log and the progress status, which is {} for a line that
  // reports no progress.
  RoutedLine expected;
};

// Runs one recorded output of yt-dlp through the router, line by line, as
// one download does.
void check_run(const char* name, const std::vector<Step>& steps) {
  // Nothing in the loop assigns this: route_line updates it for the next line. Each run starts at
  // kNone, where a stderr line without a known prefix counts as an error, as the usage text below
  // shows.
  LogEntry previous = LogEntry::kNone;
  for (size_t i = 0; i < steps.size(); ++i) {
    // EXPECT lets the remaining lines run after a mismatch, though a wrong `previous` can then
    // make later lines fail too.
    EXPECT_EQ(route_line(steps[i].line, previous), steps[i].expected)
        << name << ", line " << i << ": " << steps[i].line.text;
  }
}

// Lines recorded from yt-dlp 2023.03.04 run with ytdlp_arguments().
TEST(RouteLineTest, RecordedRuns) {
  // The progress marker is cut from the text and its status returned apart:
  // "[hoardwick-progress:finished] [download] 100%" gives "[download] 100%" and "finished".
  // Ordinary stdout lines pass unchanged as debug entries.
  check_run(
      "a direct video link",
      {
          {{O, "[generic] Extracting URL: http://127.0.0.1:18381/clip.mp4"},
           {kDebug, "[generic] Extracting URL: http://127.0.0.1:18381/clip.mp4", {}}},
          {{O, "[info] clip: Downloading 1 format(s): mp4"},
           {kDebug, "[info] clip: Downloading 1 format(s): mp4", {}}},
          {{O, "[download] Destination: /tmp/vid/out/game_clip.mp4"},
           {kDebug, "[download] Destination: /tmp/vid/out/game_clip.mp4", {}}},
          {{O,
            "[hoardwick-progress:downloading] [download]  53.5% of    1.87KiB at  Unknown "
            "B/s ETA Unknown"},
           {kDebug, "[download]  53.5% of    1.87KiB at  Unknown B/s ETA Unknown", "downloading"}},
          {{O,
            "[hoardwick-progress:finished] [download] 100% of    1.87KiB in 00:00:00 at "
            "363.12KiB/s"},
           {kDebug, "[download] 100% of    1.87KiB in 00:00:00 at 363.12KiB/s", "finished"}},
      });
  // The status "finished" also comes for a file that was already there, so it does not prove that
  // anything was transferred.
  check_run("already downloaded",
            {
                {{O, "[download] /tmp/vid/out/game_clip.mp4 has already been downloaded"},
                 {kDebug, "[download] /tmp/vid/out/game_clip.mp4 has already been downloaded", {}}},
                {{O, "[hoardwick-progress:finished] [download] 100% of    1.87KiB"},
                 {kDebug, "[download] 100% of    1.87KiB", "finished"}},
            });
  // A warning loses its "WARNING: " prefix, while an error keeps "ERROR: " in its text.
  check_run("an HTML page without video",
            {
                {{O, "[generic] page: Extracting information"},
                 {kDebug, "[generic] page: Extracting information", {}}},
                {{E, "WARNING: [generic] Falling back on generic information extractor"},
                 {kWarning, "[generic] Falling back on generic information extractor", {}}},
                {{E, "ERROR: Unsupported URL: http://127.0.0.1:18381/page.html"},
                 {kError, "ERROR: Unsupported URL: http://127.0.0.1:18381/page.html", {}}},
            });
  // The "[debug]" prefix makes these debug entries although they come on stderr, and it stays in
  // the text.
  check_run(
      "verbose",
      {
          {{E, "[debug] Encodings: locale UTF-8, fs utf-8, pref utf-8, out utf-8 (No ANSI)"},
           {kDebug,
            "[debug] Encodings: locale UTF-8, fs utf-8, pref utf-8, out utf-8 (No ANSI)",
            {}}},
          {{E, "[debug] Invoking http downloader on \"http://127.0.0.1:18381/clip.mp4\""},
           {kDebug, "[debug] Invoking http downloader on \"http://127.0.0.1:18381/clip.mp4\"", {}}},
      });
  // An unknown option: exit status 2 and a usage text whose lines carry no
  // prefix of their own.
  check_run("usage error", {
                               {{E, ""}, {kNone, "", {}}},
                               {{E, "Usage: yt-dlp [OPTIONS] URL [URL...]"},
                                {kError, "Usage: yt-dlp [OPTIONS] URL [URL...]", {}}},
                               {{E, ""}, {kNone, "", {}}},
                               {{E, "yt-dlp: error: no such option: --no-such-option"},
                                {kError, "yt-dlp: error: no such option: --no-such-option", {}}},
                           });
}

// The rules that recorded runs do not reach.
TEST(RouteLineTest, ContinuationLinesAndOddProgressLines) {
  // Neither the stdout line nor the empty stderr line ends the warning: "  second" is still a
  // warning, with its indent kept. Only the next stderr prefix changes the level, and a debug line
  // passes its level on in the same way.
  check_run("a warning over two lines, then an error over two",
            {
                {{E, "WARNING: first"}, {kWarning, "first", {}}},
                {{O, "[info] stdout in between"}, {kDebug, "[info] stdout in between", {}}},
                {{E, ""}, {kNone, "", {}}},
                {{E, "  second"}, {kWarning, "  second", {}}},
                {{E, "ERROR: one"}, {kError, "ERROR: one", {}}},
                {{E, "two"}, {kError, "two", {}}},
                {{E, "[debug] d"}, {kDebug, "[debug] d", {}}},
                {{E, "after debug"}, {kDebug, "after debug", {}}},
            });
  // Prefixes count on stderr only, so "WARNING: on stdout" stays whole as a debug entry. An empty
  // line differs by stream as well: kDebug on stdout, kNone on stderr.
  check_run("prefixes are case-sensitive and need their blank",
            {
                {{E, "warning: lower"}, {kError, "warning: lower", {}}},
                {{E, "ERROR:tight"}, {kError, "ERROR:tight", {}}},
                {{O, "WARNING: on stdout"}, {kDebug, "WARNING: on stdout", {}}},
                {{O, ""}, {kDebug, "", {}}},
            });
  // A marker needs its closing bracket and has to come on stdout; otherwise the line is routed as
  // ordinary text. The blank and text after the bracket may be absent, which leaves an empty text.
  check_run(
      "progress lines",
      {
          {{O, "[hoardwick-progress:finished]"}, {kDebug, "", "finished"}},
          {{O, "[hoardwick-progress:error] x"}, {kDebug, "x", "error"}},
          {{O, "[hoardwick-progress:open"}, {kDebug, "[hoardwick-progress:open", {}}},
          {{E, "[hoardwick-progress:finished] x"}, {kError, "[hoardwick-progress:finished] x", {}}},
      });
}

// yt-dlp reads % in the -o value as the start of a field, so those in the directory and file name
// are doubled to stay literal. The appended _%(id)s.%(ext)s keeps single signs for yt-dlp to fill
// in: id abc and extension mp4 would give /dl/100% fun/game%(id)s_abc.mp4.
TEST(YtdlpArgumentsTest, TheWholeListWithPercentSignsDoubled) {
  ydLogger* none = nullptr;
  YdSettings settings{video_output_template("/dl/100% fun", "game%(id)s"), none, {}, {}};
  EXPECT_EQ(settings.outtmpl, "/dl/100%% fun/game%%(id)s_%(id)s.%(ext)s");
  // The order matters as well as the content. --newline puts each progress report on a line of its
  // own, which routing by line depends on, and --progress-template writes the marker that
  // route_line looks for, so the two have to change together.
  std::vector<std::string> expected = {
      "yt-dlp",
      "--ignore-config",
      "--no-colors",
      "--encoding",
      "utf-8",
      "--newline",
      "-i",
      "--retries",
      "0",
      "--fragment-retries",
      "0",
      "--file-access-retries",
      "0",
      "--buffer-size",
      "16K",
      "--no-resize-buffer",
      "--progress-template",
      "download:[hoardwick-progress:%(progress.status)s] [download] "
      "%(progress._default_template)s",
      "-o",
      "/dl/100%% fun/game%%(id)s_%(id)s.%(ext)s",
      "--",
      "-v"};
  // The address given here looks like an option on purpose: the "--" before it makes yt-dlp take
  // "-v" as an address and not as its verbose switch.
  EXPECT_EQ(ytdlp_arguments(settings, "-v"), expected);
}

}  // namespace
}  // namespace hw
