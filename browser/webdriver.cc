#include "browser/webdriver.h"

#include <utility>

#include "core/bounded_text.h"
#include "platform/base64.h"

namespace hw {
namespace {

using nlohmann::json;

// chromedriver answers Navigate To only when the page has loaded, bounded
// by its own page-load limit (300 s unless set); a stall guard below that
// would cut a slow but legal load short.
constexpr long kStallSeconds = 900;

HttpOptions webdriver_options(long command_seconds) {
  HttpOptions o;
  o.stall_seconds = kStallSeconds;
  o.total_seconds = command_seconds;
  o.cookie_engine = false;
  o.environment_proxy = false;
  return o;
}

std::string first_line(const std::string& s) { return s.substr(0, s.find('\n')); }

}  // namespace

json webdriver_value(long status, const std::string& body, const std::string& command) {
  json reply = json_depth_within(body) ? json::parse(body, nullptr, /*allow_exceptions=*/false)
                                       : json(json::value_t::discarded);
  if (reply.is_discarded() || !reply.is_object() || !reply.contains("value")) {
    throw WebDriverError("unknown error", command + ": HTTP " + std::to_string(status) +
                                              " with a reply that is not WebDriver JSON: " +
                                              first_line(body.substr(0, 200)));
  }
  json& value = reply["value"];
  bool failed = status < 200 || status >= 300 || (value.is_object() && value.contains("error"));
  if (!failed) return std::move(value);
  std::string code = "unknown error";
  std::string message;
  if (value.is_object()) {
    if (value.contains("error") && value["error"].is_string()) code = value["error"];
    if (value.contains("message") && value["message"].is_string()) {
      message = first_line(value["message"].get<std::string>());
    }
  }
  // chromedriver's messages usually begin with the code already.
  std::string text = command + ": ";
  if (message.compare(0, code.size(), code) != 0) text += code + (message.empty() ? "" : ": ");
  text += message;
  if (code == "script timeout") throw ScriptTimeout(text);
  throw WebDriverError(code, text);
}

WebDriverSession::WebDriverSession(std::string endpoint, const json& capabilities,
                                   long command_seconds)
    : http_(webdriver_options(command_seconds)),
      endpoint_(std::move(endpoint)),
      command_seconds_(command_seconds) {
  json body = {{"capabilities", capabilities}};
  json value = command("POST", "/session", &body, "New Session");
  if (!value.is_object() || !value.contains("sessionId") || !value["sessionId"].is_string()) {
    throw WebDriverError("unknown error", "New Session: the reply names no session");
  }
  id_ = value["sessionId"];
  open_ = true;
}

WebDriverSession::~WebDriverSession() {
  try {
    close();
  } catch (...) {
    // The service is stopped next, which ends the browser anyway.
  }
}

json WebDriverSession::command(const char* method, const std::string& path, const json* body,
                               const std::string& name) {
  std::vector<std::string> headers = {"Accept: application/json", "Expect:"};
  std::string text;
  if (body) {
    text = body->dump();
    headers.push_back("Content-Type: application/json; charset=utf-8");
  }
  if (silent_) throw NoAnswer(name + ": the browser did not answer an earlier command");
  const auto began = std::chrono::steady_clock::now();
  HttpResponse r;
  try {
    r = http_.request(method, endpoint_ + path, text, headers);
  } catch (const NetworkError&) {
    // The client's own limit ended the request: the browser is alive but
    // does not answer. Any other failure means chromedriver is gone.
    const auto limit = std::chrono::seconds(command_seconds_) - std::chrono::milliseconds(500);
    if (command_seconds_ <= 0 || std::chrono::steady_clock::now() - began < limit) throw;
    silent_ = true;
    open_ = false;
    throw NoAnswer(name + ": the browser did not answer within " +
                   std::to_string(command_seconds_) + " s");
  }
  return webdriver_value(r.status, r.body, name);
}

void WebDriverSession::navigate_to(const std::string& url) {
  json body = {{"url", url}};
  command("POST", "/session/" + id_ + "/url", &body, "Navigate To " + url);
}

std::string WebDriverSession::current_url() {
  json href = execute_script("return location.href;");
  if (!href.is_string()) throw WebDriverError("unknown error", "location.href is not a string");
  return href;
}

bool WebDriverSession::on_error_page() { return current_url().rfind("chrome-error://", 0) == 0; }

void WebDriverSession::set_timeouts(const json& timeouts) {
  command("POST", "/session/" + id_ + "/timeouts", &timeouts, "Set Timeouts");
}

void WebDriverSession::set_script_timeout(std::chrono::milliseconds limit) {
  set_timeouts({{"script", limit.count()}});
}

json WebDriverSession::execute_script(const std::string& script, const json& args) {
  json body = {{"script", script}, {"args", args}};
  return command("POST", "/session/" + id_ + "/execute/sync", &body, "Execute Script");
}

json WebDriverSession::execute_async_script(const std::string& script, const json& args) {
  json body = {{"script", script}, {"args", args}};
  return command("POST", "/session/" + id_ + "/execute/async", &body, "Execute Async Script");
}

json WebDriverSession::set_window_rect(long long width, long long height) {
  json body = {{"width", width}, {"height", height}};
  return command("POST", "/session/" + id_ + "/window/rect", &body, "Set Window Rect");
}

json WebDriverSession::maximize_window() {
  json body = json::object();
  return command("POST", "/session/" + id_ + "/window/maximize", &body, "Maximize Window");
}

std::string WebDriverSession::take_screenshot() {
  json value = command("GET", "/session/" + id_ + "/screenshot", nullptr, "Take Screenshot");
  if (!value.is_string()) throw WebDriverError("unknown error", "Take Screenshot: no image");
  return base64_decode(value.get_ref<const std::string&>(), "the screenshot");
}

std::string WebDriverSession::print_page(const json& params) {
  json value = command("POST", "/session/" + id_ + "/print", &params, "Print Page");
  if (!value.is_string()) throw WebDriverError("unknown error", "Print Page: no document");
  return base64_decode(value.get_ref<const std::string&>(), "the printed page");
}

json WebDriverSession::execute_cdp(const std::string& cdp_command, const json& params) {
  json body = {{"cmd", cdp_command}, {"params", params}};
  return command("POST", "/session/" + id_ + "/goog/cdp/execute", &body, cdp_command);
}

void WebDriverSession::close() {
  if (!open_) return;
  open_ = false;
  command("DELETE", "/session/" + id_, nullptr, "Delete Session");
}

}  // namespace hw
