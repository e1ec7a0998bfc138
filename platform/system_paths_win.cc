// Windows names its temporary directory whatever the environment holds
// (GetTempPathW falls back to the Windows directory), so the fallback is
// reached only when that directory is missing; "/tmp" then means the
// folder tmp at the root of the current drive.
#include "platform/system_paths.h"

namespace hw {

std::string system_ca_directory() { return ""; }

std::string fallback_temp_directory() { return "/tmp"; }

}  // namespace hw
