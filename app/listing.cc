#include "app/listing.h"

#include "app/page.h"
#include "app/slug.h"
#include "config/storefront.h"
#include "core/bounded_text.h"
#include "core/errors.h"
#include "platform/interrupt.h"

namespace hw {
namespace {

bool has_next_page(const HtmlDocument& page) {
  return page.root()
      .find_first("div",
                  [](const HtmlElement& e) { return has_class(e, "next_page forward_link"); })
      .has_value();
}

// A cell's download link.
std::optional<HtmlElement> download_button(const HtmlElement& cell) {
  return cell.find_first("a", [](const HtmlElement& e) { return has_class(e, "button"); });
}

}  // namespace

std::string tidy_title(std::string_view text) {
  std::string out;
  bool blank = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool nbsp = c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0';
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || nbsp) {
      blank = !out.empty();
      if (nbsp) ++i;
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return escape_controls(out);
}

// A page nested past kMaxHtmlDepth would hold the parser for minutes: it
// is refused, naming `url`, before it is parsed.
void check_depth(const std::string& body, const std::string& url) {
  if (!html_depth_within(body)) {
    throw FormatError(url + ": the page nests elements deeper than " +
                      std::to_string(kMaxHtmlDepth) + " levels; refused");
  }
}

std::vector<Item> read_items(const HtmlDocument& page, const std::string& url, Log& log) {
  std::vector<Item> items;
  auto cells = page.root().find_all(
      "div", [](const HtmlElement& e) { return has_class(e, "game_cell_data"); });
  // Every key of the page is withheld before the first line is printed: a
  // cell's address may hold the key of a cell further down.
  for (const HtmlElement& cell : cells) {
    auto button = download_button(cell);
    std::vector<std::string> fields = split_fields(button ? button->attr("href").value_or("") : "");
    if (fields.size() >= 6) log.secrets().withhold(fields[5]);
  }
  int n = 0;
  for (const HtmlElement& cell : cells) {
    throw_if_interrupted();
    ++n;
    auto where = [&] { return url + ": item cell " + std::to_string(n); };
    auto title_link =
        cell.find_first("a", [](const HtmlElement& e) { return has_class(e, "title game_link"); });
    if (!title_link) throw FormatError(where() + " has no title link (a.title.game_link)");
    auto button = download_button(cell);
    if (!button) throw FormatError(where() + " has no download link (a.button)");
    auto href = button->attr("href");
    if (!href) throw FormatError(where() + ": its download link has no href");
    const std::string text = title_link->text();
    Item item{slugify(text), *href, log.secrets().text(tidy_title(text))};
    // An address that is not absolute has no fields to tell its key by (it
    // may hold another cell's key anywhere): it is not shown at all. An
    // absolute one may hold another cell's key in another field: every key
    // of the page is withheld from it too.
    const std::string shown = is_absolute(item.dlurl)
                                  ? log.secrets().address(withhold_key(item.dlurl))
                                  : std::string(kMask);
    // The title is page text too, and may hold a key.
    log.debug("Item found - Title: " + log.secrets().text(item.title) + ". url: " + shown);
    items.push_back(std::move(item));
  }
  return items;
}

std::optional<std::vector<Item>> list_purchases(
    HttpSession& session, Log& log,
    const std::function<std::optional<std::string>()>& why_signed_out) {
  const std::string first_url = storefront::mypurchases_url();
  log.info_open("Loading and parsing my claimed purchases: ");
  HttpResponse first = session.get(first_url);
  if (first.status != 200) {
    log.error("Could not access " + first_url + " properly [" + std::to_string(first.status) + "]");
    return std::nullopt;
  }
  if (first.url != first_url) {
    log.end_line();
    log.error("Not properly authenticated, please provide cookies.");
    if (why_signed_out) {
      if (std::optional<std::string> why = why_signed_out()) log.info(*why);
    }
    throw ExitRequest(1);
  }
  std::vector<Item> gamelist;
  bool more;
  {
    check_depth(first.body, first_url);
    HtmlDocument page(first.body);
    gamelist = read_items(page, first_url, log);
    more = has_next_page(page);
  }
  for (int pagecounter = 1; more;) {
    ++pagecounter;
    log.write(".", true);
    std::string url = first_url + "?page=" + std::to_string(pagecounter);
    HttpResponse r = session.get(url);
    if (r.status != 200) {
      log.write(" [" + std::to_string(pagecounter) + "]\n", true);
      break;
    }
    check_depth(r.body, url);
    HtmlDocument page(r.body);
    std::vector<Item> items = read_items(page, url, log);
    gamelist.insert(gamelist.end(), items.begin(), items.end());
    more = has_next_page(page);
  }
  log.end_line();
  log.info(std::to_string(gamelist.size()) + " items found.");
  return gamelist;
}

}  // namespace hw
