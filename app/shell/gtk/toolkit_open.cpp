#include "app/shell/gtk/toolkit_open.h"

#include <gtk/gtk.h>

#include <setjmp.h>
#include <atomic>
#include <csignal>
#include <thread>

namespace korvel::app::gtk_desktop {
namespace {

// The open under way, for the handler, which takes no data of its caller's. The jump restores
// the signal mask it was set with: a jump out of the handler would leave the fault blocked.
sigjmp_buf open_under_way;
std::atomic<bool> opening{false};
std::thread::id opening_thread;
// The actions the open's handler replaced, whole: their flags too. One given back by its
// handler alone (signal()) would lose SA_SIGINFO, and the program's fault handler would read
// the signal's information from stack memory the kernel never wrote (a fault the process sent
// itself taken for a request to end from outside, or the reverse), and SA_ONSTACK, which meets a
// stack that overflowed on the main thread's alternate stack.
struct sigaction replaced_segv {};
struct sigaction replaced_bus {};

const struct sigaction& replaced(int number) {
  return number == SIGSEGV ? replaced_segv : replaced_bus;
}

void on_fault(int number, siginfo_t* info, void* context) {
  if (opening.load() && std::this_thread::get_id() == opening_thread) {
    opening.store(false);
    siglongjmp(open_under_way, number);
  }
  // Not the open's: the action it replaced, for the rest of the open, and this signal to it with
  // its information as it came (a fault the kernel met is met again on return by a default
  // action).
  const struct sigaction& before = replaced(number);
  ::sigaction(number, &before, nullptr);
  if ((before.sa_flags & SA_SIGINFO) != 0) {
    before.sa_sigaction(number, info, context);
  } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
    before.sa_handler(number);
  } else if (before.sa_handler == SIG_DFL && (info == nullptr || info->si_code <= 0)) {
    ::raise(number);
  }
}

bool take_fault(int number, struct sigaction& before) {
  struct sigaction action {};
  action.sa_sigaction = &on_fault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  return ::sigaction(number, &action, &before) == 0;
}

}  // namespace

bool open_toolkit_display() {
  opening_thread = std::this_thread::get_id();
  const bool segv_taken = take_fault(SIGSEGV, replaced_segv);
  const bool bus_taken = take_fault(SIGBUS, replaced_bus);
  bool opened = false;
  if (sigsetjmp(open_under_way, 1) == 0) {
    opening.store(true);
    opened = gtk_init_check(nullptr, nullptr);
  }
  opening.store(false);
  if (segv_taken) ::sigaction(SIGSEGV, &replaced_segv, nullptr);
  if (bus_taken) ::sigaction(SIGBUS, &replaced_bus, nullptr);
  return opened;
}

}  // namespace korvel::app::gtk_desktop
