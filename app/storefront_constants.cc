#include <string>

#include "app/storefront.h"

#ifdef HW_TEST_PORTS
#include <cstring>

#include "tests/fake_storefront/ports.h"

namespace {

// The test build runs against the fake storefront, whose port is chosen
// when the tests run: "{{PORT}}" in a host stands for it.
const char* with_test_port(const char* host) {
  std::string text = host;
  const std::string placeholder = "{{PORT}}";
  if (auto at = text.find(placeholder); at != std::string::npos) {
    text.replace(at, placeholder.size(), std::to_string(hw::test::fake_port()));
  }
  return strdup(text.c_str());  // lives as long as the process
}

}  // namespace
#define HW_HOST(host) with_test_port(host)
#else
#define HW_HOST(host) host
#endif

namespace hw::storefront {

const char* const kHost = HW_HOST(HW_STOREFRONT_HOST);
const char* const kObjectStoreDomain = HW_HOST(HW_OBJECT_STORE_DOMAIN);
const char* const kMirrorHostPrefix = HW_HOST(HW_MIRROR_HOST_PREFIX);
const char* const kObjectStoreHost = HW_HOST(HW_OBJECT_STORE_HOST);
const char* const kCdnHost = HW_HOST(HW_CDN_HOST);
const char* const kDriveHost = HW_HOST(HW_DRIVE_HOST);
const char* const kCaBundle = HW_CA_BUNDLE;
const char* const kDriverIndex = HW_HOST(HW_DRIVER_INDEX);

// The run's waiting limits. The test build sets shorter ones of its own,
// so that a test of a guard costs seconds; the production build takes
// these.
#ifndef HW_STALL_SECONDS
#define HW_STALL_SECONDS 120
#endif
#ifndef HW_REQUEST_SECONDS
#define HW_REQUEST_SECONDS 120
#endif
#ifndef HW_PAGE_LOAD_SECONDS
#define HW_PAGE_LOAD_SECONDS 120
#endif
const long kStallSeconds = HW_STALL_SECONDS;
const long kRequestSeconds = HW_REQUEST_SECONDS;
const long kPageLoadSeconds = HW_PAGE_LOAD_SECONDS;

std::string mypurchases_url() { return std::string("https://") + kHost + "/my-purchases"; }

}  // namespace hw::storefront
