// The video stage: fetches an item's public page once more on its own,
// finds the page's inline frames and has the video downloader save the
// video of each into the item directory, named after gamedirectory and the
// video's identifier.
#pragma once

#include <functional>
#include <string>

#include "app/library_record.h"
#include "app/log.h"
#include "net/http_session.h"

namespace hw {

// The address the downloader gets for a frame's "src" value: "https:" in
// front of a value that begins with "//"; a value that begins with
// "http://" or "https://" as it is; any other value without a leading "/"
// and with "https://" in front. The tests are case-sensitive.
std::string video_address(const std::string& src);

// Runs the stage for one item. `debug_on` answers whether debug_logs is
// "ON" and is asked at each debug line. The page is fetched with a fresh
// session made from `http` (no cookies of the run); any status is parsed.
// Every "iframe" at any depth, in document order, gets an info line with
// its video address and a downloader run of its own (see yd_download); a
// frame without "src" (a srcdoc frame) is passed over with a debug line.
// Failures of a download are the downloader's log lines and the stage goes
// on. Writes the videos into `item_directory` (absolute).
// A page that cannot be fetched is an error line naming it and a trace
// block, and the stage ends without frames. Each video is bounded as
// yd_download says, with the stall floor of a transfer and the video
// limit (storefront::kVideoSeconds); whatever ends a video, it fails alone.
// Throws Interrupted on Ctrl+C (a running yt-dlp is stopped first). Every video that could not be
// fetched is noted in `record` (may be null); once yt-dlp could not be
// started, the record's later videos are noted without trying again, so
// its error line comes once per run.
void video_stage(const std::string& public_address, const std::string& item_directory,
                 const std::string& gamedirectory, Log& log, const std::function<bool()>& debug_on,
                 const HttpOptions& http, RunRecord* record = nullptr);

}  // namespace hw
