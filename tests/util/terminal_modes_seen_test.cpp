// The modes a terminal's output turns on and leaves on, read from the output in any pieces.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text/terminal_modes_seen.h"

namespace korvel {
namespace {

// The undo sequences of the modes left on, in their order.
std::string undo_of(TerminalModeSet modes) {
  std::string undo;
  for_each_undo(modes, [&undo](std::string_view escape) { undo += escape; });
  return undo;
}

// Gives the sequences that set the same modes again, in the redo's own order.
std::string redo_of(TerminalModeSet modes) {
  std::string redo;
  for_each_redo(modes, [&redo](std::string_view escape) { redo += escape; });
  return redo;
}

// A mode counts only while it differs from its starting state, which is on for the cursor and line
// wrap and off for the others tracked here. So "\x1b[?1000;1006h" followed by "\x1b[?1006;12l"
// leaves just 1000 to undo. A sequence with too many numbers is ignored whole: in that row not
// even mode 1, which it names first, counts as set.
TEST(TerminalModesSeen, EachOutputLeavesOnlyTheModesItTurnedOnAndLeftOn) {
  const struct {
    const char* name;
    std::string output;
    std::string undo;  // what undoes the modes left on
  } cases[] = {
      {"plain text", "hello\r\n", ""},
      {"the alternate screen, the cursor hidden, mouse reports and paste",
       "\x1b[?1049h\x1b[?25l\x1b[?1000h\x1b[?2004htext",
       "\x1b[?2004l\x1b[?1000l\x1b[?25h\x1b[?1049l"},
      {"turned on and off again", "\x1b[?1049hx\x1b[?1049l\x1b[?25l\x1b[?25h", ""},
      {"the cursor shown is no change", "\x1b[?25h", ""},
      {"several numbers in one sequence", "\x1b[?1000;1006;1015h",
       "\x1b[?1000l\x1b[?1006l\x1b[?1015l"},
      {"some of them reset in one sequence", "\x1b[?1000;1006h\x1b[?1006;12l", "\x1b[?1000l"},
      {"a full reset turns every one off",
       "\x1b[?1049h\x1b[?2004h\x1b"
       "c\x1b[?1002h",
       "\x1b[?1002l"},
      {"modes nobody tracks", "\x1b[?12l\x1b[?5h\x1b[3h\x1b[12l", ""},
      {"line wrap on is no change", "\x1b[?7h", ""},
      {"the keys, the keypad and the ways text is written",
       "\x1b[?1h\x1b=\x1b[4h\x1b[20h\x1b[?7l\x1b[?6h",
       "\x1b[?1l\x1b>\x1b[4l\x1b[20l\x1b[?7h\x1b[?6l"},
      {"ANSI modes several in one sequence, one reset", "\x1b[4;20h\x1b[;4l", "\x1b[20l"},
      {"the keypad set, then reset", "\x1b=text\x1b>", ""},
      {"a private number is not an ANSI mode's", "\x1b[?4h\x1b[?20h", ""},
      {"an ANSI number is not a private mode's", "\x1b[1049h\x1b[25l\x1b[1h\x1b[?1049$p", ""},
      {"a sequence that is no mode's change", "\x1b[4m\x1b[20;4H\x1b[?1049$p", ""},
      {"an escape inside a sequence starts a new one", "\x1b[?104\x1b[?2004h", "\x1b[?2004l"},
      {"the other alternate screens", "\x1b[?47h\x1b[?1047h", "\x1b[?1047l\x1b[?47l"},
      {"a number too long to be a mode", "\x1b[?10000000000000001049h", ""},
      {"more numbers than a sequence holds", "\x1b[?1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;2004h", ""},
      {"focus reports and the other mouse modes", "\x1b[?1004h\x1b[?1002h\x1b[?1003h\x1b[?1005h",
       "\x1b[?1004l\x1b[?1002l\x1b[?1003l\x1b[?1005l"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole, and cut at every place, so that a sequence cut between two chunks still counts.
    TerminalModesSeen whole;
    // The uncut run is checked against the table, then serves as the reference for the cut ones.
    whole.feed(c.output);
    EXPECT_EQ(undo_of(whole.changed()), c.undo);
    // The cut runs from 0 to the full size inclusive, so the first and last rounds feed one empty
    // piece, which must change nothing.
    for (std::size_t cut = 0; cut <= c.output.size(); ++cut) {
      TerminalModesSeen pieces;
      // The piece is a temporary string that is gone after this call, so an unfinished sequence
      // has to be remembered by the tracker itself, not as a view of its input.
      pieces.feed(c.output.substr(0, cut));
      pieces.feed(c.output.substr(cut));
      EXPECT_EQ(pieces.changed(), whole.changed()) << "cut at " << cut;
    }
    // One byte at a time.
    TerminalModesSeen bytes;
    // The length is given explicitly because a single char has no terminating zero.
    for (char b : c.output) bytes.feed(std::string_view(&b, 1));
    EXPECT_EQ(bytes.changed(), whole.changed());
  }
}

// The alternate screen comes last in the input, yet the redo writes it first and the undo leaves
// it last. For these four modes the two orders are exact mirrors: 1049, 25, keypad, 2004 against
// 2004, keypad, 25, 1049.
TEST(TerminalModesSeen, TheRedoMakesTheScreenFirstAndTheUndoLeavesItLast) {
  TerminalModesSeen seen;
  seen.feed("\x1b[?2004h\x1b[?25l\x1b=\x1b[?1049h");
  EXPECT_EQ(undo_of(seen.changed()), "\x1b[?2004l\x1b>\x1b[?25h\x1b[?1049l");
  EXPECT_EQ(redo_of(seen.changed()), "\x1b[?1049h\x1b[?25l\x1b=\x1b[?2004h");
  // What the redo writes is read back as the same modes.
  TerminalModesSeen again;
  // A new tracker is used so that nothing remembered from the first input can make the comparison
  // pass.
  again.feed(redo_of(seen.changed()));
  EXPECT_EQ(again.changed(), seen.changed());
}

}  // namespace
}  // namespace korvel
