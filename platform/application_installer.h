#pragma once

// Whether this system installs the desktop application's updates itself: Windows runs the
// verified installer once the application has ended; on Linux the application is installed by
// the system's packages, and a staged installer (a Windows program) is never started.

namespace korvel::platform {

bool runs_application_installers();

}  // namespace korvel::platform
