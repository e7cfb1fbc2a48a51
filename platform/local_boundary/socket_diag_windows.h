#pragma once

// The system's listing of this machine's TCP sockets on Windows (GetExtendedTcpTable, with each
// socket's owning process), for the bodies of the owner's door: the answer is a snapshot the
// system copies out at once, so there is nothing to wait for, and its size is bounded. A socket's
// account is its process's token user.

// Winsock before <windows.h>, which would bring the old Winsock in.
#include <winsock2.h>

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/files/account.h"
#include "core/result/result.h"
#include "platform/local_boundary/socket_owner.h"

namespace korvel::platform::local_boundary {

// One socket of the listing.
struct TableSocket {
  TcpEndpoint local;
  TcpEndpoint remote;
  DWORD state = 0;  // MIB_TCP_STATE_*
  DWORD process = 0;
};

// A listing past this is refused, never read in part: some hundred thousand sockets, far past
// what a machine holds.
inline constexpr DWORD kMostTcpListingBytes = DWORD{16} << 20;

// The system's call that copies the listing out into `size` bytes at `into`, or says in `size`
// how many it needs (GetExtendedTcpTable, each socket with its owning process); a test hands in
// its own to say a size.
using TcpListingCall = std::function<DWORD(void* into, DWORD* size, bool ipv6)>;
DWORD system_tcp_listing(void* into, DWORD* size, bool ipv6);

// Every IPv4 or (`ipv6`) IPv6 TCP socket of this machine, in any state.
Result<std::vector<TableSocket>, SocketOwnerError> tcp_sockets(
    bool ipv6, const TcpListingCall& listing = system_tcp_listing);

// What the listing says of one connection's other end.
struct PeerVerdict {
  enum class Kind {
    owner,       // a connected socket: `process` holds it
    handshake,   // the other end is still a half-open request, owned by no program yet: ask again
    no_process,  // a connected socket the listing names no process for (Wine's listing)
    not_found,   // no connected socket has those ends
  };
  Kind kind = Kind::not_found;
  DWORD process = 0;
};

// The socket whose local end is `local` and whose remote end is `remote`: a listener is never
// the other end of a connection, and an end closing or waiting out TIME_WAIT is held by no
// program (the system names process 0 for it), which must not read as anyone's.
PeerVerdict peer_verdict(const std::vector<TableSocket>& sockets, const TcpEndpoint& local,
                         const TcpEndpoint& remote);
// Whether a socket of the listing listens.
bool listens(const TableSocket& socket);

// The account process `process` runs as (its token's user; the machine's own accounts, SYSTEM
// among them, as root's). The error says the process is gone
// or its token cannot be read.
Result<files::AccountId, SocketOwnerError> account_of_process(DWORD process);

}  // namespace korvel::platform::local_boundary
