#pragma once

// A pseudo-terminal of a test's own (Linux): a forked process whose controlling terminal, its
// standard input among its streams, is the terminal's slave, and the keys a user would type at
// it. The terminal's contract suite runs its cases there.

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/support/child_end.h"

namespace korvel::testing {

using namespace std::chrono_literals;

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
  expect_exit(reap_within(pid, 20s), 0, "the terminal's child");
  return wrong;
}

inline bool echo_is_on() {
  termios modes{};
  return ::tcgetattr(STDIN_FILENO, &modes) == 0 && (modes.c_lflag & ECHO) != 0;
}

// Typing at the terminal, as a user would, with the echo on: once the terminal echoed the keys
// (the text before a line feed), they wait in its input to be read, past any delay of the
// terminal's own.
inline bool type(int master, const std::string& keys) {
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
inline std::string next_line() {
  pollfd wait{STDIN_FILENO, POLLIN, 0};
  if (::poll(&wait, 1, 5000) != 1) return "(nothing to read)";
  char line[256];
  const ssize_t got = ::read(STDIN_FILENO, line, sizeof line);
  return got > 0 ? std::string(line, static_cast<std::size_t>(got)) : "(its end)";
}

// Standard input taken from /dev/null; false when it could not be.
inline bool standard_input_from_null() {
  const int none = ::open("/dev/null", O_RDONLY);
  return none >= 0 && ::dup2(none, STDIN_FILENO) == STDIN_FILENO;
}

}  // namespace korvel::testing
