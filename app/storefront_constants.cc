#include "app/storefront.h"

namespace hw::storefront {

const char* const kHost = HW_STOREFRONT_HOST;
const char* const kObjectStoreDomain = HW_OBJECT_STORE_DOMAIN;
const char* const kMirrorHostPrefix = HW_MIRROR_HOST_PREFIX;
const char* const kObjectStoreHost = HW_OBJECT_STORE_HOST;
const char* const kCdnHost = HW_CDN_HOST;
const char* const kDriveHost = HW_DRIVE_HOST;
const char* const kCaBundle = HW_CA_BUNDLE;

std::string mypurchases_url() { return std::string("https://") + kHost + "/my-purchases"; }

}  // namespace hw::storefront
