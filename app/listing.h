// The purchase listing: every page of the storefront's purchases list read
// into `gamelist`, with the page dots, the sign-in test and the count line.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/log.h"
#include "app/settings.h"
#include "formats/html.h"
#include "net/http_session.h"

namespace hw {

struct Item {
  std::string title;  // slug of the title shown in the list
  std::string dlurl;  // absolute address of the item's download page
  // The title as the list shows it: the title link's text with each run of
  // white space made one blank and trimmed, control characters escaped and
  // secrets withheld. Empty: not known (the slug stands in for it).
  std::string shown_title{};
};

// `text` as a title to show: runs of white space (ASCII and U+00A0) made
// one blank, trimmed at both ends, control characters escaped.
std::string tidy_title(std::string_view text);

// The items of one purchases page, in document order. Registers each
// purchase key with the log as a secret and prints the "Item found" debug
// lines. Throws FormatError naming `url` for a cell without a title link, a
// download link or its href.
std::vector<Item> read_items(const HtmlDocument& page, const std::string& url, Log& log);

// Reads every purchases page through `session`. Returns nullopt when the
// first page answers with a status other than 200 (its error line printed).
// Throws ExitRequest(1) when the cookies do not sign the user in, after
// the error line and, when `why_signed_out` gives a text, an info line
// with it. Throws NetworkError when a page gets no answer.
std::optional<std::vector<Item>> list_purchases(
    HttpSession& session, Log& log,
    const std::function<std::optional<std::string>()>& why_signed_out = {});

}  // namespace hw
