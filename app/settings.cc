#include "app/settings.h"

#include <fstream>

namespace hw {

Settings::Settings() {
  ini_.set("DEFAULT", "download_directory", "Downloads");
  ini_.set("DEFAULT", "cookie_file", "cookies-tolvane.txt");
  ini_.set("DEFAULT", "create_pdf", "ON");
  ini_.set("DEFAULT", "create_png", "ON");
  ini_.set("DEFAULT", "download_videos", "ON");
  ini_.set("DEFAULT", "debug_logs", "OFF");
}

void Settings::read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  read(in, path);
}

std::string Settings::get(const std::string& key) const { return ini_.get("DEFAULT", key); }

}  // namespace hw
