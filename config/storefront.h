// The storefront's addresses and hosts, and the run's waiting limits. They
// are settings of the build (CMake cache variables and definitions, see
// cmake/storefront.cmake), compiled into one translation unit per
// executable: config/storefront.cc for hoardwick,
// tests/fake_storefront/storefront_constants.cc for the test build against
// the project's fake storefront. This folder includes nothing of the
// project.
#pragma once

#include <cstddef>
#include <string>

namespace hw::storefront {

extern const char* const kHost;               // host[:port] of the purchases page
extern const char* const kObjectStoreDomain;  // object_store_domain
extern const char* const kMirrorHostPrefix;   // mirror_host_prefix
extern const char* const kObjectStoreHost;    // object_store_host
extern const char* const kCdnHost;            // cdn_host
extern const char* const kDriveHost;          // drive_host
extern const char* const kCaBundle;           // extra trusted CA certificates; "" for none
// Base address of the Chrome for Testing endpoints the driver manager
// fetches chromedrivers through (a trailing "/" is optional).
extern const char* const kDriverIndex;

// A body that averages under kStallBytesPerSecond over kStallSeconds is
// ended. 1 KiB/s is far below any line that can back up a library (a
// 56 kbit/s modem brings 7 KiB/s), and the average over two minutes rides
// out a pause of a minute and more on a fast line; what it ends is a host
// that trickles, which would otherwise hold the run for ever.
inline constexpr long kStallBytesPerSecond = 1024;
extern const long kStallSeconds;
// Every request that is not a file body (pages, JSON replies, HEAD) ends
// within this many seconds.
extern const long kRequestSeconds;
// Navigate To gives up on a page that has not loaded after this long.
extern const long kPageLoadSeconds;
// Every command to the browser is answered within this many seconds, or
// the page is taken as one that does not answer (its own script may keep
// the browser busy for ever). Longer than the page-load limit and the
// capture's script limits, which the browser itself keeps.
extern const long kBrowserCommandSeconds;
// One embedded video gets this many seconds, from the start of its
// downloader to its end, whatever its rate.
extern const long kVideoSeconds;
// A page or a JSON reply larger than this is refused: no storefront page
// comes near it, and an endless one must not exhaust the memory.
inline constexpr size_t kMaxReplyBytes = 32 << 20;

// "https://" + kHost + "/my-purchases"
std::string mypurchases_url();

}  // namespace hw::storefront
