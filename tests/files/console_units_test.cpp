// UTF-8 written to a console in pieces becomes the UTF-16 units the console takes: whole
// characters, whatever the cut between two writes, and ill-formed bytes as U+FFFD.

#include "core/files/console_units.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace korvel::files {
namespace {

struct Case {
  const char* what;
  std::string_view bytes;
  std::u16string units;
};

// A \x escape takes every hex digit that follows it, so a letter from a to f straight after one
// would change the byte; the z and the spaces here end it.
const Case kCases[] = {
    {"plain text", "ls -l\r\n", u"ls -l\r\n"},
    {"two-, three- and four-byte characters", "h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
     u"h\u00E9 \u20AC \U0001F600"},
    {"a byte that starts nothing", "a\xFF!", u"a\uFFFD!"},
    {"an overlong form, one replacement a byte", "\xC0\x80", u"\uFFFD\uFFFD"},
    {"a surrogate's bytes", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
    {"a sequence broken by a letter", "\xE2\x82z", u"\uFFFDz"},
};

TEST(ConsoleUnits, EveryCutBetweenTwoWritesShowsTheSameCharacters) {
  for (const Case& c : kCases) {
    // Both ends count: at 0 the first piece is empty, at size() the second. In the second row, a
    // cut after 2 bytes falls between C3 and A9.
    for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
      // Made anew for each cut, since it carries unfinished bytes from one take() to the next.
      ConsoleUnits console;
      std::u16string shown = console.take(c.bytes.substr(0, cut));
      shown += console.take(c.bytes.substr(cut));
      shown += console.finish();
      EXPECT_EQ(shown, c.units) << c.what << ", cut after " << cut << " bytes";
    }
  }
}

TEST(ConsoleUnits, ACutCharacterWaitsForItsRestAndOneThatNeverEndsIsAReplacement) {
  ConsoleUnits console;
  // F0 opens a four-byte character, so two bytes are held while the text before them is shown at
  // once.
  EXPECT_EQ(console.take("ok \xF0\x9F"), u"ok ");
  EXPECT_EQ(console.take("\x98"), u"");
  EXPECT_EQ(console.take("\x80!"), u"\U0001F600!");
  EXPECT_EQ(console.take("\xE2\x82"), u"");
  // The two held bytes give one replacement together, and finish() lets go of them, so a second
  // call gives nothing.
  EXPECT_EQ(console.finish(), u"\uFFFD");
  EXPECT_EQ(console.finish(), u"");
}

}  // namespace
}  // namespace korvel::files
