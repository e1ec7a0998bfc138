// The storefront hosts that decide how the transfer asks for a file. They
// are settings of the build, defined with the other storefront constants
// (app/storefront_constants.cc).
#pragma once

namespace hw::storefront {

extern const char* const kMirrorHostPrefix;  // mirror_host_prefix
extern const char* const kObjectStoreHost;   // object_store_host

}  // namespace hw::storefront
