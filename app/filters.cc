/*
 * Matches names against shell-style patterns and remembers which patterns ever fitted. The
 * constructor reads three pattern lists from the settings; item and file checks then run names
 * through any_matches, which sets a flag on each pattern that fits. unmatched() reads those flags,
 * so its answer means something only after the items and files have been checked.
 */
#include "app/filters.h"

#include "app/page.h"
#include "app/slug.h"

namespace hw {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The set "[...]" at pattern[p] (p on the "["): whether `c` is in it and
// where the pattern goes on; a "[" without its "]" is a plain character.
bool in_set(std::string_view pattern, size_t& p, char c) {
  size_t q = p + 1;
  const bool negated = q < pattern.size() && (pattern[q] == '!' || pattern[q] == '^');
  if (negated) ++q;
  // A "]" directly after the opening (or after the negation sign) is a member, not the end: "[]a]"
  // holds "]" and "a".
  const size_t first = q;
  bool found = false;
  for (; q < pattern.size() && (pattern[q] != ']' || q == first); ++q) {
    // A range needs an end character other than "]", so in "[a-]" the "-" is an ordinary member.
    if (q + 2 < pattern.size() && pattern[q + 1] == '-' && pattern[q + 2] != ']') {
      found = found || (lower(pattern[q]) <= lower(c) && lower(c) <= lower(pattern[q + 2]));
      q += 2;
    } else {
      found = found || lower(pattern[q]) == lower(c);
    }
  }
  // No closing "]" was found: only the "[" is consumed, and the characters after it are matched
  // one by one as plain pattern text.
  if (q >= pattern.size()) {
    ++p;
    return c == '[';
  }
  p = q + 1;
  return found != negated;
}

}  // namespace

bool pattern_matches(std::string_view pattern, std::string_view text) {
  // Greedy with one backtrack point: the last "*" seen.
  size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    size_t next = p;
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
      continue;
    }
    if (p < pattern.size() &&
        (pattern[p] == '?'   ? (next = p + 1, true)
         : pattern[p] == '[' ? in_set(pattern, next, text[t])
                             : (next = p + 1, lower(pattern[p]) == lower(text[t])))) {
      p = next;
      ++t;
      continue;
    }
    if (star == std::string_view::npos) return false;
    // Lets the last "*" swallow one more character and tries again. With "*ab" on "aab", "a" fits
    // but "b" fails on the second "a"; resume becomes 1 and "ab" then fits the rest.
    p = star + 1;
    t = ++resume;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

Filters::Filters(const Settings& settings)
    : only_items_(read(settings, "only_items")),
      skip_items_(read(settings, "skip_items")),
      skip_files_(read(settings, "skip_files")) {}

std::vector<Filters::Pattern> Filters::read(const Settings& settings, const char* key) {
  std::vector<Pattern> out;
  for (std::string& word : settings.words(key)) out.push_back({std::move(word)});
  return out;
}

bool Filters::any_matches(std::vector<Pattern>& patterns, std::string_view text) {
  bool any = false;
  // No early return at the first hit, or later patterns that also fit would be reported as
  // unmatched.
  for (Pattern& pattern : patterns) {
    if (!pattern_matches(pattern.text, text)) continue;
    pattern.matched = true;
    any = true;
  }
  return any;
}

bool Filters::leaves_out_item(const Item& item) {
  const std::vector<std::string> fields = split_fields(item.dlurl);
  const std::string directory = fields.size() > 3 ? fields[3] : "";
  const std::string slug = slugify(item.title);
  auto matches = [&](std::vector<Pattern>& patterns) {
    // Both names are tried, so that each pattern that fits is marked.
    const bool by_directory = any_matches(patterns, directory);
    const bool by_slug = any_matches(patterns, slug);
    return by_directory || by_slug;
  };
  // An item refused here is never tried against skip_items, so it marks no pattern there.
  if (!only_items_.empty() && !matches(only_items_)) return true;
  return !skip_items_.empty() && matches(skip_items_);
}

bool Filters::leaves_out_file(std::string_view name) {
  const bool out = any_matches(skip_files_, name);
  files_left_out_ += out;
  return out;
}

std::vector<Item> Filters::chosen(const std::vector<Item>& gamelist) {
  std::vector<Item> out;
  for (const Item& item : gamelist) {
    if (!leaves_out_item(item)) out.push_back(item);
  }
  return out;
}

std::vector<std::string> Filters::unmatched() const {
  std::vector<std::string> out;
  for (const auto& [key, patterns] :
       {std::pair{"only_items", &only_items_}, std::pair{"skip_items", &skip_items_},
        std::pair{"skip_files", &skip_files_}}) {
    for (const Pattern& p : *patterns) {
      if (!p.matched) out.push_back(std::string(key) + ": \"" + p.text + "\" matched nothing");
    }
  }
  return out;
}

}  // namespace hw
