#include <string_view>
#include <utility>

#include "core/files/path_text.h"
#include "platform/detail/input_relay_windows.h"
#include "platform/program_arguments.h"

// The wide entry point (linked with -municode): the C runtime hands over the command line split
// into arguments in UTF-16, which no code page narrows.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  if (argc > 0 && argv != nullptr) {
    arguments.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) {
      const auto* units = reinterpret_cast<const char16_t*>(argv[i]);
      arguments.push_back(korvel::files::utf8_of_utf16(std::u16string_view(units)));
    }
  }
  korvel::platform::detail::relay_standard_input_without_look();
  return korvel::platform::program_main(std::move(arguments));
}
