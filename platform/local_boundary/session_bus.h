#pragma once

// The session bus either program's libraries talk to. With no bus named, GLib starts one itself
// ("autolaunch:"): it runs dbus-launch as found on PATH, outside the checks of a program's
// start, waits on it without a deadline and leaves its dbus-daemon running after this program
// ends. `name_the_session_bus` names a bus before any library starts, so that no bus is ever
// started for this program:
// - a bus named already (DBUS_SESSION_BUS_ADDRESS) and none of whose addresses autolaunches is
//   kept as it is;
// - else the runtime folder's "bus" ($XDG_RUNTIME_DIR/bus), when the folder is this account's,
//   an absolute path only it may enter, and the bus a socket of this account's;
// - else an address that fails at once, so that the libraries go on with no session bus.
// It changes this program's environment: call it first, before a thread is started.

namespace korvel::platform::local_boundary {

void name_the_session_bus();

// Names the address that fails at once in place of the bus named so far, which did not take
// this program's connection in time (or refused it), so that no library waits on it for the rest
// of the run. Unlike `name_the_session_bus` it may be called while other threads run: it changes
// the one variable that `name_the_session_bus` has set already, and glibc's setenv puts the new
// text in that variable's own slot of the environment and never frees the text it replaces, so
// a thread reading the environment meanwhile finds the old address or the new one, never a
// moved or freed one. Call it before any library is given the bus it ends.
void name_no_session_bus();

// Whether a session bus is named that is not the one that fails at once.
bool session_bus_named();

}  // namespace korvel::platform::local_boundary
