/*
 * Copies the system's TCP table out for one address family at a time, finds a connection's other
 * end among its rows, and turns a process number into an account. A caller takes rows from
 * tcp_sockets, hands them to peer_verdict or listens, and gives the process it gets to
 * account_of_process. No state is kept between calls, so the rows are a snapshot: a process named
 * in them may have ended by the time its account is asked for, which comes back as an error.
 */
#include "platform/local_boundary/socket_diag_windows.h"

#include <winsock2.h>

#include <iphlpapi.h>
#include <ws2tcpip.h>

#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "core/files/account_windows.h"
#include "core/files/handle_windows.h"
#include "core/files/os_error_windows.h"
#include "platform/local_boundary/tcp_endpoints.h"

namespace korvel::platform::local_boundary {

namespace {

// The listing grows between two asks when sockets come meanwhile.
constexpr int kAsks = 4;

SocketOwnerError unreadable(std::string_view what, DWORD error) {
  return SocketOwnerError{
      SocketOwnerError::Kind::unreadable,
      fmt::format("the system's TCP listing {}: {}", what, files::os_error_text(error))};
}

std::uint16_t port_of(DWORD network_order) {
  // The port sits in the low 16 bits in network byte order, so the mask drops the upper half
  // before the swap. Port 8080 is 0x1F90: its bytes 1F 90 read as 0x901F on a little-endian
  // machine, and ntohs gives 0x1F90 back.
  return ::ntohs(static_cast<u_short>(network_order & 0xFFFF));
}

TcpEndpoint v4_endpoint(DWORD address, DWORD port) {
  std::uint8_t bytes[4];
  std::memcpy(bytes, &address, 4);
  return ipv4_endpoint(bytes, port_of(port));
}

TcpEndpoint v6_endpoint(const UCHAR (&address)[16], DWORD port) {
  TcpEndpoint endpoint;
  std::memcpy(endpoint.address.data(), address, 16);
  endpoint.port = port_of(port);
  return endpoint;
}

}  // namespace

DWORD system_tcp_listing(void* into, DWORD* size, bool ipv6) {
  // FALSE leaves the rows unsorted, which suits callers that scan them all. The ALL table class
  // holds listeners and connections together.
  return ::GetExtendedTcpTable(into, size, FALSE, ipv6 ? AF_INET6 : AF_INET,
                               TCP_TABLE_OWNER_PID_ALL, 0);
}

Result<std::vector<TableSocket>, SocketOwnerError> tcp_sockets(bool ipv6,
                                                               const TcpListingCall& listing) {
  DWORD size = 64 * 1024;
  std::unique_ptr<unsigned char[]> buffer;
  // Starting from this code lets the loop make its first ask. If every ask finds the buffer too
  // small, the same code falls through to the error below.
  DWORD got = ERROR_INSUFFICIENT_BUFFER;
  for (int ask = 0; ask < kAsks && got == ERROR_INSUFFICIENT_BUFFER; ++ask) {
    // Checked before allocating, since from the second ask on the size is the one the listing
    // asked for. A need of exactly 16 MiB is still read.
    if (size > kMostTcpListingBytes) {
      return SocketOwnerError{SocketOwnerError::Kind::unreadable,
                              "the system's TCP listing is larger than this program reads"};
    }
    buffer = std::make_unique<unsigned char[]>(size);
    // On a short buffer the call leaves the needed size in `size`, and the next round allocates
    // that: a need of 200000 bytes fails at 65536 and fits at the second ask, unless the table
    // grew again.
    got = listing(buffer.get(), &size, ipv6);
  }
  if (got != NO_ERROR) return unreadable("cannot be read", got);
  std::vector<TableSocket> sockets;
  if (ipv6) {
    const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(buffer.get());
    for (DWORD at = 0; at < table->dwNumEntries; ++at) {
      const MIB_TCP6ROW_OWNER_PID& row = table->table[at];
      sockets.push_back({v6_endpoint(row.ucLocalAddr, row.dwLocalPort),
                         v6_endpoint(row.ucRemoteAddr, row.dwRemotePort), row.dwState,
                         row.dwOwningPid});
    }
  } else {
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.get());
    for (DWORD at = 0; at < table->dwNumEntries; ++at) {
      const MIB_TCPROW_OWNER_PID& row = table->table[at];
      sockets.push_back({v4_endpoint(row.dwLocalAddr, row.dwLocalPort),
                         v4_endpoint(row.dwRemoteAddr, row.dwRemotePort), row.dwState,
                         row.dwOwningPid});
    }
  }
  return sockets;
}

bool listens(const TableSocket& socket) {
  return socket.state == MIB_TCP_STATE_LISTEN;
}

PeerVerdict peer_verdict(const std::vector<TableSocket>& sockets, const TcpEndpoint& local,
                         const TcpEndpoint& remote) {
  bool handshake = false;
  for (const TableSocket& socket : sockets) {
    // A connection within one machine has two mirrored rows, say 50000 to 8080 and 8080 to 50000,
    // so both ends must match in this order or the caller's own side would be taken for the peer.
    if (!(socket.local == local && socket.remote == remote)) continue;
    switch (socket.state) {
      case MIB_TCP_STATE_LISTEN:
      case MIB_TCP_STATE_TIME_WAIT:
      case MIB_TCP_STATE_CLOSED:
      case MIB_TCP_STATE_DELETE_TCB:
        break;
      case MIB_TCP_STATE_SYN_RCVD:
        // Only noted, not returned: a later row with the same ends and a connected state still
        // decides the verdict.
        handshake = true;
        break;
      default:
        return PeerVerdict{
            socket.process != 0 ? PeerVerdict::Kind::owner : PeerVerdict::Kind::no_process,
            socket.process};
    }
  }
  return PeerVerdict{handshake ? PeerVerdict::Kind::handshake : PeerVerdict::Kind::not_found, 0};
}

Result<files::AccountId, SocketOwnerError> account_of_process(DWORD process) {
  // Process 0 holds no socket on Windows; a listing that names it (Wine's, which cannot tell a
  // socket's process) tells no owner.
  if (process == 0) {
    return SocketOwnerError{SocketOwnerError::Kind::unreadable,
                            "the system's TCP listing names no process for the socket"};
  }
  files::UniqueFd opened =
      files::own_win_handle(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process));
  if (!opened.valid()) {
    return SocketOwnerError{SocketOwnerError::Kind::unreadable,
                            fmt::format("the process {} that holds the socket cannot be asked: {}",
                                        process, files::os_error_text(::GetLastError()))};
  }
  HANDLE token_handle = nullptr;
  if (!::OpenProcessToken(files::win_handle_of(opened), TOKEN_QUERY, &token_handle)) {
    return unreadable("names a process whose account cannot be read", ::GetLastError());
  }
  // Takes ownership at once, so the token is closed on every return below; the raw handle stays
  // usable while this lives.
  const files::UniqueFd token = files::own_win_handle(token_handle);
  // The system writes the SID behind the TOKEN_USER that points to it, so room for the largest SID
  // makes one call enough. The pointer is good only while this buffer lives.
  alignas(TOKEN_USER) unsigned char user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  if (!::GetTokenInformation(token_handle, TokenUser, user, sizeof user, &size)) {
    return unreadable("names a process whose account cannot be read", ::GetLastError());
  }
  // A machine's own account (SYSTEM, which a node installed as a service runs as) is root's.
  return files::owner_of_sid(reinterpret_cast<const TOKEN_USER*>(user)->User.Sid);
}

}  // namespace korvel::platform::local_boundary
