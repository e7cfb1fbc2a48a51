#pragma once

// The session bus either program's libraries talk to. With no bus named, GLib starts one itself
// ("autolaunch:"): it runs dbus-launch as found on PATH, outside the checks of a program's
// start, waits on it without a deadline and leaves its dbus-daemon running after this program
// ends. And the libraries (GLib, libsecret, the notifications) connect to whatever bus the
// environment names, with no check of who runs it: another account's bus would read every
// notification and could stand in for the notification and secret services. So
// `name_the_session_bus` names the one bus every connection of the program goes to, before any
// library starts:
// - the first address named already (DBUS_SESSION_BUS_ADDRESS), when none of them autolaunches,
//   and it is a Unix socket whose listener runs as this account (the peer's credentials on a
//   connection made to it, the session bus's rule of socket_rule.h); a socket file must be this
//   account's too, in a folder no other account may change, so that it cannot be swapped after
//   the check. That address alone is kept;
// - else, with no address named (or one that autolaunches), the runtime folder's "bus"
//   ($runtime_folder/bus), held to the same checks, when the folder is this account's, an
//   absolute path only it may enter;
// - else an address that fails at once, so that the libraries go on with no session bus.
// It changes this program's environment: call it before any library starts, and before any
// thread that reads the environment is started.

#include <filesystem>
#include <optional>
#include <string>

namespace korvel::platform::local_boundary {

// Names the bus as above. The answer is why a bus the environment named is not used ("the
// session bus at unix:path=… was not used: it is run by another account, uid 65534 (nobody)"),
// for the program to log once; none when the named bus is used, or none was named.
std::optional<std::string> name_the_session_bus(
    const std::optional<std::filesystem::path>& runtime_folder);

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

// The system bus, which the web engine asks on the window's thread (for its threads' realtime
// scheduling) with no limit: the bus named (DBUS_SYSTEM_BUS_ADDRESS), or the machine's usual
// one, when it is a Unix socket whose listener runs as root or this account, its socket file and
// folders held to the session bus's checks; else an address that fails at once
// ("unix:path=/dev/null/no-system-bus"). Call it as `name_the_session_bus`. The answer is why a
// bus the environment named is not used; none when it is, or none was named.
std::optional<std::string> name_the_system_bus();
// Names the system bus that fails at once, as `name_no_session_bus` does the session bus.
void name_no_system_bus();
// Whether a system bus is named that is not the one that fails at once.
bool system_bus_named();

// The accessibility bus the toolkit and the web engine's bus proxy connect to when it is named
// (AT_SPI_BUS_ADDRESS): kept, its first address alone, when it is a Unix socket whose listener
// runs as this account, its socket file and folders held to the session bus's checks; else the
// variable is removed, and the toolkit asks the session bus (checked already) for its own. Call
// it as `name_the_session_bus`, after it. The answer is why the bus named is not used; none when
// it is, or none was named.
std::optional<std::string> name_the_accessibility_bus();

}  // namespace korvel::platform::local_boundary
