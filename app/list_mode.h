// What `hoardwick --list` says: a run's steps up to each file's headers,
// and for each file what the run would do with it, without a body read, a
// file or a marker written. The stages tell the plan (held by the run's
// record) what they find in place of fetching.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

namespace hw {

class ListPlan {
 public:
  // Lines go to `out`, as text or as JSON lines.
  ListPlan(std::ostream& out, bool json) : out_(out), json_(json) {}

  // The file `name` of item `item` would be fetched as new (nothing at its
  // final path), changed (an old copy would be made) or found complete.
  void file(const std::string& item, const std::string& name, std::optional<long long> size,
            bool exists, bool complete);
  // A file of `item` at `address` that the run leaves to the user.
  void by_hand(const std::string& item, const std::string& address);

  // The closing line: files, bytes to fetch and free space in `dir`.
  void totals(const std::filesystem::path& dir);

 private:
  void line(const std::string& item, const std::string& name, std::optional<long long> size,
            const char* what);

  std::ostream& out_;
  bool json_;
  int files_ = 0, to_fetch_ = 0, complete_ = 0, by_hand_ = 0;
  uint64_t bytes_ = 0;
  bool size_unknown_ = false;
};

}  // namespace hw
