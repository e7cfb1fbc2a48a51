/*
 * Adjusts the file-size signal and the stack limits in one pass and records what took effect. Each
 * setting is read before it is changed, and a flag is set only after its system call succeeded; a
 * failed call is passed over silently. inherited_start() hands out the record by reference without
 * a lock, so the preparing must come before other threads.
 */
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <string>

#include "platform/local_boundary/inherited_start.h"

namespace korvel::platform::local_boundary {
namespace {

// Written once, by the program's entry before any thread runs; read only after.
InheritedStart g_changed;

std::string kib(std::uint64_t bytes) {
  return std::to_string(bytes >> 10) + " KiB";
}

}  // namespace

StartPrepared prepare_inherited_start() {
  StartPrepared prepared;
  struct sigaction current {};
  // sa_handler is meaningful only without SA_SIGINFO, so that flag is tested first; a handler
  // already installed is left alone.
  if (::sigaction(SIGXFSZ, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
      current.sa_handler == SIG_DFL) {
    struct sigaction ignored {};
    ignored.sa_handler = SIG_IGN;
    sigemptyset(&ignored.sa_mask);
    if (::sigaction(SIGXFSZ, &ignored, nullptr) == 0) {
      prepared.changed.file_size_signal_ignored = true;
    }
  }
  rlimit stack{};
  if (::getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY &&
      stack.rlim_cur < kStackTargetBytes) {
    const rlim_t original = stack.rlim_cur;
    // With a soft limit of 512 KiB and a hard one of 4 MiB, reachable is 4 MiB; an unlimited hard
    // limit gives 8 MiB.
    const rlim_t reachable = stack.rlim_max == RLIM_INFINITY || stack.rlim_max > kStackTargetBytes
                                 ? kStackTargetBytes
                                 : stack.rlim_max;
    if (reachable < kStackFloorBytes) {
      prepared.refused_stack_hard = stack.rlim_max;
      return prepared;
    }
    // Soft and hard both at 2 MiB leave nothing to raise here, yet a smaller thread default is
    // still lifted below.
    if (reachable > original) {
      rlimit raised = stack;
      raised.rlim_cur = reachable;
      if (::setrlimit(RLIMIT_STACK, &raised) == 0) {
        prepared.changed.stack_limit_raised = true;
        prepared.changed.original_stack_soft = original;
      }
    }
    // The library took every thread's default stack from the limit as it was at the start.
    pthread_attr_t defaults;
    if (::pthread_getattr_default_np(&defaults) == 0) {
      std::size_t size = 0;
      if (::pthread_attr_getstacksize(&defaults, &size) == 0 && size < kStackTargetBytes) {
        (void)::pthread_attr_setstacksize(&defaults, kStackTargetBytes);
        (void)::pthread_setattr_default_np(&defaults);
      }
      ::pthread_attr_destroy(&defaults);
    }
  }
  g_changed = prepared.changed;
  return prepared;
}

std::string stack_refusal(std::uint64_t hard_limit) {
  return "the account's stack is limited to " + kib(hard_limit) +
         " (ulimit -s, its hard limit), and this program needs " + kib(kStackFloorBytes) +
         "; it does not start (raise the limit)";
}

const InheritedStart& inherited_start() {
  return g_changed;
}

}  // namespace korvel::platform::local_boundary
