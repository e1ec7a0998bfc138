// Where the Windows unit tests find test_child.exe, the child program of the
// process tests: beside the test program itself.
#pragma once

#include <windows.h>

#include <string>

#include "platform/wide_text.h"

namespace hw {

// The full path of the test child, named by the build as HW_TEST_CHILD.
inline std::string test_child() {
  wchar_t buffer[MAX_PATH];
  std::wstring self(buffer, GetModuleFileNameW(nullptr, buffer, MAX_PATH));
  return narrow(self.substr(0, self.find_last_of(L"\\/") + 1)) + HW_TEST_CHILD;
}

}  // namespace hw
