#pragma once

// A piece of a test run in a child of its own (forked, so that it may become another account,
// enter a namespace or mount what the test's process must not), its words handed back through a
// pipe: what the child says and how it ended, reaped within a bound.

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

#include "tests/support/child_end.h"

namespace korvel::testing {

struct ChildWords {
  ChildEnd end;
  std::string said;
};

// Runs `piece` in a child; its answer is what the child says, its exit status 0 unless the piece
// threw or could not be run (`piece` returns its words, and sets `failed` for a status of 1).
inline ChildWords words_of_child(const std::function<std::string(bool& failed)>& piece,
                                 std::chrono::seconds limit = std::chrono::seconds(60)) {
  ChildWords result;
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return result;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    bool failed = false;
    const std::string said = piece(failed);
    for (std::size_t at = 0; at < said.size();) {
      const ssize_t put = ::write(pipe_ends[1], said.data() + at, said.size() - at);
      if (put <= 0) ::_exit(2);
      at += static_cast<std::size_t>(put);
    }
    ::_exit(failed ? 1 : 0);
  }
  ::close(pipe_ends[1]);
  // Read until the child closes its end or the bound passes; what ends it then is reaped.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[512];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{pipe_ends[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t got = ::read(pipe_ends[0], buffer, sizeof buffer);
    if (got <= 0) break;
    result.said.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_ends[0]);
  result.end = reap_within(child, std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::max(deadline - std::chrono::steady_clock::now(),
                                               std::chrono::steady_clock::duration::zero())));
  return result;
}

}  // namespace korvel::testing
