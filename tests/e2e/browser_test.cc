// The headless browser for real: chromedriver and Chromium from the system,
// pages over TLS trusted through a test HOME, and the guarantee that no
// browser process outlives its owner however it ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "browser/chrome_browser.h"
#include "browser/chrome_options.h"
#include "browser/driver_manager.h"
#include "formats/png_image.h"
#include "platform/clock.h"
#include "platform/interrupt.h"
#include "platform/subprocess.h"
#include "tests/e2e/browser_home.h"
#include "tests/e2e/browser_processes.h"
#include "tests/e2e/test_page_server.h"

namespace hw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ChromeBrowserTest, LoadsATrustedPageMeasuresCapturesAndPrintsThenLeavesNothing) {
  TestPageServer server;
  server.add("/page",
             "<html><body style='margin:0;background:rgb(0,128,255)'>"
             "<div style='height:3000px'>hello</div></body></html>");
  BrowserHome home;
  pid_t group;
  std::string tmp;
  {
    ChromeBrowser browser(chromedriver_path(), capture_chrome_options().capabilities(), home.env());
    group = browser.service().pid();
    tmp = browser.service().temp_dir();
    ASSERT_TRUE(fs::is_directory(tmp));
    EXPECT_FALSE(browser_processes(group, tmp).empty()) << "the scan sees no browser";
    WebDriverSession& s = browser.session();

    s.navigate_to(server.url("/page"));
    EXPECT_FALSE(s.on_error_page());
    EXPECT_EQ(s.current_url(), server.url("/page"));
    EXPECT_EQ(s.execute_script("return document.documentElement.scrollHeight;"), 3000);

    s.set_window_rect(1300, 1143);
    nlohmann::json inner = s.execute_script("return [innerWidth, innerHeight, devicePixelRatio];");
    RgbImage shot = RgbImage::decode_png(s.take_screenshot());
    EXPECT_EQ(shot.width(), inner[0].get<uint32_t>());
    EXPECT_EQ(shot.height(), inner[1].get<uint32_t>());
    EXPECT_EQ(inner[2], 1);
    const uint8_t* p = shot.pixel(10, 10);
    EXPECT_EQ((std::vector<int>{p[0], p[1], p[2]}), (std::vector<int>{0, 128, 255}));

    // Headless maximising sets its own size; the caller has to know.
    nlohmann::json rect = s.maximize_window();
    EXPECT_TRUE(rect.contains("width") && rect.contains("height")) << rect;

    std::string pdf = s.print_page(a0_landscape_print_parameters());
    ASSERT_EQ(pdf.substr(0, 5), "%PDF-");
    std::string pdf_path = home.path() + "/page.pdf";
    std::ofstream(pdf_path, std::ios::binary) << pdf;
    Subprocess info({{"pdfinfo", pdf_path}, {}});
    std::string size_line;
    info.run_to_end([&](const OutputLine& l) {
      if (l.text.rfind("Page size:", 0) == 0) size_line = l.text;
    });
    EXPECT_NE(size_line.find("3371.04 x 2383.92 pts (A0)"), std::string::npos) << size_line;

    // A page that cannot load still "navigates": the browser shows its own
    // error page.
    s.navigate_to("https://localhost:1/");
    EXPECT_TRUE(s.on_error_page());

    browser.close();
  }
  EXPECT_EQ(browser_processes_after(group, tmp, 5s), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(tmp));
}

TEST(ChromeBrowserTest, ScriptFailuresKeepTheirW3CCode) {
  BrowserHome home;
  ChromeBrowser browser(chromedriver_path(), capture_chrome_options().capabilities(), home.env());
  WebDriverSession& s = browser.session();
  s.navigate_to("data:text/html,<p>no jQuery here</p>");
  try {
    s.execute_script("return $('p').length;");
    FAIL();
  } catch (const ScriptTimeout&) {
    FAIL() << "a script error came back as a time-out";
  } catch (const WebDriverError& e) {
    EXPECT_EQ(e.code(), "javascript error") << e.what();
  }
  s.set_script_timeout(300ms);
  EXPECT_THROW(s.execute_async_script("/* never calls back */"), ScriptTimeout);
  EXPECT_EQ(s.execute_async_script("arguments[1](arguments[0] + 1);", {41}), 42);
  browser.close();
  // The session is gone: a command now fails like with a browser that died.
  EXPECT_THROW(s.current_url(), Error);
}

