#include "tests/e2e/test_page_server.h"

#include <httplib.h>

#include <fstream>
#include <sstream>

#include "formats/png_image.h"

namespace hw {

TestPageServer::TestPageServer() {
  std::string certs = HW_TEST_CA_DIR;
  server_ = std::make_unique<httplib::SSLServer>((certs + "/server.crt").c_str(),
                                                 (certs + "/server.key").c_str());
  if (!server_->is_valid()) throw std::runtime_error("test page server: bad certificate");
  // Browsers keep connections open, each holding a thread, and requests that
  // never answer hold one too.
  server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
  std::ifstream jquery(HW_JQUERY_PATH);
  std::stringstream js;
  js << jquery.rdbuf();
  add("/jquery.js", js.str(), "application/javascript");

  server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    Resource r;
    bool found;
    {
      // The resource is copied so that the lock ends before the delay. Held longer, one slow
      // answer would block add(), requests() and every other handler.
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(req.path);
      auto it = resources_.find(req.path);
      found = it != resources_.end();
      if (found) r = it->second;
    }
    if (!found) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    auto until =
        std::chrono::steady_clock::now() + (r.hang ? std::chrono::milliseconds(120000) : r.delay);
    // Sleeps in short steps, so a waiting handler notices the stop flag within about 20 ms.
    while (!stopping_ && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(r.body, r.type.c_str());
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test page server: cannot bind");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TestPageServer::~TestPageServer() {
  // Set before stop(), so that waiting handlers finish and the join below is not held up by them.
  stopping_ = true;
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string TestPageServer::url(const std::string& path, const std::string& host) const {
  return "https://" + host + ":" + std::to_string(port_) + path;
}

void TestPageServer::add(const std::string& path, std::string body, std::string type,
                         std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Adding a path again replaces its entry and also ends an earlier hang().
  resources_[path] = Resource{std::move(body), std::move(type), delay, false};
}

void TestPageServer::hang(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  resources_[path] = Resource{"", "image/png", std::chrono::milliseconds(0), true};
}

std::vector<std::string> TestPageServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::string TestPageServer::png() {
  RgbImage image(4, 4);
  return image.encode_png();
}

}  // namespace hw
