#pragma once

// A short exchange on a connected socket of this program's (a request to a local node and its
// answer, a start's hand-over to the running instance): a wait for the socket that gives up at a
// deadline or once its owner ends, and one send or receive at a time, so that the caller bounds
// the whole of it.

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "core/files/handle.h"
#include "core/files/socket_handle.h"
#include "core/result/result.h"

namespace korvel::platform {

enum class SocketEvent { writable, readable };
enum class SocketWait { ready, timed_out, stopped };

// Waits until the socket is `event` (or failed: the next send or receive then says how), until
// `until` has passed, or until `stop`'s owner ends, whichever comes first; an owner that has
// ended is `stopped` even when the socket is ready too. A failed wait is `timed_out`.
SocketWait wait_for_socket(const files::UniqueSocket& socket, SocketEvent event,
                           std::chrono::steady_clock::time_point until, files::StopToken stop = {});

// One send of the front of `bytes`, never a signal for a peer that is gone: how many the system
// took. The error is the system's words.
Result<std::size_t> send_some(const files::UniqueSocket& socket, std::string_view bytes);

// One receive into `into`: how many bytes came, 0 once the peer ended its side; none when nothing
// was there after all (a wake-up without data, a call a signal interrupted). The error is the
// system's words.
Result<std::optional<std::size_t>> receive_some(const files::UniqueSocket& socket,
                                                std::span<char> into);

// Ends both directions of `socket`, so that a wait on it (a listener's too) comes back.
void shut_down(const files::UniqueSocket& socket);

}  // namespace korvel::platform
