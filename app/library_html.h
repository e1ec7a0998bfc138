// The library page, hoardwick-library.html: one self-contained HTML page,
// with its style sheet (app/library_html.css) inside, rendered from the
// library's data (app/library_page.h). Pure: data in, text out.
#pragma once

#include <string>

#include "app/library_page.h"

namespace hw {

// The page. Links are relative to the download directory and
// percent-encoded; every text from the storefront or the disk is escaped.
// Times are shown in local time.
std::string library_html(const Library& library);

}  // namespace hw
