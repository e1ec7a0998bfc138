/*
 * Writes a partial file's record as lines of "key value" and reads it back, accepting only the
 * keys and order that format_record gives. The number and range parsers are as strict: text left
 * over after a match makes them return nullopt.
 */
#include "dltool/partial_record.h"

#include <cstdio>
#include <cstring>
#include <exception>

#include "core/secrets.h"

namespace hw {

std::optional<long long> whole_number(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  size_t used = 0;
  try {
    // stoll skips leading blanks and takes a sign, so "-5" passes and callers check the range;
    // "5x" stops at used 1 and is refused. Overflow throws and ends as nullopt.
    long long v = std::stoll(*text, &used);
    if (used != text->size()) return std::nullopt;
    return v;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string address_without_query(const std::string& url) {
  return mask_credentials(url.substr(0, url.find_first_of("?#")));
}

std::string format_record(const PartialRecord& record) {
  return "address " + record.address + "\nfinal_path " + record.final_path + "\ntotal " +
         std::to_string(record.total) + "\netag " + record.etag + "\nlast_modified " +
         record.last_modified + "\n" +
         (record.old_copy.empty() ? "" : "old_copy " + record.old_copy + "\n");
}

std::optional<PartialRecord> parse_record(const std::string& text) {
  PartialRecord record;
  // The null slot marks "total", which is parsed as a number instead of copied.
  std::string* fields[] = {&record.address, &record.final_path, nullptr, &record.etag,
                           &record.last_modified};
  const char* keys[] = {"address ", "final_path ", "total ", "etag ", "last_modified "};
  size_t at = 0;
  for (int i = 0; i < 5; ++i) {
    size_t key = std::strlen(keys[i]);
    size_t eol = text.find('\n', at);
    if (eol == std::string::npos || text.compare(at, key, keys[i]) != 0) return std::nullopt;
    std::string value = text.substr(at + key, eol - at - key);
    if (fields[i]) {
      *fields[i] = value;
    } else {
      auto total = whole_number(value);
      if (!total || *total <= 0) return std::nullopt;
      record.total = *total;
    }
    at = eol + 1;
  }
  const std::string old_key = "old_copy ";
  size_t eol = text.find('\n', at);
  if (eol != std::string::npos && text.compare(at, old_key.size(), old_key) == 0) {
    record.old_copy = text.substr(at + old_key.size(), eol - at - old_key.size());
    at = eol + 1;
  }
  // A last line without its newline leaves `at` short of the end, so a record cut off there is
  // refused.
  if (at != text.size() || record.address.empty() || record.final_path.empty()) {
    return std::nullopt;
  }
  return record;
}

std::optional<ContentRange> parse_content_range(const std::string& text) {
  ContentRange range;
  char tail = 0;
  if (std::sscanf(text.c_str(), "bytes %lld-%lld/%lld%c", &range.first, &range.last, &range.total,
                  &tail) != 3) {
    return std::nullopt;
  }
  // `last` is inclusive, so 0-99/100 passes and 0-100/100 does not.
  if (range.first < 0 || range.last < range.first || range.total <= range.last) return std::nullopt;
  return range;
}

}  // namespace hw
