// The storefront's addresses and hosts. They are settings of the build
// (CMake cache variables), compiled into storefront_constants.cc, so that
// one source tree builds hoardwick for the real storefront and for the
// project's fake one.
#pragma once

#include <string>

#include "dltool/hosts.h"

namespace hw::storefront {

extern const char* const kHost;               // host[:port] of the purchases page
extern const char* const kObjectStoreDomain;  // object_store_domain
// kMirrorHostPrefix and kObjectStoreHost: dltool/hosts.h
extern const char* const kCdnHost;            // cdn_host
extern const char* const kDriveHost;          // drive_host
extern const char* const kCaBundle;           // extra trusted CA certificates; "" for none
// Base address of the Chrome for Testing endpoints the driver manager
// fetches chromedrivers through, ending in "/".
extern const char* const kDriverIndex;

// "https://" + kHost + "/my-purchases"
std::string mypurchases_url();

}  // namespace hw::storefront
