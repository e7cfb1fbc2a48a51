#pragma once

// A pid namespace of a case's own, in which a process number is handed again at once: the cases
// that a process is named by its identity, not its number alone, run their scenario as its first
// process (Linux).

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace korvel::testing {

// What in_own_pid_namespace() answers where the system gives this account no user and pid
// namespace (or no /proc of its own in it), and what a scenario answers where it cannot set the
// next number.
inline constexpr int kNoPidNamespace = 77;

// A file of /proc written whole; whether it was.
inline bool write_proc(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

// The next process made in this pid namespace is given `number`; whether that could be set.
inline bool next_process_takes(pid_t number) {
  return write_proc("/proc/sys/kernel/ns_last_pid", std::to_string(number - 1));
}

// Runs `scenario` as the first process of a new user, mount and pid namespace, this account root
// in it and its /proc the namespace's own; the scenario's status (128 + N for a signal N), or
// kNoPidNamespace. Called in a process of the case's own, which it leaves in the namespaces.
inline int in_own_pid_namespace(int (*scenario)()) {
  const std::string uid = std::to_string(::getuid());
  const std::string gid = std::to_string(::getgid());
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWPID) != 0) return kNoPidNamespace;
  if (!write_proc("/proc/self/setgroups", "deny") ||
      !write_proc("/proc/self/uid_map", "0 " + uid + " 1") ||
      !write_proc("/proc/self/gid_map", "0 " + gid + " 1") ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return kNoPidNamespace;
  }
  const pid_t first_of_namespace = ::fork();
  if (first_of_namespace == 0) {
    if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
      ::_exit(kNoPidNamespace);
    }
    ::_exit(scenario());
  }
  int status = 0;
  if (first_of_namespace < 0 || ::waitpid(first_of_namespace, &status, 0) != first_of_namespace) {
    return kNoPidNamespace;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace korvel::testing
