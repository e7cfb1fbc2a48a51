#pragma once

// Several programs of the test's own, forked and let go at one word so that they act at once (two
// writers of one folder, starts of one service), each ending with the status its body gives; the
// statuses come back in the order the programs were made. A program that found no word ends 3.

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

namespace korvel::test_support {

// The exit status of each of `count` programs running `body(i)` (its return is the status), or
// -1 for one that did not end by exit. Empty when the programs could not be made.
inline std::vector<int> run_started_together(int count, const std::function<int(int)>& body) {
  int ready[2];
  if (::pipe(ready) != 0) return {};
  std::vector<pid_t> programs;
  for (int i = 0; i < count; ++i) {
    const pid_t pid = ::fork();
    if (pid < 0) break;
    if (pid == 0) {
      ::close(ready[1]);
      char go = 0;
      // Every program waits for the word: the end of the pipe, once all are made.
      if (::read(ready[0], &go, 1) != 0) ::_exit(3);
      ::_exit(body(i));
    }
    programs.push_back(pid);
  }
  ::close(ready[0]);
  ::close(ready[1]);
  std::vector<int> statuses;
  for (const pid_t pid : programs) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
      statuses.push_back(-1);
    } else {
      statuses.push_back(WEXITSTATUS(status));
    }
  }
  if (static_cast<int>(programs.size()) != count) return {};
  return statuses;
}

}  // namespace korvel::test_support
