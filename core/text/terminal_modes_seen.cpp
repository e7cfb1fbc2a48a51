/*
 * Reads terminal output through a four-state machine and keeps one bit per tracked mode that now
 * differs from its usual value. State, numbers and bits are members, so a sequence cut between two
 * calls of feed resumes where it stopped. A mode's numbers are only collected until the final byte
 * tells whether they count.
 */
#include "core/text/terminal_modes_seen.h"

namespace korvel {

namespace {

constexpr char kEscape = '\x1b';

}  // namespace

void TerminalModesSeen::change(TerminalModeKind kind, int number, bool set) {
  for (std::size_t i = 0; i < kTrackedTerminalModes.size(); ++i) {
    const TrackedTerminalMode& mode = kTrackedTerminalModes[i];
    if (mode.kind != kind || mode.number != number) continue;
    const TerminalModeSet bit = TerminalModeSet{1} << i;
    // The cursor is tracked by its reset: ESC [ ? 25 l gives false on both sides, so bit 14 goes
    // on, and 25 h clears it.
    if (set == mode.changed_by_set) {
      changed_ |= bit;
    } else {
      changed_ &= ~bit;
    }
  }
}

void TerminalModesSeen::start_numbers(TerminalModeKind kind) {
  state_ = State::mode_numbers;
  numbers_kind_ = kind;
  numbers_.fill(0);
  count_ = 1;
  too_many_ = false;
}

void TerminalModesSeen::end_sequence(char final_byte) {
  if (too_many_ || (final_byte != 'h' && final_byte != 'l')) return;
  for (std::size_t k = 0; k < count_; ++k) change(numbers_kind_, numbers_[k], final_byte == 'h');
}

void TerminalModesSeen::feed(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    if (state_ == State::text) {
      // Text is most of the output: the next escape is looked for in bulk.
      at = bytes.find(kEscape, at);
      if (at == std::string_view::npos) return;
    }
    const char c = bytes[at];
    switch (state_) {
      case State::text:
        if (c == kEscape) state_ = State::escape;
        break;
      case State::escape:
        if (c == 'c') {
          changed_ = 0;  // a full reset
          state_ = State::text;
        } else if (c == '[') {
          state_ = State::control;
        } else if (c == '=' || c == '>') {
          change(TerminalModeKind::keypad, 0, c == '=');
          state_ = State::text;
        } else if (c != kEscape) {
          state_ = State::text;
        }
        break;
      case State::control:
        if (c == '?') {
          start_numbers(TerminalModeKind::dec_private);
        } else if (c >= '0' && c <= '9') {
          // An ANSI mode's numbers start at once: this digit is the first of them.
          start_numbers(TerminalModeKind::ansi);
          numbers_[0] = c - '0';
        } else if (c == ';') {
          // In ESC [ ; 4 h the first number stays 0, which no ANSI row has, and 4 goes into the
          // second slot.
          start_numbers(TerminalModeKind::ansi);
          count_ = 2;
        } else {
          state_ = c == kEscape ? State::escape : State::text;
        }
        break;
      case State::mode_numbers:
        if (c >= '0' && c <= '9') {
          int& number = numbers_[count_ - 1];
          // The last step allowed makes 99999 into 999999 at most, so endless digits cannot
          // overflow the int, and no row's number is that large.
          if (number < kNumberLimit) number = number * 10 + (c - '0');
        } else if (c == ';') {
          if (count_ < kMaxNumbers) {
            ++count_;
          } else {
            too_many_ = true;
            // Further digits keep landing in this last slot, inside the array; end_sequence then
            // drops the whole sequence, its first sixteen numbers included.
            numbers_[count_ - 1] = 0;
          }
        } else {
          end_sequence(c);
          state_ = c == kEscape ? State::escape : State::text;
        }
        break;
    }
  }
}

}  // namespace korvel
