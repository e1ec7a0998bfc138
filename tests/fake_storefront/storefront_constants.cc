// The storefront constants of the test build, which runs against the fake
// storefront: its port is chosen when the tests run, and "{{PORT}}" in a
// host stands for it. The values come from the definitions the target is
// built with (cmake/storefront.cmake); the waiting limits are the test
// build's shorter ones, so that a test of a guard costs seconds.
#include <cstring>
#include <string>

#include "config/storefront.h"
#include "tests/fake_storefront/ports.h"

namespace {

const char* with_test_port(const char* host) {
  std::string text = host;
  const std::string placeholder = "{{PORT}}";
  if (auto at = text.find(placeholder); at != std::string::npos) {
    text.replace(at, placeholder.size(), std::to_string(hw::test::fake_port()));
  }
  return strdup(text.c_str());  // lives as long as the process
}

}  // namespace

namespace hw::storefront {

const char* const kHost = with_test_port(HW_STOREFRONT_HOST);
const char* const kObjectStoreDomain = with_test_port(HW_OBJECT_STORE_DOMAIN);
const char* const kMirrorHostPrefix = with_test_port(HW_MIRROR_HOST_PREFIX);
const char* const kObjectStoreHost = with_test_port(HW_OBJECT_STORE_HOST);
const char* const kCdnHost = with_test_port(HW_CDN_HOST);
const char* const kDriveHost = with_test_port(HW_DRIVE_HOST);
const char* const kCaBundle = HW_CA_BUNDLE;
const char* const kDriverIndex = with_test_port(HW_DRIVER_INDEX);

const long kStallSeconds = HW_STALL_SECONDS;
const long kRequestSeconds = HW_REQUEST_SECONDS;
const long kPageLoadSeconds = HW_PAGE_LOAD_SECONDS;
const long kBrowserCommandSeconds = HW_BROWSER_COMMAND_SECONDS;
const long kVideoSeconds = HW_VIDEO_SECONDS;

std::string mypurchases_url() { return std::string("https://") + kHost + "/my-purchases"; }

}  // namespace hw::storefront
