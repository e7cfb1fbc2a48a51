// What the program's terminal promises on every system, met through its header alone: a secret's
// prompt turns the echo of standard input off without dropping an answer typed already, and gives
// it back dropping what was typed and not read; the change given back at once is kept to be
// made again; where standard input is no terminal nothing is changed or saved. On Linux the
// terminal is a pseudo-terminal of the case's own, the controlling terminal of a process forked
// for it, which runs the door and tells what it saw; the Windows build has no console of its own
// under Wine (its standard streams are the host's pipes), so there the case of no terminal runs.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/terminal.h"

#ifndef _WIN32
#include "tests/support/pseudo_terminal.h"
#endif

namespace korvel::platform {
namespace {

using namespace std::chrono_literals;

#ifndef _WIN32

using testing::echo_is_on;
using testing::in_a_terminal_of_its_own;
using testing::next_line;
using testing::type;

TEST(TerminalContract, ASecretsPromptTurnsTheEchoOffAndGivesItBackDroppingWhatWasNotRead) {
  const std::string wrong = in_a_terminal_of_its_own([](int master) -> std::string {
    if (!is_terminal(StandardStream::input)) return "standard input is no terminal";
    if (!in_foreground_now(StandardStream::input)) return "it is not in the foreground";
    if (!echo_is_on()) return "the terminal's echo was off at the start";
    if (!type(master, "typed early\n")) return "the terminal took nothing";
    if (!turn_input_echo_off()) return "the echo could not be turned off";
    if (echo_is_on()) return "the echo is still on";
    if (const std::string line = next_line(); line != "typed early\n") {
      return "the answer typed before the prompt was lost: " + line;
    }
    give_back_input_echo();
    if (!echo_is_on()) return "the echo was not given back";
    if (!type(master, "half a secr")) return "the terminal took nothing";
    if (!turn_input_echo_off()) return "the echo could not be turned off again";
    give_back_input_echo();
    if (!type(master, "after\n")) return "the terminal took nothing after";
    if (const std::string line = next_line(); line != "after\n") {
      return "what was typed and not read was left to be read: " + line;
    }
    turn_input_echo_off_again_now();
    if (!echo_is_on()) return "a change given back and forgotten was made again";
    return "";
  });
  EXPECT_EQ(wrong, "");
}

TEST(TerminalContract, AChangeGivenBackAtOnceIsKeptToBeMadeAgain) {
  const std::string wrong = in_a_terminal_of_its_own([](int master) -> std::string {
    if (!type(master, "half")) return "the terminal took nothing";
    if (!turn_input_echo_off()) return "the echo could not be turned off";
    give_back_input_echo_now();
    if (!echo_is_on()) return "the echo was not given back at once";
    if (!type(master, "line\n")) return "the terminal took nothing after";
    if (const std::string line = next_line(); line != "line\n") {
      return "what was typed and not read was left to be read: " + line;
    }
    turn_input_echo_off_again_now();
    if (echo_is_on()) return "the change kept was not made again";
    give_back_input_echo();
    if (!echo_is_on()) return "the echo was not given back at the end";
    return "";
  });
  EXPECT_EQ(wrong, "");
}

#endif

// What `body` says with a standard input that is no terminal: /dev/null in a process of its own
// on Linux; on Windows the run's own, which under Wine is a pipe.
template <class Body>
std::string without_a_terminal(Body body) {
#ifdef _WIN32
  if (is_terminal(StandardStream::input)) return "";  // a console of a run by hand
  return body();
#else
  return in_a_terminal_of_its_own([&](int) -> std::string {
    if (!testing::standard_input_from_null()) return "no /dev/null";
    return body();
  });
#endif
}

TEST(TerminalContract, WhereStandardInputIsNoTerminalNothingIsChanged) {
  const std::string wrong = without_a_terminal([]() -> std::string {
    if (is_terminal(StandardStream::input)) return "a null input is taken for a terminal";
    if (in_foreground_now(StandardStream::input)) return "an input with no terminal has one";
    if (turn_input_echo_off()) return "an echo was turned off where there is none";
    give_back_input_echo_now();
    turn_input_echo_off_again_now();
    give_back_input_echo();
    discard_typed_input_now();
    return "";
  });
  EXPECT_EQ(wrong, "");
}

}  // namespace
}  // namespace korvel::platform
