// The record kept beside a partial file, which lets a later transfer ask
// the server only for the rest of the same body, and the reading of the
// numbers that decide whether an answer continues it: Content-Length and
// Content-Range.
#pragma once

#include <optional>
#include <string>

namespace hw {

// What identifies the body a partial file holds the start of; kept beside
// it as partial path + ".part" from before its first byte until it takes
// its final name, so that a later transfer asks only for the rest. Never a
// secret: the address is kept without its query.
struct PartialRecord {
  std::string address;  // address_without_query
  std::string final_path;
  long long total = 0;  // the whole body's length
  std::string etag;     // empty: none given
  std::string last_modified;
  // The old copy made for this transfer, if any, so that the attempt that
  // completes the body can drop it when the bytes turn out the same.
  std::string old_copy;
};

// `url` cut before its "?" (and "#"), its user name and password masked:
// neither the purchase key nor a password reaches disk.
std::string address_without_query(const std::string& url);

// A record as the text of its file, and back; nullopt for a text that is
// not a whole record (a line missing, a total that is not a number). The
// old-copy line is written only when there is one, and a record without
// it is whole.
std::string format_record(const PartialRecord& record);
std::optional<PartialRecord> parse_record(const std::string& text);

// A whole number from a header value (Content-Length) or a record's line;
// nullopt when the text is missing, empty or more than a number.
std::optional<long long> whole_number(const std::optional<std::string>& text);

// "bytes FIRST-LAST/TOTAL" of a Content-Range header.
struct ContentRange {
  long long first = 0;
  long long last = 0;
  long long total = 0;
};
std::optional<ContentRange> parse_content_range(const std::string& text);

}  // namespace hw
