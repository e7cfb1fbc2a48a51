#include "platform/local_boundary/desktop_handler.h"

namespace korvel::platform::local_boundary {

// No handler of links is started by this build on Windows: the shell's own opens a link by a
// library's launch, which starts programs outside these checks.
Result<ChildProcess, StartFailure> start_desktop_handler(const std::string&) {
  return StartFailure{{}, "there is no desktop handler of links on this system"};
}

}  // namespace korvel::platform::local_boundary
