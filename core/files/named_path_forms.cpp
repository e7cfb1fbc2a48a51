/*
 * Judges a path by its text alone, without touching the file system, and respells Windows drive
 * paths. A refusal first settles the prefix (share, device namespace, long form, drive), then
 * checks what is left component by component; the first match gives the words, and none means the
 * path is accepted. The respelling is separate and refuses nothing. Under the posix forms both
 * leave the path alone. The forms are a parameter, so the Windows rules can run on either system.
 */
#include "core/files/named_path_forms.h"

#include <fmt/format.h>
#include <array>

namespace korvel::files {
namespace {

bool separator(char c) {
  return c == '\\' || c == '/';
}

char upper(char c) {
  // Only ASCII letters change, whatever the locale, so the bytes of a UTF-8 character pass through
  // untouched.
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool letter(char c) {
  return upper(c) >= 'A' && upper(c) <= 'Z';
}

bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

// "C:\" or "C:/" at the start.
bool drive_root(std::string_view path) {
  return path.size() >= 3 && letter(path[0]) && path[1] == ':' && separator(path[2]);
}

// A component whose name before its first dot, with trailing spaces and dots dropped as Windows
// drops them, is a device's: "NUL", "con.txt", "COM1 ", "lpt9.log", "COM¹".
std::optional<std::string_view> device_name(std::string_view component) {
  // With no dot, find gives npos and the whole component is the stem; "lpt9.log" gives "lpt9".
  std::string_view stem = component.substr(0, component.find('.'));
  while (!stem.empty() && (stem.back() == ' ' || stem.back() == '.')) stem.remove_suffix(1);
  static constexpr std::array<std::string_view, 6> kPlain{"CON", "PRN",    "AUX",
                                                          "NUL", "CONIN$", "CONOUT$"};
  for (std::string_view name : kPlain) {
    // Gives the table's spelling, so "nul.txt" is reported as NUL, while a port below keeps the
    // caller's letters.
    if (same_letters(stem, name)) return name;
  }
  // Windows takes the superscript digits one to three (U+00B9, U+00B2, U+00B3) for the ports'
  // digits too: "COM¹" is a port.
  const std::string_view number = stem.size() > 3 ? stem.substr(3) : std::string_view{};
  const bool digit = number.size() == 1 && number[0] >= '1' && number[0] <= '9';
  // Each superscript is two bytes in UTF-8, so it is compared as a string and not as one char.
  const bool superscript = number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
  if ((digit || superscript) &&
      (same_letters(stem.substr(0, 3), "COM") || same_letters(stem.substr(0, 3), "LPT"))) {
    // A view into the caller's path, valid only as long as that text is.
    return stem;
  }
  return std::nullopt;
}

std::optional<std::string> windows_refusal_words(std::string_view path) {
  std::string_view rest = path;
  if (rest.size() >= 2 && separator(rest[0]) && separator(rest[1])) {
    const bool long_form = rest.size() >= 4 && rest[2] == '?' && separator(rest[3]);
    const bool device = rest.size() >= 4 && rest[2] == '.' && separator(rest[3]);
    if (device || (long_form && !drive_root(rest.substr(4)))) {
      // "\\?\UNC\" is eight characters: the letters sit at 4 to 6 and their separator at 7. It is
      // told apart here so that it gets the share's words.
      if (long_form && rest.size() >= 8 && same_letters(rest.substr(4, 3), "UNC") &&
          separator(rest[7])) {
        return std::string(
            "names a share on another machine, which is not opened: its open "
            "would send this account's credentials there");
      }
      return std::string("names a device or a pipe, not a file");
    }
    if (!long_form) {
      return std::string(
          "names a share on another machine, which is not opened: its open "
          "would send this account's credentials there");
    }
    // Only a long form with a drive root gets here: "\\?\C:\x" goes on as "C:\x".
    rest.remove_prefix(4);
  }
  if (drive_root(rest)) {
    // The drive's colon must go before the loop, which would take it for a stream's.
    rest.remove_prefix(2);
  } else if (rest.size() >= 2 && letter(rest[0]) && rest[1] == ':') {
    return fmt::format(
        "names a place relative to the current folder of drive {}:, which changes with the "
        "process, not a fixed one",
        upper(rest[0]));
  }
  std::size_t start = 0;
  // An end at rest.size() sets start one past it, which ends the loop; empty components from
  // leading, doubled or trailing separators pass every check.
  while (start <= rest.size()) {
    std::size_t end = start;
    while (end < rest.size() && !separator(rest[end])) ++end;
    const std::string_view component = rest.substr(start, end - start);
    // Asked before the trailing dot or space, so "COM1 " is refused as a device.
    if (auto device = device_name(component)) {
      return fmt::format("names the device {}, not a file", *device);
    }
    if (component != "." && component != ".." && !component.empty() &&
        (component.back() == '.' || component.back() == ' ')) {
      return fmt::format(
          "names \"{}\", whose last dot or space Windows drops from a name, so it would "
          "reach another file than the one it spells: it is not opened",
          component);
    }
    if (component.find(':') != std::string_view::npos) {
      return std::string("names a stream of a file or a drive in the middle of a path, not a file");
    }
    start = end + 1;
  }
  return std::nullopt;
}

// The system's own form of a name (bytes or UTF-16 units), in Windows' plain drive form.
template <typename Unit>
std::basic_string<Unit> plain_drive_units(std::basic_string<Unit> units) {
  const auto is_separator = [](Unit c) { return c == Unit('\\') || c == Unit('/'); };
  const auto is_letter = [](Unit c) {
    return (c >= Unit('A') && c <= Unit('Z')) || (c >= Unit('a') && c <= Unit('z'));
  };
  // Seven units is the shortest match, "\\?\C:\"; a share or device path in long form keeps its
  // prefix.
  const bool long_drive_form = units.size() >= 7 && is_separator(units[0]) &&
                               is_separator(units[1]) && units[2] == Unit('?') &&
                               is_separator(units[3]) && is_letter(units[4]) &&
                               units[5] == Unit(':') && is_separator(units[6]);
  if (long_drive_form) units.erase(0, 4);
  for (Unit& unit : units) {
    if (unit == Unit('/')) unit = Unit('\\');
  }
  return units;
}

}  // namespace

std::filesystem::path plain_drive_path(const std::filesystem::path& path, PathForms forms) {
  if (forms == PathForms::posix) return path;
  return std::filesystem::path(plain_drive_units(path.native()));
}

std::optional<std::string> named_path_form_refusal(std::string_view path, PathForms forms) {
  auto words = named_path_form_words(path, forms);
  if (!words) return std::nullopt;
  return std::string(path) + " " + *words;
}

std::optional<std::string> named_path_form_words(std::string_view path, PathForms forms) {
  if (forms == PathForms::posix) return std::nullopt;
  return windows_refusal_words(path);
}

}  // namespace korvel::files
