#pragma once

// The owner of a connection's other end (socket_owner.h), asked from a coroutine on an event
// loop: the wait for the kernel's answer is a wait on the loop, never a block of its thread, and
// it ends at kSocketOwnerAnswerLimit or when the coroutine is cancelled.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>

#include "core/files/socket_handle.h"
#include "core/result/result.h"
#include "platform/local_boundary/socket_owner.h"

namespace korvel::platform::local_boundary {

// As peer_socket_owner(NativeSocket): the account at the other end of the connected or accepted
// TCP socket `connected_socket`.
boost::asio::awaitable<Result<files::AccountId, SocketOwnerError>> async_peer_socket_owner(
    files::NativeSocket connected_socket);
// The same for a socket of the loop's.
boost::asio::awaitable<Result<files::AccountId, SocketOwnerError>> async_peer_socket_owner(
    boost::asio::ip::tcp::socket& connected_socket);

}  // namespace korvel::platform::local_boundary
