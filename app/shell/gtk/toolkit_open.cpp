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
void (*replaced_segv)(int) = SIG_DFL;
void (*replaced_bus)(int) = SIG_DFL;

void on_fault(int number) {
  if (opening.load() && std::this_thread::get_id() == opening_thread) {
    opening.store(false);
    siglongjmp(open_under_way, number);
  }
  // Not the open's: the action it replaced, as the fault is met again on return.
  std::signal(number, number == SIGSEGV ? replaced_segv : replaced_bus);
}

}  // namespace

bool open_toolkit_display() {
  opening_thread = std::this_thread::get_id();
  replaced_segv = std::signal(SIGSEGV, &on_fault);
  replaced_bus = std::signal(SIGBUS, &on_fault);
  bool opened = false;
  if (sigsetjmp(open_under_way, 1) == 0) {
    opening.store(true);
    opened = gtk_init_check(nullptr, nullptr);
  }
  opening.store(false);
  std::signal(SIGSEGV, replaced_segv);
  std::signal(SIGBUS, replaced_bus);
  return opened;
}

}  // namespace korvel::app::gtk_desktop
