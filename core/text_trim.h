#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace korvel {

// The text without the characters of Unicode's White_Space property at either end (the
// characters a user can type around a value without meaning them); a byte that is not part of a
// well-formed character ends the trimming there.
std::string_view white_space_trimmed(std::string_view text);
// The same as a string of its own.
std::string trim_white_space(std::string_view text);

// The text without ASCII white space (as isspace in the C locale) at either end: for lines of
// tools' output and of files whose format is ASCII.
inline std::string_view trim_ascii_space(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

}  // namespace korvel
