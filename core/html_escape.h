#pragma once

#include <string>
#include <string_view>

namespace korvel {

// Text safe in HTML element content and in quoted attribute values: " & ' < > become &quot;
// &amp; &#39; &lt; &gt;; everything else is copied as it stands.
std::string escape_html_text(std::string_view text);

}  // namespace korvel
