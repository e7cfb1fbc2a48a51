#include <termios.h>
#include <unistd.h>

#include <csignal>

#include "platform/terminal_echo.h"

namespace korvel::platform {

namespace {

// The modes to give back, where a signal handler finds them: written before the change is made
// and withdrawn after it was undone, so the handler never restores modes nobody changed.
termios g_saved_modes{};
volatile std::sig_atomic_t g_modes_saved = 0;

}  // namespace

bool turn_input_echo_off() {
  termios saved{};
  if (::tcgetattr(STDIN_FILENO, &saved) != 0) return false;
  g_saved_modes = saved;
  g_modes_saved = 1;
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0) return true;
  g_modes_saved = 0;
  return false;
}

void give_back_input_echo() {
  ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_modes);
  g_modes_saved = 0;
}

void give_back_input_echo_now() {
  if (g_modes_saved != 0) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_modes);
}

}  // namespace korvel::platform
