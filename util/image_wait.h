// The image-load wait: before a page is measured and photographed, the page
// loads what a reader would see (lazy images, content loaded on scrolling,
// img elements, web fonts), then a script waits until every image named in
// an inline style attribute ("url(...)") has loaded or failed, all under
// one time limit. The second script works through the page's own jQuery
// ("$").
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "browser/page_driver.h"

namespace hw {

// Sets the session's script time limit to `timeout` and runs the page-load
// script, then the wait script with what is left of the limit, both with
// Execute Async Script; afterwards the limit is `timeout` again (it stays
// in force for the later scripts of the session). Returns once the page has
// loaded and every style image has settled; the page is then scrolled to
// the top. Throws ScriptTimeout when the limit passes first (the page is
// left as it stands); WebDriverError with code "javascript error" when the
// page has no jQuery as "$" or a quoted style address does not parse; and
// whatever else the driver throws.
void wait_until_images_loaded(PageDriver& driver,
                              std::chrono::seconds timeout = std::chrono::seconds(30));

// The page-load script exactly as it is sent.
const std::string& page_load_script();

// The wait script exactly as it is sent.
const std::string& image_wait_script();

// `text` without the leading white space that all its non-blank lines
// share; lines of white space alone become empty.
std::string strip_common_indent(std::string_view text);

}  // namespace hw
