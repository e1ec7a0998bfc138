// The storefront constants of one executable, from the definitions its
// target is built with (cmake/storefront.cmake).
#include "config/storefront.h"

#include <string>

namespace hw::storefront {

const char* const kHost = HW_STOREFRONT_HOST;
const char* const kObjectStoreDomain = HW_OBJECT_STORE_DOMAIN;
const char* const kMirrorHostPrefix = HW_MIRROR_HOST_PREFIX;
const char* const kObjectStoreHost = HW_OBJECT_STORE_HOST;
const char* const kCdnHost = HW_CDN_HOST;
const char* const kDriveHost = HW_DRIVE_HOST;
const char* const kCaBundle = HW_CA_BUNDLE;
const char* const kDriverIndex = HW_DRIVER_INDEX;

// The run's waiting limits: 120 s each in the production build, 300 s for
// a browser command and four hours for one video.
const long kStallSeconds = HW_STALL_SECONDS;
const long kRequestSeconds = HW_REQUEST_SECONDS;
const long kPageLoadSeconds = HW_PAGE_LOAD_SECONDS;
const long kBrowserCommandSeconds = HW_BROWSER_COMMAND_SECONDS;
const long kVideoSeconds = HW_VIDEO_SECONDS;

std::string mypurchases_url() { return std::string("https://") + kHost + "/my-purchases"; }

}  // namespace hw::storefront
