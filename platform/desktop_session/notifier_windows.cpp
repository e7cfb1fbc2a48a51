// The desktop's notifications in a build for Windows: the system shows a program's notifications
// only for a program registered with an application id of its own (an installer's shortcut), which
// this build does not make, so there is no notification service to reach: none is started, and a
// notification goes only to the shell's own lines, as on a Linux session with no service.
#include "platform/desktop_session/notifier.h"

namespace korvel::platform {

std::unique_ptr<DesktopNotifier> DesktopNotifier::start(NotificationSender, Told) {
  return nullptr;
}

}  // namespace korvel::platform
