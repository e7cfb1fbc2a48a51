#pragma once

// A name's addresses, looked up where the program's end never waits for it.
//
// getaddrinfo cannot be interrupted and may sit for a minute on a name server that never answers.
// An address is answered as it is, at once. Each lookup of a name runs on a thread of its own
// (core/threads/off_thread.h), let go at once when its waiter stops waiting, and leaves its answer
// in a state that it shares with the waiter and that outlives both; the waiter stops at its
// deadline or when its scope ends, and a late answer is dropped with that state. The thread tells
// the waiter by ending a notice (platform/thread_end_signal.h), and touches nothing of the
// waiter's loop, which may be shutting down or gone when the answer comes. Asio's own resolver
// would run it on a thread that the io_context joins, so that a hung lookup held the program's end.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/result/result.h"

namespace korvel::net {

// Lookups under way at once in the process, those a name server that never answers holds
// counted: names a peer or the network lists cost at most this many threads.
inline constexpr std::size_t kNameLookupsAtOnce = 32;

// The addresses of `host` for `port`, or the lookup's error; `timeout` once `deadline` passes,
// `no_buffer_space` when kNameLookupsAtOnce are under way, `operation_aborted` when the caller's
// coroutine was cancelled, before the lookup or during it.
boost::asio::awaitable<
    Result<boost::asio::ip::tcp::resolver::results_type, boost::system::error_code>>
look_up_name(std::string host, std::uint16_t port, std::chrono::steady_clock::time_point deadline);

}  // namespace korvel::net
