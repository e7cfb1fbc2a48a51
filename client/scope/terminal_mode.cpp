#include "client/scope/terminal_mode.h"

#include "platform/terminal_echo.h"

namespace korvel::scope {

EchoOff::EchoOff(bool active) : active_(active && platform::turn_input_echo_off()) {}

EchoOff::~EchoOff() {
  if (active_) platform::give_back_input_echo();
}

void restore_terminal_now() {
  platform::give_back_input_echo_now();
}

}  // namespace korvel::scope
