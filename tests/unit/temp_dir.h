// A temporary directory for a unit test, removed at the end; optionally
// the working directory while it lives.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

#include "platform/files.h"

namespace hw {

class TempDir {
 public:
  explicit TempDir(bool enter = false) {
    // A new directory of a random name (mkdtemp is POSIX only).
    std::random_device random;
    for (int attempt = 0; path_.empty(); ++attempt) {
      if (attempt == 100) throw std::runtime_error("cannot create a temporary directory");
      auto candidate = std::filesystem::temp_directory_path() /
                       ("hw-test-" + std::to_string(random() % 1000000000));
      if (std::filesystem::create_directory(candidate)) path_ = candidate;
    }
    if (enter) {
      old_ = std::filesystem::current_path();
      std::filesystem::current_path(path_);
    }
  }
  ~TempDir() {
    if (!old_.empty()) std::filesystem::current_path(old_);
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  // `name` is UTF-8 text (as the program's names are), also on Windows.
  std::filesystem::path operator/(const std::string& name) const {
    return path_ / utf8_path(name);
  }

  void write(const std::string& name, const std::string& content) const {
    std::filesystem::create_directories((*this / name).parent_path());
    std::ofstream(*this / name, std::ios::binary) << content;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(*this / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::filesystem::path path_;
  std::filesystem::path old_;
};

// `text` without the "YYYY-MM-DD HH:MM:SS " stamps of its lines.
inline std::string without_stamps(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    bool stamp = text.size() - i >= 20 && text[i + 4] == '-' && text[i + 7] == '-' &&
                 text[i + 10] == ' ' && text[i + 13] == ':' && text[i + 16] == ':' &&
                 text[i + 19] == ' ' && std::isdigit(static_cast<unsigned char>(text[i]));
    if (stamp) {
      i += 20;
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace hw
