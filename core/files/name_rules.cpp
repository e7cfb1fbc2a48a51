#include "core/files/name_rules.h"

#include <array>

namespace korvel::files {

namespace {

char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return true;
}

// A device's name: CON, PRN, AUX and NUL, the console's CONIN$ and CONOUT$, and COM and LPT with a
// digit from 1 to 9 or one of the superscript digits ¹, ² and ³ (in UTF-8), which the system reads
// as digits there.
bool names_a_device(std::string_view stem) {
  for (const std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (equal_ignoring_ascii_case(stem, device)) return true;
  }
  if (stem.size() < 4) return false;
  const std::string_view port = stem.substr(0, 3);
  if (!equal_ignoring_ascii_case(port, "COM") && !equal_ignoring_ascii_case(port, "LPT")) {
    return false;
  }
  const std::string_view digit = stem.substr(3);
  if (digit.size() == 1) return digit[0] >= '1' && digit[0] <= '9';
  constexpr std::array<std::string_view, 3> kSuperscripts{"\xc2\xb9", "\xc2\xb2", "\xc2\xb3"};
  for (const std::string_view superscript : kSuperscripts) {
    if (digit == superscript) return true;
  }
  return false;
}

// The part of a name the system matches against its devices: up to the first dot, without the
// spaces that end it.
std::string_view device_stem(std::string_view text) {
  std::string_view stem = text.substr(0, text.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  return stem;
}

}  // namespace

std::optional<std::string> linux_name_refusal(std::string_view text) {
  if (text.empty()) return "it is empty";
  if (text == "." || text == "..") return "it names a folder, not an entry of one";
  if (text.find('/') != text.npos || text.find('\\') != text.npos) {
    return "it holds a folder separator";
  }
  if (text.find('\0') != text.npos) return "it holds a NUL byte";
  return std::nullopt;
}

std::optional<std::string> windows_name_refusal(std::string_view text) {
  if (auto refused = linux_name_refusal(text)) return refused;
  if (text.find(':') != text.npos) return "it holds a colon, which names a stream of a file";
  for (const unsigned char c : text) {
    if (c < 0x20) return "it holds a control character";
  }
  if (const auto at = text.find_first_of("<>\"|?*"); at != text.npos) {
    return std::string("it holds \"") + text[at] + "\", which no file name may hold";
  }
  if (text.back() == '.' || text.back() == ' ') {
    return "it ends in a dot or a space, which the system would drop";
  }
  if (names_a_device(device_stem(text))) return "it names a device of the system";
  return std::nullopt;
}

}  // namespace korvel::files
