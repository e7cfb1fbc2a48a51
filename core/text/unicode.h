#pragma once

// The few Unicode character properties the programs need, answered from tables generated at
// build time from the system's ICU, so that no run has to load ICU itself.

namespace korvel::unicode {

// The White_Space property.
bool is_white_space(char32_t c);

// The Grapheme_Extend property: combining marks and the like, which attach to the character
// before them.
bool is_grapheme_extend(char32_t c);

// Whether the general category is one that shows nothing by itself: controls (Cc), format
// characters (Cf), surrogates (Cs), private use (Co), unassigned (Cn) and separators (Zs, Zl, Zp).
bool is_invisible_category(char32_t c);

// Letters (the Alphabetic property) and numbers (general category N).
bool is_letter_or_digit(char32_t c);

// The simple lower-case mapping of one character; the character itself when it has none.
char32_t to_lower(char32_t c);

}  // namespace korvel::unicode
