// The input held for a while, ended by its stop: a wait on the stop alone (readiness_wait.h), in
// a source of its own, whose door names its readiness as the stream waits' does not.

#include <chrono>

#include "app/shell/line_input.h"
#include "platform/readiness_wait.h"

namespace korvel::app {

bool LineInput::pause(std::chrono::milliseconds pause) {
  if (stopped_) return false;
  // No input watched: the wait is for the stop alone, or the pause's end.
  (void)platform::wait_readable(files::NativeHandle{}, wake_.token(),
                                std::chrono::steady_clock::now() + pause);
  return !stopped_;
}

}  // namespace korvel::app
