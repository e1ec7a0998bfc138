#include "platform/system_paths.h"

namespace hw {

std::string system_ca_directory() { return "/etc/ssl/certs"; }

std::string fallback_temp_directory() { return "/tmp"; }

}  // namespace hw
