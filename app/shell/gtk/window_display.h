#pragma once

// The display the window opens on, and the runtime folder its web engine keeps its sockets and
// sandbox folders in, settled before the toolkit and the engine start and before any thread but
// the signals' reads the environment (platform/desktop_display.h says how a display is reached).
// The shell decides the toolkit's backend, Wayland's or X11's, and nothing inherited does: an
// inherited GDK_BACKEND is removed, and an X display chosen beside a Wayland name that did not
// answer leaves no WAYLAND_DISPLAY for the toolkit or the engine's processes to follow elsewhere.

#include "core/result/result.h"
#include "platform/desktop_display.h"

namespace korvel::app {

// The display, or the refusal's words: a display that does not answer, another account's, one
// the engine's processes cannot reach, a runtime folder another account owns or may enter.
Result<platform::ReachedDisplay> settle_window_display();

}  // namespace korvel::app
