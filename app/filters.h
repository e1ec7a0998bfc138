// What the settings leave out of a run: items by only_items and
// skip_items (matched against the item's directory name and its title's
// slug), files by skip_files (matched against the name the download page
// offers). Patterns are shell-style: "*" any text, "?" one character,
// "[...]" one of a set ("[!...]" none of it), letters in any case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/listing.h"
#include "app/settings.h"

namespace hw {

// True when `text` matches the whole of `pattern`.
bool pattern_matches(std::string_view pattern, std::string_view text);

class Filters {
 public:
  // Reads the three keys; a key that is not set leaves nothing out.
  explicit Filters(const Settings& settings);

  // True when only_items is set and the item matches none of it, or when
  // it matches skip_items.
  bool leaves_out_item(const Item& item);

  // True when the offered file name matches skip_files.
  bool leaves_out_file(std::string_view name);

  // The items of `gamelist` that the run works on, in order.
  std::vector<Item> chosen(const std::vector<Item>& gamelist);

  // Warning texts, one per pattern that matched nothing so far.
  std::vector<std::string> unmatched() const;

  bool skips_files() const { return !skip_files_.empty(); }
  // The files leaves_out_file left out so far.
  int files_left_out() const { return files_left_out_; }

 private:
  struct Pattern {
    std::string text;
    bool matched = false;
  };
  static std::vector<Pattern> read(const Settings& settings, const char* key);
  // True when `text` matches any of `patterns`, marking each that does.
  static bool any_matches(std::vector<Pattern>& patterns, std::string_view text);

  std::vector<Pattern> only_items_, skip_items_, skip_files_;
  int files_left_out_ = 0;
};

}  // namespace hw
