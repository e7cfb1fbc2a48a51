#include "client/scope/terminal_mode.h"

#include <termios.h>
#include <unistd.h>

#include <csignal>

namespace korvel::scope {

namespace {

// The modes to give back, where a signal handler finds them: written before the change is made
// and withdrawn after it was undone, so the handler never restores modes nobody changed.
termios g_saved_modes{};
int g_saved_fd = -1;
volatile std::sig_atomic_t g_modes_saved = 0;

}  // namespace

EchoOff::EchoOff(int fd, bool active) : fd_(fd) {
  termios saved{};
  if (!active || ::tcgetattr(fd_, &saved) != 0) return;
  g_saved_modes = saved;
  g_saved_fd = fd_;
  g_modes_saved = 1;
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  active_ = ::tcsetattr(fd_, TCSANOW, &quiet) == 0;
  if (!active_) g_modes_saved = 0;
}

EchoOff::~EchoOff() {
  if (!active_) return;
  ::tcsetattr(fd_, TCSANOW, &g_saved_modes);
  g_modes_saved = 0;
}

void restore_terminal_now() {
  if (g_modes_saved != 0) ::tcsetattr(g_saved_fd, TCSANOW, &g_saved_modes);
}

}  // namespace korvel::scope
