#pragma once

// One argument of a Windows command line, in quotes, as CommandLineToArgvW and the C runtime
// split it back: a quote escaped by a backslash, and the backslashes before a quote (or before
// the closing quote) doubled. For the suite's small Windows programs that start another with
// words a test gave them, UTF-16 units and all (a lone surrogate too, which no UTF-8 carries).

#include <cstddef>
#include <string>

namespace korvel::tests {

inline std::wstring quoted_wide_argument(const std::wstring& argument) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

}  // namespace korvel::tests
