// HTML pages as trees (gumbo, parsed the way a browser builds them), with
// the few searches hoardwick needs: by tag, by attribute, in document order.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct GumboInternalNode;
struct GumboInternalOutput;

namespace hw {

// A view of one element; valid while its HtmlDocument lives.
class HtmlElement {
 public:
  explicit HtmlElement(const GumboInternalNode* node) : node_(node) {}

  // Lower-case tag name ("div", "a", "iframe").
  std::string tag() const;
  std::optional<std::string> attr(std::string_view name) const;
  // The class attribute split at white space (empty when there is none).
  std::vector<std::string> classes() const;
  // All text inside the element, without markup.
  std::string text() const;
  // The element written back as HTML; each attribute value and text passes
  // through `shown` first when one is given (to mask what a line must not
  // show).
  std::string markup(const std::function<std::string(const std::string&)>& shown = nullptr) const;

  // Every element below this one (not itself), at any depth, in document
  // order, whose tag is `tag` (any tag when empty) and that passes `pred`.
  std::vector<HtmlElement> find_all(
      std::string_view tag,
      const std::function<bool(const HtmlElement&)>& pred = nullptr) const;
  std::optional<HtmlElement> find_first(
      std::string_view tag,
      const std::function<bool(const HtmlElement&)>& pred = nullptr) const;

 private:
  const GumboInternalNode* node_;
};

class HtmlDocument {
 public:
  explicit HtmlDocument(const std::string& text);
  ~HtmlDocument();
  HtmlDocument(const HtmlDocument&) = delete;
  HtmlDocument& operator=(const HtmlDocument&) = delete;

  // The document's root ("html") element.
  HtmlElement root() const;

  // root().find_first(tag, pred), searched once per `name` for the
  // document's life: a page-wide search that each of many elements (one per
  // upload) would repeat must not make a page's work grow with the square
  // of its size. `name` must stand for the same `tag` and `pred` each time.
  std::optional<HtmlElement> find_first_once(
      const std::string& name, std::string_view tag,
      const std::function<bool(const HtmlElement&)>& pred = nullptr) const;

 private:
  std::string text_;  // gumbo points into it
  GumboInternalOutput* output_;
  mutable std::map<std::string, std::optional<HtmlElement>> found_;
};

}  // namespace hw
