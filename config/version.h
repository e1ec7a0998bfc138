// The program's version: the banner, --version, the HTTP client's user
// agent and the package names (cmake/packaging.cmake and
// scripts/build-windows read it from this line). This folder includes
// nothing of the project.
#pragma once

namespace hw {

inline constexpr const char* kVersion = "0.1.1";

}  // namespace hw
