#pragma once

#include <string>

namespace korvel {

// `c` appended in UTF-8. A surrogate is written as its own three bytes, which a check of UTF-8
// refuses: a caller that must not pass one on checks the text after.
void append_utf8(std::string& out, char32_t c);

}  // namespace korvel
