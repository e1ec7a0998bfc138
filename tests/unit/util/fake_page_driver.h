// A browser for unit tests of the page utilities: a page held as an image,
// a viewport that scrolls over it the way a browser clamps scrolling, and a
// record of every call.
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "browser/page_driver.h"
#include "core/errors.h"
#include "formats/png_image.h"
#include "util/fullpage_screenshot.h"

namespace hw {

class FakePageDriver : public PageDriver {
 public:
  FakePageDriver(RgbImage page, long long viewport_width, long long viewport_height)
      : page_(std::move(page)), viewport_width_(viewport_width), viewport_height_(viewport_height) {
    answers[page_width_script()] = page_.width();
    answers[pin_fixed_elements_script()] = {0, 0, 0};
    answers[page_state_script()] = {page_.height(), page_.width(), page_.height(), 0, 0, 0};
    answers[show_fixed_elements_script()] = true;
    answers[restore_fixed_elements_script()] = true;
    answers["return document.body.parentNode.scrollHeight"] = page_.height();
    answers["return window.innerWidth"] = viewport_width;
    answers["return window.innerHeight"] = viewport_height;
  }

  nlohmann::json execute_script(const std::string& script, const nlohmann::json& args) override {
    calls.push_back(script == show_fixed_elements_script() ? "show:" + args.dump() : script);
    if (script == page_state_script() && changing_state) {
      return {page_.height(), page_.width(), page_.height(), 0, ++state_reads, 0};
    }
    if (script == page_state_script() && animating_reads > 0) {
      --animating_reads;
      return {page_.height(), page_.width(), page_.height(), 0, 0, 1};
    }
    if (script == "return document.body.parentNode.scrollHeight" && !measured_heights.empty()) {
      nlohmann::json next = measured_heights.front();
      if (measured_heights.size() > 1) measured_heights.pop_front();
      return next;
    }
    static const std::regex kScroll(
        R"(window\.scrollTo\((\d+), (\d+)\);var lenOfPage=document\.body\.scrollHeight;return lenOfPage;)");
    std::smatch m;
    if (std::regex_match(script, m, kScroll)) {
      scroll_x_ = std::clamp<long long>(std::stoll(m[1]), 0,
                                        std::max<long long>(0, page_.width() - viewport_width_));
      scroll_y_ = std::clamp<long long>(std::stoll(m[2]), 0,
                                        std::max<long long>(0, page_.height() - viewport_height_));
      if (height_answers.empty()) return page_.height();
      nlohmann::json next = height_answers.front();
      if (height_answers.size() > 1) height_answers.pop_front();
      return next;
    }
    if (script == "return [window.scrollX, window.scrollY];" && !answers.contains(script)) {
      return {scroll_x_, scroll_y_};
    }
    auto it = answers.find(script);
    if (it == answers.end()) throw WebDriverFailure("javascript error");
    return it->second;
  }

  nlohmann::json execute_async_script(const std::string& script,
                                      const nlohmann::json& args) override {
    calls.push_back("async:" + script);
    async_args = args;
    if (async_error && (async_error_at < 0 || async_error_at == async_calls)) {
      ++async_calls;
      std::rethrow_exception(async_error);
    }
    ++async_calls;
    return nullptr;
  }

  void set_script_timeout(std::chrono::milliseconds limit) override {
    calls.push_back("timeout:" + std::to_string(limit.count()));
  }

  // The viewport at the current scroll position; beyond the page it is white.
  std::string take_screenshot() override {
    calls.push_back("screenshot");
    if (fail_screenshot_at == screenshots++) throw WebDriverFailure("unknown error");
    RgbImage shot(static_cast<uint32_t>(viewport_width_), static_cast<uint32_t>(viewport_height_));
    std::fill(shot.pixel(0, 0), shot.pixel(0, 0) + shot.pixels().size(), 255);
    shot.paste(page_, -scroll_x_, -scroll_y_);
    return shot.encode_png();
  }

  // Answers of the measurement scripts, by script.
  std::map<std::string, nlohmann::json> answers;
  // Answers of the scroll-and-read script in turn (the last one repeats);
  // empty: the page's height.
  std::deque<nlohmann::json> height_answers;
  // Answers of the height measurement in turn (the last one repeats);
  // empty: answers["return document.body.parentNode.scrollHeight"].
  std::deque<nlohmann::json> measured_heights;
  // Every call: a script, "show:[top,bottom]" for the script that shows
  // fixed elements, "async:" + script, "timeout:" + ms, "screenshot".
  std::vector<std::string> calls;
  nlohmann::json async_args;
  std::exception_ptr async_error;
  int async_error_at = -1;  // which async call fails (from 0); -1: every one
  int fail_screenshot_at = -1;
  // The state script answers something new at every read: a page that
  // never settles.
  bool changing_state = false;
  int state_reads = 0;
  // The first reads of the state find a transition running: the page
  // reads the same otherwise.
  int animating_reads = 0;

 private:
  struct WebDriverFailure : Error {
    explicit WebDriverFailure(const std::string& what) : Error(what) {}
  };

  RgbImage page_;
  long long viewport_width_, viewport_height_;
  long long scroll_x_ = 0, scroll_y_ = 0;
  int screenshots = 0;
  int async_calls = 0;
};

}  // namespace hw
