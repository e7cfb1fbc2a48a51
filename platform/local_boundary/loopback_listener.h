#pragma once

// A listener of this program on the loopback interface serves only programs of this account: any
// account of the machine can connect to a loopback port (the ports are listed for everyone), so
// each accepted connection is checked before a byte of it is read.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <functional>
#include <tuple>

#include "core/files/socket_handle.h"
#include "core/result/result.h"

namespace korvel::platform::local_boundary {

// The program at the other end of `accepted_socket`, a TCP connection accepted on a loopback
// listener, runs as this account: the kernel names the owner of the other end
// (socket_owner_async.h), and the wait for its answer is on the loop. The error names that
// account, or says that it cannot be told (the other end is gone, or is not on this machine);
// the caller refuses the connection either way.
boost::asio::awaitable<Status<>> check_loopback_peer(files::NativeSocket accepted_socket);

// Given another account's connection and why it is refused; it may answer at once, but never
// waits. The connection is closed after it.
using RefuseConnection = std::function<void(boost::asio::ip::tcp::socket&, const Error&)>;

// The next connection of this account that the listening `acceptor` takes, close-on-exec set.
// Every connection whose peer fails check_loopback_peer is handed to `refuse`, closed, and not
// returned; the accepting goes on. The error is the acceptor's (it was closed, or failed).
boost::asio::awaitable<std::tuple<boost::system::error_code, boost::asio::ip::tcp::socket>>
accept_own_account(boost::asio::ip::tcp::acceptor& acceptor, const RefuseConnection& refuse);

}  // namespace korvel::platform::local_boundary
