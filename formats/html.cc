#include "formats/html.h"

#include <gumbo.h>

#include "platform/interrupt.h"

namespace hw {
namespace {

const GumboNode* as_node(const GumboInternalNode* n) { return reinterpret_cast<const GumboNode*>(n); }

std::string tag_name(const GumboNode* n) {
  if (n->v.element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(n->v.element.tag);
  // Unknown tags keep their name as written, lower-cased.
  GumboStringPiece piece = n->v.element.original_tag;
  gumbo_tag_from_original_text(&piece);
  std::string name(piece.data, piece.length);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

// The children of an element or template; none for other nodes.
const GumboVector* children_of(const GumboNode* n) {
  if (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_TEMPLATE) return nullptr;
  return &n->v.element.children;
}

// Walks the nodes below `top` in document order without recursion: a page
// nested many thousands deep must not exhaust the stack. `enter` sees each
// node as it is reached and says whether to descend into it; `leave` sees
// each node that was descended into, after its last child.
template <typename Enter, typename Leave>
void walk(const GumboNode* top, Enter enter, Leave leave) {
  struct Frame {
    const GumboNode* node;
    unsigned next;
  };
  std::vector<Frame> stack{{top, 0}};
  for (unsigned long steps = 1; !stack.empty(); ++steps) {
    // A page of millions of elements takes a while: a signal ends it.
    if (steps % 4096 == 0) throw_if_interrupted();
    Frame& f = stack.back();
    const GumboVector* kids = children_of(f.node);
    if (!kids || f.next >= kids->length) {
      const GumboNode* done = f.node;
      stack.pop_back();
      if (!stack.empty()) leave(done);
      continue;
    }
    auto* k = static_cast<const GumboNode*>(kids->data[f.next++]);
    if (enter(k) && children_of(k)) stack.push_back({k, 0});
  }
}

void collect_text(const GumboNode* n, std::string& out) {
  walk(
      n,
      [&](const GumboNode* k) {
        if (k->type == GUMBO_NODE_TEXT || k->type == GUMBO_NODE_WHITESPACE ||
            k->type == GUMBO_NODE_CDATA) {
          out += k->v.text.text;
        }
        return true;
      },
      [](const GumboNode*) {});
}

std::string escape(const std::string& s, bool attribute) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += attribute ? "<" : "&lt;"; break;
      case '>': out += attribute ? ">" : "&gt;"; break;
      case '"': out += attribute ? "&quot;" : "\""; break;
      default: out += c;
    }
  }
  return out;
}

bool is_void(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_AREA: case GUMBO_TAG_BASE: case GUMBO_TAG_BR: case GUMBO_TAG_COL:
    case GUMBO_TAG_EMBED: case GUMBO_TAG_HR: case GUMBO_TAG_IMG: case GUMBO_TAG_INPUT:
    case GUMBO_TAG_LINK: case GUMBO_TAG_META: case GUMBO_TAG_PARAM: case GUMBO_TAG_SOURCE:
    case GUMBO_TAG_TRACK: case GUMBO_TAG_WBR:
      return true;
    default:
      return false;
  }
}

using Shown = std::function<std::string(const std::string&)>;

std::string open_tag(const GumboNode* n, const Shown& shown) {
  std::string out = "<" + tag_name(n);
  const GumboVector& attrs = n->v.element.attributes;
  for (unsigned i = 0; i < attrs.length; ++i) {
    auto* a = static_cast<GumboAttribute*>(attrs.data[i]);
    out += " " + std::string(a->name) + "=\"" +
           escape(shown ? shown(a->value) : std::string(a->value), true) + "\"";
  }
  return out + ">";
}

// Writes `n` (not an element) as HTML.
void serialise_leaf(const GumboNode* n, const Shown& shown, std::string& out) {
  auto as_shown = [&](const char* s) { return shown ? shown(s) : std::string(s); };
  switch (n->type) {
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_WHITESPACE:
      out += escape(as_shown(n->v.text.text), false);
      return;
    case GUMBO_NODE_CDATA:
      out += as_shown(n->v.text.text);
      return;
    case GUMBO_NODE_COMMENT:
      out += "<!--" + as_shown(n->v.text.text) + "-->";
      return;
    default:
      return;
  }
}

void serialise(const GumboNode* n, const Shown& shown, std::string& out) {
  out += open_tag(n, shown);
  if (is_void(n->v.element.tag)) return;
  walk(
      n,
      [&](const GumboNode* k) {
        if (!children_of(k)) {
          serialise_leaf(k, shown, out);
          return false;
        }
        out += open_tag(k, shown);
        return !is_void(k->v.element.tag);
      },
      [&](const GumboNode* k) { out += "</" + tag_name(k) + ">"; });
  out += "</" + tag_name(n) + ">";
}

void find(const GumboNode* n, std::string_view tag,
          const std::function<bool(const HtmlElement&)>& pred, std::vector<HtmlElement>& out,
          bool first_only) {
  walk(
      n,
      [&](const GumboNode* k) {
        if (first_only && !out.empty()) return false;
        if (!children_of(k)) return false;
        HtmlElement e(reinterpret_cast<const GumboInternalNode*>(k));
        if ((tag.empty() || tag_name(k) == tag) && (!pred || pred(e))) out.push_back(e);
        return true;
      },
      [](const GumboNode*) {});
}

}  // namespace

std::string HtmlElement::tag() const { return tag_name(as_node(node_)); }

std::optional<std::string> HtmlElement::attr(std::string_view name) const {
  std::string n(name);
  const GumboAttribute* a = gumbo_get_attribute(&as_node(node_)->v.element.attributes, n.c_str());
  if (!a) return std::nullopt;
  return std::string(a->value);
}

std::vector<std::string> HtmlElement::classes() const {
  std::vector<std::string> out;
  auto value = attr("class");
  if (!value) return out;
  std::string cur;
  for (char c : *value) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

std::string HtmlElement::text() const {
  std::string out;
  collect_text(as_node(node_), out);
  return out;
}

std::string HtmlElement::markup(const Shown& shown) const {
  std::string out;
  serialise(as_node(node_), shown, out);
  return out;
}

std::vector<HtmlElement> HtmlElement::find_all(
    std::string_view tag, const std::function<bool(const HtmlElement&)>& pred) const {
  std::vector<HtmlElement> out;
  find(as_node(node_), tag, pred, out, false);
  return out;
}

std::optional<HtmlElement> HtmlElement::find_first(
    std::string_view tag, const std::function<bool(const HtmlElement&)>& pred) const {
  std::vector<HtmlElement> out;
  find(as_node(node_), tag, pred, out, true);
  if (out.empty()) return std::nullopt;
  return out.front();
}

HtmlDocument::HtmlDocument(const std::string& text)
    : text_(text), output_(gumbo_parse_with_options(&kGumboDefaultOptions, text_.data(), text_.size())) {}

HtmlDocument::~HtmlDocument() { gumbo_destroy_output(&kGumboDefaultOptions, output_); }

std::optional<HtmlElement> HtmlDocument::find_first_once(
    const std::string& name, std::string_view tag,
    const std::function<bool(const HtmlElement&)>& pred) const {
  auto it = found_.find(name);
  if (it == found_.end()) it = found_.emplace(name, root().find_first(tag, pred)).first;
  return it->second;
}

HtmlElement HtmlDocument::root() const {
  return HtmlElement(reinterpret_cast<const GumboInternalNode*>(output_->root));
}

}  // namespace hw
