// Stand-ins for chromedriver.exe, chrome.exe and yt-dlp.exe in the Windows
// end-to-end test of child processes (tests/windows/e2e_wine puts their
// folder on the PATH); the program's own file name says which it is:
//
//   chromedriver.exe --version   prints a version that fits chrome.exe's
//                                version resource (fake_chrome.rc)
//   chromedriver.exe ...         starts chrome.exe (as chromedriver starts
//                                the browser), then stays without ever
//                                naming a port
//   yt-dlp.exe ..., chrome.exe   stay
//
// While one stays, it adds a byte every 100 ms to the file
// %HW_FAKE_TOOLS_DIR%\<name>-<pid>.alive: the test's sign that it lives.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::wstring own_path() {
  wchar_t buffer[MAX_PATH];
  return std::wstring(buffer, GetModuleFileNameW(nullptr, buffer, MAX_PATH));
}

std::wstring own_name() {
  std::wstring path = own_path();
  std::wstring name = path.substr(path.find_last_of(L"\\/") + 1);
  return name.substr(0, name.rfind(L'.'));
}

[[noreturn]] void stay() {
  wchar_t dir[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(L"HW_FAKE_TOOLS_DIR", dir, MAX_PATH);
  std::wstring file = std::wstring(dir, n) + L"\\" + own_name() + L"-" +
                      std::to_wstring(GetCurrentProcessId()) + L".alive";
  for (;;) {
    if (n > 0) {
      if (std::FILE* f = _wfopen(file.c_str(), L"ab")) {
        std::fputc('.', f);
        std::fclose(f);
      }
    }
    Sleep(100);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring name = own_name();
  if (name == L"chromedriver") {
    if (argc == 2 && std::wstring(argv[1]) == L"--version") {
      std::printf("ChromeDriver 120.0.6099.109 (fake)\n");
      return 0;
    }
    std::wstring path = own_path();
    std::wstring chrome = L"\"" + path.substr(0, path.find_last_of(L"\\/") + 1) + L"chrome.exe\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, chrome.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
      return 3;
    }
    std::printf("Starting ChromeDriver 120.0.6099.109 (fake) on port 0\n");
    std::fflush(stdout);
  }
  stay();
}
