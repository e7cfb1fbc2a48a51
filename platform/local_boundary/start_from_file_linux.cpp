#include "platform/local_boundary/start_from_file_linux.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/local_boundary/inherited_start.h"

namespace korvel::platform::local_boundary {
namespace {

// The kernel's own form of a signal's action, as rt_sigaction takes it: the library's
// sigaction would run a sanitizer's or the library's own code in the shared memory.
struct KernelSignalAction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  unsigned long mask;
};

constexpr int kSignals = 64;
constexpr std::size_t kChildStack = 64 * 1024;

struct Shared {
  const ChildPlan* plan;
  int error;                 // the errno of the step that failed, set by the child
  pid_t parent;              // this program's process id
  InheritedStart inherited;  // what this program's start changed, for the child to get back
};

// The child's code runs on a stack of its own in this program's memory: no sanitizer's
// bookkeeping of this program's stack may run there.
#define KORVEL_CHILD_CODE __attribute__((no_sanitize_address, noinline))

// `fd` put at `target`, open across the start.
KORVEL_CHILD_CODE bool put_at(int fd, int target) {
  if (fd == target) return ::syscall(SYS_fcntl, fd, F_SETFD, 0) == 0;
  return ::syscall(SYS_dup3, fd, target, 0) == target;
}

KORVEL_CHILD_CODE int exec_checked(const ChildPlan& plan) {
  ::syscall(SYS_execveat, plan.program, "", plan.argv, plan.envp, AT_EMPTY_PATH);
  // A script, whose interpreter cannot open a descriptor closed on the start: by its path.
  if (errno != ENOENT || plan.path == nullptr) return errno;
  struct stat info {};
  if (::syscall(SYS_newfstatat, AT_FDCWD, plan.path, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno;
  }
  if (info.st_dev != plan.device || info.st_ino != plan.inode) return kReplacedSinceTheCheck;
  ::syscall(SYS_execve, plan.path, plan.argv, plan.envp);
  return errno;
}

KORVEL_CHILD_CODE int child_steps(const ChildPlan& plan, pid_t parent,
                                  const InheritedStart& inherited) {
  for (int number = 1; number <= kSignals; ++number) {
    KernelSignalAction old{};
    if (::syscall(SYS_rt_sigaction, number, nullptr, &old, sizeof(unsigned long)) != 0) continue;
    // An ignored one stays ignored, as the user's own: but SIGXFSZ, where this program's start
    // ignored it.
    if (old.handler == SIG_DFL) continue;
    if (old.handler == SIG_IGN && !(number == SIGXFSZ && inherited.file_size_signal_ignored)) {
      continue;
    }
    KernelSignalAction system{};
    system.handler = SIG_DFL;
    ::syscall(SYS_rt_sigaction, number, &system, nullptr, sizeof(unsigned long));
  }
  // The soft stack limit the user set, where this program's start raised it.
  if (inherited.stack_limit_raised) {
    rlimit current{};
    if (::syscall(SYS_prlimit64, 0, RLIMIT_STACK, nullptr, &current) == 0) {
      current.rlim_cur = inherited.original_stack_soft;
      ::syscall(SYS_prlimit64, 0, RLIMIT_STACK, &current, nullptr);
    }
  }
  for (int target = 0; target < 3; ++target) {
    const ChildPlan::Stream& stream = plan.streams[static_cast<std::size_t>(target)];
    if (stream.kind == ChildPlan::Stream::Kind::inherited) continue;
    if (stream.kind == ChildPlan::Stream::Kind::descriptor) {
      if (!put_at(stream.fd, target)) return errno;
      continue;
    }
    const long fd =
        ::syscall(SYS_openat, AT_FDCWD, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
    if (fd < 0) return errno;
    if (!put_at(static_cast<int>(fd), target)) return errno;
    if (fd != target) ::syscall(SYS_close, fd);
  }
  if (plan.folder != nullptr && ::syscall(SYS_chdir, plan.folder) != 0) return errno;
  if (plan.group == ChildPlan::Group::own_group && ::syscall(SYS_setpgid, 0, 0) != 0) return errno;
  if (plan.group == ChildPlan::Group::own_session && ::syscall(SYS_setsid) < 0) return errno;
  if (plan.ends_with_starting_thread) {
    if (::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) return errno;
    // The starter may have ended before the setting took: the child is then another's.
    if (::syscall(SYS_getppid) != parent) return ESRCH;
  }
  // Nothing of this program's own (its log, its sockets, its listeners) goes with the child;
  // the program's descriptor is close-on-exec.
  if (plan.program > 3 && ::syscall(SYS_close_range, 3, plan.program - 1, 0) != 0) return errno;
  if (::syscall(SYS_close_range, plan.program + 1, ~0U, 0) != 0) return errno;
  // The program starts with no signal blocked, whatever this program's thread had blocked (the
  // exit signals are blocked on every thread but the one that takes them).
  const unsigned long none = 0;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof(unsigned long));
  return exec_checked(plan);
}

KORVEL_CHILD_CODE int child_main(void* argument) {
  auto* shared = static_cast<Shared*>(argument);
  shared->error = child_steps(*shared->plan, shared->parent, shared->inherited);
  ::syscall(SYS_exit, 127);
  return 127;
}

// The child's stack, mapped for the one start.
class ChildStack {
 public:
  ChildStack()
      : base_(::mmap(nullptr, kChildStack, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0)) {}
  ~ChildStack() {
    if (base_ != MAP_FAILED) ::munmap(base_, kChildStack);
  }
  ChildStack(const ChildStack&) = delete;
  ChildStack& operator=(const ChildStack&) = delete;
  bool valid() const { return base_ != MAP_FAILED; }
  void* top() const { return static_cast<char*>(base_) + kChildStack; }

 private:
  void* base_;
};

// Every signal of this thread's blocked while it lives, its mask given back at its end.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t all;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &mask_);
  }
  ~SignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &mask_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t mask_;
};

}  // namespace

Result<pid_t, StartError> start_from_file(const ChildPlan& plan) {
  if (plan.program < 3) return StartError{EBADF};
  ChildStack stack;
  if (!stack.valid()) return StartError{errno};
  Shared shared{&plan, 0, ::getpid(), inherited_start()};
  pid_t pid = -1;
  int clone_error = 0;
  {
    const SignalsBlocked blocked;
    // CLONE_VFORK: this thread waits until the child has started the program or ended.
    pid = ::clone(child_main, stack.top(), CLONE_VM | CLONE_VFORK | SIGCHLD, &shared);
    clone_error = errno;
  }
  if (pid < 0) return StartError{clone_error};
  if (shared.error != 0) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return StartError{shared.error};
  }
  return pid;
}

}  // namespace korvel::platform::local_boundary
