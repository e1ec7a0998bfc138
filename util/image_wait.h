// The image-load wait: before a page is measured and photographed, a script
// in the page waits until every image named in an inline style attribute
// ("url(...)") has loaded or failed, under a time limit. It works through
// the page's own jQuery ("$"); img elements are listed but not awaited.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/page_driver.h"

namespace hw {

// Sets the session's script time limit to `timeout` (it stays in force for
// the later scripts of the session) and runs the wait script with Execute
// Async Script. Returns once every style image has settled. Throws
// ScriptTimeout when the limit passes first; WebDriverError with code
// "javascript error" at once when the page has no jQuery as "$" or a quoted
// style address does not parse; and whatever else the driver throws.
void wait_until_images_loaded(PageDriver& driver,
                              std::chrono::seconds timeout = std::chrono::seconds(30));

// The wait script exactly as it is sent.
const std::string& image_wait_script();

// `text` without the leading white space that all its non-blank lines
// share; lines of white space alone become empty.
std::string strip_common_indent(std::string_view text);

}  // namespace hw
