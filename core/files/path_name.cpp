#include "core/files/path_name.h"

#include <fmt/format.h>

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
  const auto refused = [&](std::string_view why) {
    return make_error(fmt::format("{} is not a name within a folder ({})", shown(text), why));
  };
  if (text.empty()) return refused("it is empty");
  if (text == "." || text == "..") return refused("it names a folder, not an entry of one");
  if (text.find('/') != text.npos || text.find('\\') != text.npos) {
    return refused("it holds a folder separator");
  }
  if (text.find('\0') != text.npos) return refused("it holds a NUL byte");
  return Name(std::string(text));
}

}  // namespace korvel::files
