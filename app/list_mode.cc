/*
 * Gives each file a listing run meets one output line and a place in the tallies. file() and
 * by_hand() choose the counter and the wording and pass on to line(), which prints; totals() reads
 * what they gathered, so it belongs after the last of them. The form, JSON or text, is fixed at
 * construction and holds for the closing line too.
 */
#include "app/list_mode.h"

#include <nlohmann/json.hpp>

#include "platform/files.h"

namespace hw {

void ListPlan::line(const std::string& item, const std::string& name,
                    std::optional<long long> size, const char* what) {
  // Counted here for both callers, so files_ stays the sum of to_fetch_, complete_ and by_hand_.
  ++files_;
  if (json_) {
    nlohmann::json j = {{"item", item}, {"name", name}, {"what", what}};
    j["size"] = size ? nlohmann::json(*size) : nlohmann::json(nullptr);
    // Bytes that are not UTF-8 become U+FFFD; with the default handler dump() would throw on such
    // a name.
    out_ << j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  } else {
    out_ << item << "/" << name << "  "
         << (size ? std::to_string(*size) + " bytes" : std::string("size unknown")) << "  "
         << what << "\n";
  }
  out_.flush();
}

void ListPlan::file(const std::string& item, const std::string& name,
                    std::optional<long long> size, bool exists, bool complete) {
  if (complete) {
    ++complete_;
    line(item, name, size, "already complete");
    return;
  }
  ++to_fetch_;
  // A negative size counts as unknown: cast to uint64_t, -1 would wrap and spoil the sum.
  if (size && *size >= 0) {
    bytes_ += static_cast<uint64_t>(*size);
  } else {
    size_unknown_ = true;
  }
  line(item, name, size, exists ? "changed" : "new");
}

void ListPlan::by_hand(const std::string& item, const std::string& address) {
  ++by_hand_;
  line(item, address, std::nullopt, "to fetch by hand");
}

void ListPlan::totals(const std::filesystem::path& dir) {
  std::optional<DiskSpace> space = disk_space(dir);
  if (json_) {
    nlohmann::json j = {{"files", files_},        {"to_fetch", to_fetch_},
                        {"complete", complete_},  {"by_hand", by_hand_},
                        {"bytes_to_fetch", bytes_}, {"sizes_unknown", size_unknown_}};
    j["free_bytes"] = space ? nlohmann::json(space->free) : nlohmann::json(nullptr);
    out_ << nlohmann::json{{"totals", j}}.dump() << "\n";
  } else {
    out_ << "Files: " << files_ << " (" << to_fetch_ << " to fetch, " << complete_
         << " already complete, " << by_hand_ << " to fetch by hand); " << bytes_
         << " bytes to fetch" << (size_unknown_ ? " and files of unknown size" : "") << "; "
         << (space ? std::to_string(space->free) + " bytes free" : std::string("free space unknown"))
         << " on " << path_utf8(dir) << "\n";
  }
  out_.flush();
}

}  // namespace hw
