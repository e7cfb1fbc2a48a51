#pragma once

// Text from outside the program (a node's messages, names, versions) made harmless to print as a
// message on a terminal.

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

namespace korvel {

// The text with every control character except line feed and tab written as a visible escape:
// C0 controls and DEL as "\x1b", C1 controls (U+0080 to U+009F) as "\u{9b}", so that no escape
// sequence in it (a title change, a cursor move, a terminal query) reaches the terminal. Bytes
// that are not UTF-8 are written as "\xNN" too, since a terminal may read a lone 0x9b as a control.
std::string terminal_safe_text(std::string_view text);

// JSON text, as a program writes it for machines, made safe to show on a terminal without
// changing what it reads as: the controls (a JSON writer leaves DEL and the C1 controls, U+0080
// to U+009F, in its strings) and the invisible format characters that visible_control_text shows
// written as JSON escapes ("\u009b", "\u202e"). The text is taken to be UTF-8, as a JSON
// writer's is; a byte that is not is written as U+FFFD's escape, since no escape gives it back.
std::string terminal_safe_json_text(std::string_view json);

// How much of a text from outside one line of a message or a log shows.
inline constexpr std::size_t kOneLineBytes = 1024;

// A text from outside as one line of a message or a log shows it: made only by one_line_text, and
// read as a string; nothing changes it in place, so it stays within the bound it went through.
// Only its type says that it went through the bound: bounding it again keeps it as it is, while a
// text that merely looks bounded (one from a node that ends like a cut note) is bounded like any
// other. Joined with other text it is a plain string again.
class OneLineText {
 public:
  const std::string& text() const& { return text_; }
  std::string text() && { return std::move(text_); }
  // As a std::string it is a copy, or a temporary's own string: a const std::string& bound to
  // it holds a string that outlives the temporary.
  operator std::string() const& { return text_; }
  operator std::string() && { return std::move(text_); }
  operator std::string_view() const& { return text_; }

  friend bool operator==(const OneLineText& a, std::string_view b) { return a.text_ == b; }
  friend std::string operator+(std::string_view a, const OneLineText& b) {
    return joined(a, b.text_);
  }
  friend std::string operator+(const OneLineText& a, std::string_view b) {
    return joined(a.text_, b);
  }
  friend std::string operator+(const OneLineText& a, const OneLineText& b) {
    return joined(a.text_, b.text_);
  }
  friend std::ostream& operator<<(std::ostream& out, const OneLineText& text);

 private:
  explicit OneLineText(std::string shown) : text_(std::move(shown)) {}
  static std::string joined(std::string_view a, std::string_view b) {
    std::string out;
    out.reserve(a.size() + b.size());
    out.append(a).append(b);
    return out;
  }
  friend OneLineText one_line_text(std::string_view text, std::size_t max_bytes);
  std::string text_;
};

// For a text from outside that goes into one line of a message or a log: terminal_safe_text with
// line feeds and tabs as escapes too, so it cannot pose as further lines, and at most `max_bytes`
// of what it shows, escapes counted (cut between characters), then "... ({size} bytes)" with the
// whole text's size when it was longer.
OneLineText one_line_text(std::string_view text, std::size_t max_bytes = kOneLineBytes);
// A text this bound made already is kept as it is, whatever the bound.
inline const OneLineText& one_line_text(const OneLineText& text,
                                        [[maybe_unused]] std::size_t max_bytes = kOneLineBytes) {
  return text;
}

// For a text the user is asked to approve, such as a script: terminal_safe_text, and also the
// invisible format characters that can make text read otherwise than it runs (bidirectional
// overrides and isolates, zero-width spaces and joiners, the byte order mark) as "\u{202e}".
std::string visible_control_text(std::string_view text);

// A question that asks the user to approve something, as it is shown: one line as one_line_text
// makes it, with the invisible format characters as visible_control_text writes them, so that
// a name from a node cannot read otherwise than it is. The functions that ask for an approval
// take only this.
class ApprovalText {
 public:
  const std::string& text() const { return text_; }

 private:
  explicit ApprovalText(std::string text) : text_(std::move(text)) {}
  friend ApprovalText approval_text(std::string_view text, std::size_t max_bytes);
  std::string text_;
};

ApprovalText approval_text(std::string_view text, std::size_t max_bytes = kOneLineBytes);

// A text from outside within a text to be approved (a plugin's description, a script's user):
// one_line_text with the invisible format characters visible as well.
std::string visible_one_line_text(std::string_view text, std::size_t max_bytes = kOneLineBytes);

}  // namespace korvel
