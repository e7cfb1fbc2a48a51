#include <windows.h>

#include <string>
#include <string_view>
#include <utility>

#include "core/files/path_text.h"
#include "core/text/utf8.h"
#include "platform/detail/input_relay_windows.h"
#include "platform/program_arguments.h"

// The status of a command line the program does not take (the parser's).
constexpr int kUsageStatus = 2;

// The wide entry point (linked with -municode): the C runtime hands over the command line split
// into arguments in UTF-16, which no code page narrows. An argument holding a surrogate that
// pairs with none is no text: refused before anything reads it, so that no answer or message
// shows it altered or as bytes that are not UTF-8.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  if (argc > 0 && argv != nullptr) {
    arguments.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) {
      const auto* units = reinterpret_cast<const char16_t*>(argv[i]);
      arguments.push_back(korvel::files::utf8_of_utf16(std::u16string_view(units)));
      if (!korvel::is_valid_utf8(arguments.back())) {
        // Its own bytes, as every other line of the program: no text mode's CR before the LF.
        const std::string said = "error: argument " + std::to_string(i) +
                                 " holds a UTF-16 surrogate that pairs with no other, which is no "
                                 "text; nothing was done\n";
        DWORD wrote = 0;
        ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), said.data(), static_cast<DWORD>(said.size()),
                    &wrote, nullptr);
        return kUsageStatus;
      }
    }
  }
  korvel::platform::detail::relay_standard_input_without_look();
  return korvel::platform::program_main(std::move(arguments));
}
