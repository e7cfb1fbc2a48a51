// What the program's terminal promises on every system, met through its header alone: a secret's
// prompt turns the echo of standard input off without dropping an answer typed already, and gives
// it back dropping what was typed and not read; the change given back at once is kept to be
// made again; where standard input is no terminal nothing is changed or saved. On Linux the
// terminal is a pseudo-terminal of the case's own, the controlling terminal of a process forked
// for it, which runs the door and tells what it saw; the Windows build has no console of its own
// under Wine (its standard streams are the host's pipes), so there the case of no terminal runs.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "tests/support/child_end.h"
#endif

#include <chrono>
#include <string>

#include "platform/terminal.h"

namespace korvel::platform {
namespace {

using namespace std::chrono_literals;

#ifndef _WIN32

// A process of its own whose controlling terminal, standard input among its streams, is the
// slave of a new pseudo-terminal; `body` runs there with the master and gives what went wrong
// ("" for nothing), which the case reads back.
template <class Body>
std::string in_a_terminal_of_its_own(Body body) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return "no pseudo-terminal";
  const std::string slave_name = ::ptsname(master);
  int told[2];
  if (::pipe2(told, O_CLOEXEC) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(told[0]);
    std::string wrong;
    const int slave = ::setsid() < 0 ? -1 : ::open(slave_name.c_str(), O_RDWR);
    if (slave < 0 || ::dup2(slave, STDIN_FILENO) != STDIN_FILENO) {
      wrong = "the terminal could not be made the child's";
    } else {
      wrong = body(master);
    }
    (void)!::write(told[1], wrong.data(), wrong.size());
    ::_exit(0);
  }
  ::close(told[1]);
  std::string wrong;
  pollfd wait{told[0], POLLIN, 0};
  char chunk[512];
  while (::poll(&wait, 1, 20000) == 1) {
    const ssize_t got = ::read(told[0], chunk, sizeof chunk);
    if (got <= 0) break;
    wrong.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(told[0]);
  ::close(master);
  korvel::testing::expect_exit(korvel::testing::reap_within(pid, 20s), 0, "the terminal's child");
  return wrong;
}

bool echo_is_on() {
  termios modes{};
  return ::tcgetattr(STDIN_FILENO, &modes) == 0 && (modes.c_lflag & ECHO) != 0;
}

// Typing at the terminal, as a user would, with the echo on: once the terminal echoed the keys
// (the text before a line feed), they wait in its input to be read, past any delay of the
// terminal's own.
bool type(int master, const std::string& keys) {
  (void)!::write(master, keys.data(), keys.size());
  const std::string echo = keys.substr(0, keys.find('\n'));
  std::string seen;
  pollfd wait{master, POLLIN, 0};
  while (seen.find(echo) == std::string::npos && ::poll(&wait, 1, 5000) == 1) {
    char chunk[256];
    const ssize_t got = ::read(master, chunk, sizeof chunk);
    if (got <= 0) return false;
    seen.append(chunk, static_cast<std::size_t>(got));
  }
  return seen.find(echo) != std::string::npos;
}

// The next line standard input gives, within a few seconds.
std::string next_line() {
  pollfd wait{STDIN_FILENO, POLLIN, 0};
  if (::poll(&wait, 1, 5000) != 1) return "(nothing to read)";
  char line[256];
  const ssize_t got = ::read(STDIN_FILENO, line, sizeof line);
  return got > 0 ? std::string(line, static_cast<std::size_t>(got)) : "(its end)";
}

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
    const int none = ::open("/dev/null", O_RDONLY);
    if (none < 0 || ::dup2(none, STDIN_FILENO) != STDIN_FILENO) return "no /dev/null";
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
