#pragma once

// Keep-alive probes on a TCP connection, so that a peer gone without a word is found out.

#include <boost/asio/ip/tcp.hpp>

#include <chrono>

#include "core/result/result.h"

namespace korvel::platform {

// Turns keep-alive on for the connected `socket`: the first probe after `idle` without traffic,
// then one every `interval`. The error is the system's words.
Status<> keep_alive(boost::asio::ip::tcp::socket& socket, std::chrono::seconds idle,
                    std::chrono::seconds interval);

}  // namespace korvel::platform
