// Outside text (pages, JSON replies, header values, the resume marker) is
// read with bounds: a nesting depth checked before a parser builds a tree,
// excerpts of a few hundred bytes in error descriptions, and control
// characters shown escaped, so that a server can neither exhaust the stack
// nor drive the user's terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hw {

// The deepest nesting of arrays and objects taken from outside JSON.
inline constexpr size_t kMaxJsonDepth = 512;

// True when no array or object in `text` lies deeper than `max_depth`
// (brackets inside strings do not count). Linear, no recursion; says
// nothing about whether `text` is JSON.
bool json_depth_within(std::string_view text, size_t max_depth = kMaxJsonDepth);

// The deepest nesting of elements taken from an outside page. The HTML
// parser's work grows with the square of a page's depth (a page of 20,000
// nested elements costs minutes); browsers themselves nest no deeper than
// 512. Real pages stay far below either.
inline constexpr size_t kMaxHtmlDepth = 1024;

// True when the elements of the HTML `text` nest no deeper than
// `max_depth`, estimated in one pass without parsing: start tags count
// unless void, self-closing or of an element whose end tag may be left out
// (p, li, td and the like), end tags count down; comments and the content
// of script and style elements are skipped. The estimate errs on the deep
// side only for pages that leave many ordinary elements unclosed.
bool html_depth_within(std::string_view text, size_t max_depth = kMaxHtmlDepth);

// `text` with every control character (C0, DEL, and C1 as UTF-8) written
// as an escape: ESC becomes "\x1b", U+009B "\u009b". Everything else is
// kept, also bytes that are not UTF-8. With `keep_line_ends`, "\n" stays
// (a text of several lines of our own).
std::string escape_controls(std::string_view text, bool keep_line_ends = false);

// True when `text` holds a control character that escape_controls changes.
bool has_controls(std::string_view text);

// `text` with each control character replaced by `substitute`: for names
// of files, which must not carry them.
std::string replace_controls(std::string_view text, char substitute = '_');

// The start of `text` (cut at a character boundary), escaped, in at most
// `limit` characters as shown, with "... (N bytes)" appended when it was
// cut: what an error description quotes of a text it received.
std::string excerpt(std::string_view text, size_t limit = 200);

}  // namespace hw
