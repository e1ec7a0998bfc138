// Places of the system that portable code names: where the system keeps
// the certificate authorities it trusts, and where temporary files go when
// the environment names no place for them.
#pragma once

#include <string>

namespace hw {

// The directory of the system's trusted certificates (hashed PEM files)
// that the HTTP client reads besides an extra bundle: "/etc/ssl/certs" on
// POSIX. Empty on Windows, whose TLS (Schannel) reads the system's own
// store and takes no such directory.
std::string system_ca_directory();

// The temporary directory used when std::filesystem::temp_directory_path()
// answers none: "/tmp".
std::string fallback_temp_directory();

}  // namespace hw
