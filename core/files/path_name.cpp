#include "core/files/path_name.h"

#include <fmt/format.h>

#include "core/files/name_rules.h"

namespace korvel::files {

namespace {

// What a refusal shows of the text: control bytes never reach a terminal or a log line raw.
std::string shown(std::string_view text) {
  std::string out;
  for (const unsigned char c : text.substr(0, 200)) {
    if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return "\"" + out + (text.size() > 200 ? "…\"" : "\"");
}

}  // namespace

Result<Name> Name::of(std::string_view text) {
  if (auto refused = system_name_refusal(text)) {
    return make_error(fmt::format("{} is not a name within a folder ({})", shown(text), *refused));
  }
  return Name(std::string(text));
}

}  // namespace korvel::files
