#include "platform/local_boundary/system_names.h"

#include <algorithm>

namespace korvel::platform::local_boundary {
namespace {

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool windows_separator(char c) {
  return c == '\\' || c == '/';
}

}  // namespace

bool absolute_posix_entry(std::string_view entry) {
  return !entry.empty() && entry.front() == '/';
}

bool absolute_windows_entry(std::string_view entry) {
  if (entry.size() >= 3 && windows_separator(entry[0]) && windows_separator(entry[1])) {
    return true;
  }
  const bool drive = entry.size() >= 3 &&
                     ((entry[0] >= 'A' && entry[0] <= 'Z') || (entry[0] >= 'a' && entry[0] <= 'z'));
  return drive && entry[1] == ':' && windows_separator(entry[2]);
}

bool same_variable_name(std::string_view a, std::string_view b, const SystemNames& names) {
  if (!names.variable_names_ignore_case) return a == b;
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

}  // namespace korvel::platform::local_boundary
