#pragma once

// Whose a socket at the other end may be, stated once for each use a program makes of a socket of
// this machine, as the file door's rows state it for files: every check of a socket's owner
// (socket_owner.h for TCP, the peer's credentials for a Unix socket) takes its use here and
// applies this rule, never one of its own.

#include <cstdint>
#include <optional>
#include <string>

#include "core/files/account.h"

namespace korvel::platform::local_boundary {

enum class SocketUse {
  // A connection to a node on a loopback port (the command line's and the desktop's dial, an
  // update's loopback request): this account's, or root's (a node installed as a system service
  // runs as root, which can act as any account already).
  dial,
  // A connection a loopback listener of this account accepts (a set-up's callback page): this
  // account's own programs only; root's too is refused, as nothing of root's has a reason to
  // call it.
  listener,
  // The desktop's single-instance hand-over, either end: this account's own.
  hand_over,
  // The session bus the desktop's libraries talk to (notifications, the secret service): this
  // account's own, as the session's bus runs as the user.
  session_bus,
  // The machine's system bus, which the web engine asks for its threads' scheduling: root's (the
  // bus daemon listens before it drops its rights), or this account's (a bus of its own).
  system_bus,
  // The display a window opens on (an X server, a Wayland compositor): this account's, or root's
  // (a display manager's X server runs as root).
  display,
};

// The rule of `use`.
files::OwnerRule socket_owner_rule(SocketUse use);

// Whether an other end run by `account` passes the rule of `use`.
bool socket_owner_passes(SocketUse use, files::AccountId account);

}  // namespace korvel::platform::local_boundary