// A child process that opens a browser, reports chromedriver's group and
// temporary directory on `fd`, then waits to be killed or interrupted. With
// a SIGTERM it ends the way a run ends on an error: by unwinding.
[[noreturn]] void hold_a_browser(int fd, const BrowserHome& home) {
  install_interrupt_handlers();
  int status = 2;
  try {
    ChromeBrowser browser(chromedriver_path(), capture_chrome_options().capabilities(), home.env());
    browser.session().navigate_to("data:text/html,<p>held</p>");
    std::string line =
        std::to_string(browser.service().pid()) + " " + browser.service().temp_dir() + "\n";
    (void)!write(fd, line.data(), line.size());
    for (;;) system_clock().sleep(1000ms);
  } catch (const Interrupted&) {
    status = 3;
  } catch (...) {
  }
  _exit(status);
}

struct Holder {
  pid_t pid = -1;
  pid_t group = -1;
  std::string tmp;
};

Holder start_holder(const BrowserHome& home) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  Holder h;
  h.pid = fork();
  if (h.pid == 0) {
    close(fds[0]);
    hold_a_browser(fds[1], home);
  }
  close(fds[1]);
  std::string line;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  close(fds[0]);
  std::istringstream(line) >> h.group >> h.tmp;
  return h;
}

TEST(ChromeBrowserTest, KillingTheOwnerLeavesNoBrowserProcess) {
  BrowserHome home;
  Holder h = start_holder(home);
  ASSERT_GT(h.group, 0) << "the holder opened no browser";
  ASSERT_FALSE(browser_processes(h.group, h.tmp).empty());

  kill(h.pid, SIGKILL);
  int status = 0;
  waitpid(h.pid, &status, 0);
  EXPECT_EQ(browser_processes_after(h.group, h.tmp, 5s), std::vector<std::string>{});

  // The killed run could not remove its directory; the next service does
  // (a service that a test running beside this one starts may come first).
  ChromeDriverService next(chromedriver_path(), home.env());
  EXPECT_FALSE(fs::exists(h.tmp));
}

TEST(ChromeBrowserTest, SigtermUnwindsAndClosesTheBrowser) {
  BrowserHome home;
  Holder h = start_holder(home);
  ASSERT_GT(h.group, 0) << "the holder opened no browser";

  kill(h.pid, SIGTERM);
  int status = 0;
  waitpid(h.pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3) << "did not end by Interrupted";
  EXPECT_EQ(browser_processes_after(h.group, h.tmp, 5s), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(h.tmp));
}

TEST(ChromeDriverServiceTest, AProgramThatIsNotChromedriverIsAClearError) {
  // "true" ends at once without announcing a port.
  try {
    ChromeDriverService service("true");
    FAIL();
  } catch (const ProcessError& e) {
    EXPECT_NE(std::string(e.what()).find("ended before it was ready"), std::string::npos)
        << e.what();
  }
}

// chromedriver, asked for port 0, can lose the port it picked to another
// program before it binds it, and ends. A driver that fails so on its first
// `taken` starts: the service starts it again, three times in all.
TEST(ChromeDriverServiceTest, AStartWhosePortWasTakenIsRepeated) {
  BrowserHome home;
  const fs::path script = fs::path(home.path()) / "chromedriver";
  const fs::path starts = fs::path(home.path()) / "starts";
  for (int taken : {2, 3}) {
    fs::remove(starts);
    std::ofstream(script) << "#!/bin/sh\necho x >> '" << starts.string() << "'\n"
                          << "if [ $(wc -l < '" << starts.string() << "') -le " << taken
                          << " ]; then\n"
                          << "  echo 'Starting ChromeDriver on port 0'\n"
                          << "  echo '[SEVERE]: bind() failed: Address already in use (98)'\n"
                          << "  echo 'IPv4 port not available. Exiting...'\n"
                          << "  exit 1\nfi\nexec '" << chromedriver_path() << "' \"$@\"\n";
    fs::permissions(script, fs::perms::owner_all);
    std::string error;
    try {
      ChromeDriverService service(script.string(), home.env());
      EXPECT_GT(service.port(), 0);
    } catch (const ProcessError& e) {
      error = e.what();
    }
    auto lines = std::count(std::istreambuf_iterator<char>(std::ifstream(starts).rdbuf()),
                            std::istreambuf_iterator<char>(), '\n');
    EXPECT_EQ(lines, 3) << "taken " << taken << " times";
    if (taken < 3) {
      EXPECT_EQ(error, "") << "taken " << taken << " times";
    } else {
      EXPECT_NE(error.find("ended before it was ready"), std::string::npos) << error;
      EXPECT_NE(error.find("Address already in use"), std::string::npos) << error;
    }
  }
}

}  // namespace
}  // namespace hw
