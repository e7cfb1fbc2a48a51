// The deep-link and global-shortcut plugins: the links of the application's scheme it was opened
// with, and the system-wide shortcuts the page registers, kept by their normalised text.

#include <algorithm>
#include <cctype>

#include "app/shell/plugins/gen/desktop_plugin_commands.h"
#include "app/shell/plugins/plugin_answers.h"
#include "app/shell/plugins/plugin_state.h"

namespace korvel::app::plugins {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char may hold for bytes above 127.
  for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

// "CmdOrCtrl+Shift+k" and "shift+control+K" are the same shortcut: modifiers in a fixed order
// and the key's own name. None for text that names no key or an unknown modifier.
std::optional<std::string> normalise(std::string_view text) {
  // Splits at each plus sign, reads all tokens but the last as modifiers and the last as the key.
  // "shift+control+K" gives shift, control, K and comes out as "Control+Shift+K".
  std::vector<std::string> tokens;
  std::size_t start = 0;
  // The bound is inclusive so that a trailing plus yields one more, empty token: for "Ctrl+" the
  // second round starts at 5, the text's size, and the text is refused. Empty text is refused the
  // same way in the first round.
  while (start <= text.size()) {
    const std::size_t plus = text.find('+', start);
    const std::size_t end = plus == std::string_view::npos ? text.size() : plus;
    std::string token(text.substr(start, end - start));
    // A token of blanks only is erased whole here, since npos as a count means everything; the
    // next line then finds npos, and npos + 1 wraps to 0, which is harmless on an empty string.
    token.erase(0, token.find_first_not_of(' '));
    token.erase(token.find_last_not_of(' ') + 1);
    if (token.empty()) return std::nullopt;
    tokens.push_back(token);
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (tokens.empty() || text.size() > 128) return std::nullopt;
  bool control = false, alt = false, shift = false, super = false;
  // Leaves out the last token, the key. Repeating a modifier only sets its flag again, so
  // "Ctrl+Control+A" equals "Ctrl+A".
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    const std::string m = lower(tokens[i]);
    // The combined names mean Control, while "cmd" alone means Super below, so "CmdOrCtrl+K" and
    // "Cmd+K" are two different shortcuts.
    if (m == "ctrl" || m == "control" || m == "cmdorctrl" || m == "commandorcontrol" ||
        m == "cmdorcontrol" || m == "commandorctrl") {
      control = true;
    } else if (m == "alt" || m == "option") {
      alt = true;
    } else if (m == "shift") {
      shift = true;
    } else if (m == "super" || m == "meta" || m == "cmd" || m == "command") {
      super = true;
    } else {
      return std::nullopt;
    }
  }
  // A modifier in last place is looked up as a key and found nowhere, so "Ctrl+Shift" is refused.
  std::string key = tokens.back();
  static constexpr std::string_view kNamed[] = {
      "Space",       "Enter",        "Tab",        "Escape",      "Backspace", "Delete",
      "Insert",      "Home",         "End",        "PageUp",      "PageDown",  "ArrowUp",
      "ArrowDown",   "ArrowLeft",    "ArrowRight", "PrintScreen", "Minus",     "Equal",
      "Comma",       "Period",       "Slash",      "Semicolon",   "Quote",     "Backquote",
      "BracketLeft", "BracketRight", "Backslash"};
  auto function_key = [&]() -> bool {
    if (key.size() < 2 || key.size() > 3 || (key[0] != 'F' && key[0] != 'f')) return false;
    int n = 0;
    for (char ch : key.substr(1)) {
      if (ch < '0' || ch > '9') return false;
      n = n * 10 + (ch - '0');
    }
    return n >= 1 && n <= 24;
  };
  // A single letter or digit is its own name, in upper case. Punctuation must be spelled out:
  // "Comma" is accepted, "," is not.
  if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0]))) {
    key[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
  } else if (auto it = std::find_if(std::begin(kNamed), std::end(kNamed),
                                    [&](std::string_view n) { return lower(n) == lower(key); });
             it != std::end(kNamed)) {
    // Takes the table's spelling, so "arrowup" is kept as "ArrowUp".
    key = *it;
  } else if (function_key()) {
    key[0] = 'F';
  } else {
    return std::nullopt;
  }
  std::string out;
  // This order decides the stored text. Changing it for one caller alone would make equal
  // shortcuts compare as different.
  if (control) out += "Control+";
  if (alt) out += "Alt+";
  if (shift) out += "Shift+";
  if (super) out += "Super+";
  return out + key;
}

}  // namespace

using namespace desktop;

Answer run(const PluginDeepLinkGetCurrentArgs&, CallingThreadCommand& c) {
  std::lock_guard lock(c.plugins.mutex);
  // Links that were never set answer null; a list that is set but empty answers [].
  if (!c.plugins.deep_links) return Answer::null();
  json::Array out;
  for (const std::string& link : *c.plugins.deep_links) out.emplace_back(link);
  return json_answer(json::Value(std::move(out)));
}

// Registers all of the shortcuts or none of them.
Answer run(const PluginGlobalShortcutRegisterArgs& args, CallingThreadCommand& c) {
  std::vector<std::string> keys;
  // Held from the first check to the insertion, so no other call can register one of these
  // shortcuts in between.
  std::lock_guard lock(c.plugins.mutex);
  for (const std::string& text : args.shortcuts) {
    auto key = normalise(text);
    if (!key) return Answer::error("Couldn't parse shortcut " + text);
    // The second test catches two spellings within one call: for "Ctrl+K" and "control+k" both
    // become "Control+K", and the set does not hold the first one yet.
    if (c.plugins.shortcuts.count(*key) || std::count(keys.begin(), keys.end(), *key)) {
      return Answer::error("Shortcut " + text + " is already registered");
    }
    keys.push_back(*key);
  }
  c.plugins.shortcuts.insert(keys.begin(), keys.end());
  return Answer::null();
}

Answer run(const PluginGlobalShortcutUnregisterArgs& args, CallingThreadCommand& c) {
  std::lock_guard lock(c.plugins.mutex);
  for (const std::string& text : args.shortcuts) {
    auto key = normalise(text);
    if (!key) return Answer::error("Couldn't parse shortcut " + text);
    // Erasing a shortcut that was not registered changes nothing and is no error.
    c.plugins.shortcuts.erase(*key);
  }
  return Answer::null();
}

Answer run(const PluginGlobalShortcutIsRegisteredArgs& args, CallingThreadCommand& c) {
  // Works on the argument alone, so it needs no lock; only the look into the shared set does.
  auto key = normalise(args.shortcut);
  if (!key) return Answer::error("Couldn't parse shortcut " + args.shortcut);
  std::lock_guard lock(c.plugins.mutex);
  return flag_answer(c.plugins.shortcuts.count(*key) > 0);
}

}  // namespace korvel::app::plugins
