// The mode settings a repaint takes from a node's control text, and nothing else of it.

#include <gtest/gtest.h>

#include <string>

#include "core/text/terminal_mode_settings.h"
#include "core/text/terminal_modes_seen.h"

namespace korvel {
namespace {

// What is kept is copied byte for byte and in order; everything between the mode settings goes,
// including the whole body of a string such as a title. The end of the text is the special case: a
// sequence that could still become a mode setting stays, so "\x1b[?100" is kept, while an
// unfinished "\x1b]52;c" can no longer become one and is dropped.
TEST(TerminalModeSettings, OnlyTheModeSettingsAreKept) {
  const struct {
    const char* name;
    std::string text;
    std::string kept;
  } cases[] = {
      {"nothing", "", ""},
      {"private modes set and reset, several numbers in one",
       "\x1b[?1049h\x1b[?25l\x1b[?1000;1006h\x1b[?7l",
       "\x1b[?1049h\x1b[?25l\x1b[?1000;1006h\x1b[?7l"},
      {"ANSI modes and the keypad", "\x1b[4h\x1b[20l\x1b=\x1b>", "\x1b[4h\x1b[20l\x1b=\x1b>"},
      {"the clipboard set, with a bell", "\x1b[?1049h\x1b]52;c;cHduZWQ=\x07", "\x1b[?1049h"},
      {"the title set, with a string terminator, modes around it",
       "\x1b[?1h\x1b]0;owned\x1b\\\x1b[?2004h", "\x1b[?1h\x1b[?2004h"},
      {"device control, application, privacy and start-of-string texts",
       "\x1bP1$r\x1b\\\x1b_app\x1b\\\x1b^pm\x07\x1bXsos\x1b\\\x1b[?6h", "\x1b[?6h"},
      {"a string broken off by an escape: what follows is read", "\x1b]52;c;x\x1b[?1049h",
       "\x1b[?1049h"},
      {"a string never ended", "\x1b[?25l\x1b]52;c;cHduZWQ=", "\x1b[?25l"},
      {"other control sequences: colours, moves, a device report, a reset of colours",
       "\x1b[1;31m\x1b[10;5H\x1b[6n\x1b[c\x1b[?1049$p\x1b[>4;1m\x1b[?h\x1b[h\x1b[?1049h",
       "\x1b[?1049h"},
      {"a sequence with an intermediate byte", "\x1b[2 q\x1b[4h", "\x1b[4h"},
      {"other escapes: a full reset, the cursor saved, a character set, the test pattern",
       "\x1b"
       "c\x1b"
       "7\x1b(0\x1b#8\x1b[?25l",
       "\x1b[?25l"},
      {"text and controls, a C1 one among them",
       "ab\r\n\x07\x08\xc2\x9b"
       "31m\x9b"
       "31m\x1b[4l",
       "\x1b[4l"},
      {"two escapes: the second starts the sequence", "\x1b\x1b[?1049h", "\x1b[?1049h"},
      {"a mode sequence cut off at the end is kept for what follows", "\x1b[?1049h\x1b[?100",
       "\x1b[?1049h\x1b[?100"},
      {"a bare escape cut off at the end", "\x1b[?25l\x1b", "\x1b[?25l\x1b"},
      {"a cut-off start of another kind is not", "\x1b[?25l\x1b]52;c", "\x1b[?25l"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(terminal_mode_settings(c.text), c.kept);
  }
}

// Filtering must not alter which modes count as changed. The text opens with a clipboard string,
// which the filter drops, and then changes seven modes.
TEST(TerminalModeSettings, WhatIsKeptIsWhatTheModesSeenUndo) {
  const std::string text =
      "\x1b]52;c;eA==\x07\x1b[?1049h\x1b[?1h\x1b=\x1b[4h\x1b[?25l\x1b[?2004h\x1b[?7l";
  // Two trackers are needed because each one adds up what it is fed; sharing one would hide a mode
  // the filter lost.
  TerminalModesSeen from_text;
  from_text.feed(text);
  TerminalModesSeen from_kept;
  from_kept.feed(terminal_mode_settings(text));
  EXPECT_EQ(from_kept.changed(), from_text.changed());
  std::string undo;
  // Joining the sequences into one string makes their order part of the check.
  for_each_undo(from_kept.changed(), [&undo](std::string_view escape) { undo += escape; });
  // The order is the undo's own, not that of the text: 2004 was set sixth and is undone first,
  // while the alternate screen, set first, is left last. The cursor and line wrap were changed
  // with "l", so "h" undoes them.
  EXPECT_EQ(undo, "\x1b[?2004l\x1b[?1l\x1b>\x1b[4l\x1b[?7h\x1b[?25h\x1b[?1049l");
}

}  // namespace
}  // namespace korvel
