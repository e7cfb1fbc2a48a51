#pragma once

// The modes of a terminal that a stream of output written to it turns on and leaves on: the
// alternate screen, the cursor hidden, mouse and focus reporting, bracketed paste, the cursor
// keys' and the keypad's application modes, origin mode, line wrap off, insert and newline
// modes. Most are set and reset by a DEC private mode sequence (ESC [ ? n h, ESC [ ? n l, several
// numbers joined by ';'), insert and newline by an ANSI one (ESC [ n h, ESC [ n l), the keypad
// by ESC = and ESC >; a full reset (ESC c) turns every one off. The bytes may come in pieces cut
// anywhere, a sequence's middle included; what is kept between them is bounded.

#include <array>
#include <cstdint>
#include <string_view>

namespace korvel {

// How a mode is set and reset: a DEC private mode, an ANSI mode, the keypad's own pair.
enum class TerminalModeKind : std::uint8_t { dec_private, ansi, keypad };

struct TrackedTerminalMode {
  int number = 0;
  // Whether the mode's change is made by its set (h); the cursor's is made by its reset (l).
  bool changed_by_set = true;
  std::string_view undo;  // gives the terminal's usual state back
  std::string_view redo;  // makes the change again
  TerminalModeKind kind = TerminalModeKind::dec_private;
};

// In the order the modes are undone: the reports and the paste first, the keys and the ways
// text is written, the cursor, then the screen, which a program enters first.
inline constexpr std::array<TrackedTerminalMode, 18> kTrackedTerminalModes{{
    {2004, true, "\x1b[?2004l", "\x1b[?2004h"},  // bracketed paste
    {1004, true, "\x1b[?1004l", "\x1b[?1004h"},  // focus reports
    {1000, true, "\x1b[?1000l", "\x1b[?1000h"},  // mouse: presses
    {1002, true, "\x1b[?1002l", "\x1b[?1002h"},  // mouse: drags
    {1003, true, "\x1b[?1003l", "\x1b[?1003h"},  // mouse: every motion
    {1005, true, "\x1b[?1005l", "\x1b[?1005h"},  // mouse reports' encodings
    {1006, true, "\x1b[?1006l", "\x1b[?1006h"},
    {1015, true, "\x1b[?1015l", "\x1b[?1015h"},
    {1, true, "\x1b[?1l", "\x1b[?1h"},                        // the cursor keys' application mode
    {0, true, "\x1b>", "\x1b=", TerminalModeKind::keypad},    // the keypad's application mode
    {4, true, "\x1b[4l", "\x1b[4h", TerminalModeKind::ansi},  // insert
    {20, true, "\x1b[20l", "\x1b[20h", TerminalModeKind::ansi},  // a line feed as a new line
    {7, false, "\x1b[?7h", "\x1b[?7l"},                          // line wrap off
    {6, true, "\x1b[?6l", "\x1b[?6h"},                           // origin mode
    {25, false, "\x1b[?25h", "\x1b[?25l"},                       // the cursor hidden
    {1049, true, "\x1b[?1049l", "\x1b[?1049h"},                  // the alternate screen
    {1047, true, "\x1b[?1047l", "\x1b[?1047h"},
    {47, true, "\x1b[?47l", "\x1b[?47h"},
}};

// A set of tracked modes, one bit per row of kTrackedTerminalModes.
using TerminalModeSet = std::uint32_t;

// Calls `write` with each undo (or redo) sequence of the modes in `modes`, in the table's order
// (the redo in the reverse order).
template <class Write>
void for_each_undo(TerminalModeSet modes, Write write) {
  for (std::size_t i = 0; i < kTrackedTerminalModes.size(); ++i) {
    if ((modes >> i) & 1u) write(kTrackedTerminalModes[i].undo);
  }
}
template <class Write>
void for_each_redo(TerminalModeSet modes, Write write) {
  for (std::size_t i = kTrackedTerminalModes.size(); i-- > 0;) {
    if ((modes >> i) & 1u) write(kTrackedTerminalModes[i].redo);
  }
}

class TerminalModesSeen {
 public:
  // Reads the next piece of the output.
  void feed(std::string_view bytes);
  // The modes the output has turned on and not off again, as far as it was read.
  TerminalModeSet changed() const { return changed_; }

 private:
  enum class State : std::uint8_t { text, escape, control, mode_numbers };
  static constexpr std::size_t kMaxNumbers = 16;
  static constexpr int kNumberLimit = 100000;
  void start_numbers(TerminalModeKind kind);
  void end_sequence(char final_byte);
  void change(TerminalModeKind kind, int number, bool set);
  State state_ = State::text;
  TerminalModeSet changed_ = 0;
  std::array<int, kMaxNumbers> numbers_{};
  std::size_t count_ = 0;
  bool too_many_ = false;
  TerminalModeKind numbers_kind_ = TerminalModeKind::dec_private;
};

}  // namespace korvel
