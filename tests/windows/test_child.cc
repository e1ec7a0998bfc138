// A child program for the Windows process tests (a Linux program started
// under wine gives no usable output or status):
//
//   test_child args A B ...       prints each argument as "[A]" on a line
//   test_child streams            "out" on stdout, "err" on stderr, then
//                                 "stdin ended" once stdin reads nothing
//   test_child env NAME           prints NAME's value ("unset" when unset)
//   test_child exit N             ends with status N
//   test_child tree FILE          starts "test_child sleep", writes its pid
//                                 to FILE, sleeps
//   test_child spawn-tree FILE    starts "test_child tree FILE" the way
//                                 hoardwick starts its children, sleeps
//   test_child lock DIR           takes the run lock of DIR, prints
//                                 "locked", sleeps
//   test_child hold FILE          opens FILE without sharing its removal
//                                 or renaming (as a scan or an archive
//                                 program does), prints "holding", sleeps
//   test_child sleep              sleeps
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "platform/files.h"
#include "platform/run_lock.h"
#include "platform/subprocess.h"
#include "platform/wide_text.h"

namespace {

std::wstring self() {
  wchar_t buffer[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  return std::wstring(buffer, n);
}

}  // namespace

int wmain(int argc, wchar_t** wargv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(hw::narrow(wargv[i]));
  if (args.empty()) return 2;
  const std::string& mode = args[0];
  if (mode == "args") {
    for (size_t i = 1; i < args.size(); ++i) std::cout << "[" << args[i] << "]\n";
  } else if (mode == "streams") {
    std::cout << "out" << std::endl;
    std::cerr << "err" << std::endl;
    char c;
    if (!std::cin.get(c)) std::cout << "stdin ended" << std::endl;
  } else if (mode == "env" && args.size() == 2) {
    const char* value = std::getenv(args[1].c_str());
    std::cout << (value ? value : "unset") << "\n";
  } else if (mode == "exit" && args.size() == 2) {
    return std::atoi(args[1].c_str());
  } else if (mode == "tree" && args.size() == 2) {
    std::wstring command = L"\"" + self() + L"\" sleep";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
      return 3;
    }
    std::ofstream(hw::widen(args[1]).c_str()) << info.dwProcessId << "\n";
    Sleep(INFINITE);
  } else if (mode == "spawn-tree" && args.size() == 2) {
    hw::Subprocess child({{hw::narrow(self()), "tree", args[1]}, {}});
    Sleep(INFINITE);
  } else if (mode == "lock" && args.size() == 2) {
    hw::RunLock lock(hw::utf8_path(args[1]));
    std::cout << "locked" << std::endl;
    Sleep(INFINITE);
  } else if (mode == "hold" && args.size() == 2) {
    HANDLE h = CreateFileW(hw::utf8_path(args[1]).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 3;
    std::cout << "holding" << std::endl;
    Sleep(INFINITE);
  } else if (mode == "sleep") {
    Sleep(INFINITE);
  } else {
    return 2;
  }
  return 0;
}
