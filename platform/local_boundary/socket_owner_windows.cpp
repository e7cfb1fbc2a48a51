#include "platform/local_boundary/socket_owner.h"

#include <winsock2.h>

#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "core/files/account_windows.h"
#include "core/files/os_error_windows.h"
#include "core/files/socket_handle_windows.h"
#include "core/result/result_try.h"
#include "platform/local_boundary/detail/peer_ask.h"
#include "platform/local_boundary/socket_diag_windows.h"
#include "platform/local_boundary/tcp_endpoints.h"

namespace korvel::platform::local_boundary {

namespace {

// The endpoint of an AF_INET or AF_INET6 socket address; none for another family or size.
std::optional<TcpEndpoint> tcp_endpoint(const sockaddr* address, int size) {
  if (address == nullptr) return std::nullopt;
  if (address->sa_family == AF_INET && size >= static_cast<int>(sizeof(sockaddr_in))) {
    sockaddr_in v4;
    std::memcpy(&v4, address, sizeof v4);
    std::uint8_t bytes[4];
    std::memcpy(bytes, &v4.sin_addr, 4);
    return ipv4_endpoint(bytes, ::ntohs(v4.sin_port));
  }
  if (address->sa_family == AF_INET6 && size >= static_cast<int>(sizeof(sockaddr_in6))) {
    sockaddr_in6 v6;
    std::memcpy(&v6, address, sizeof v6);
    TcpEndpoint endpoint;
    std::memcpy(endpoint.address.data(), &v6.sin6_addr, 16);
    endpoint.port = ::ntohs(v6.sin6_port);
    return endpoint;
  }
  return std::nullopt;
}

// The system lists the ends of a connection between an IPv4 socket and a dual-stack one in the
// IPv4 table on one side and the IPv6 table on the other: both are asked.
Result<std::vector<TableSocket>, SocketOwnerError> every_socket() {
  KORVEL_ASSIGN_OR_RETURN(auto sockets, tcp_sockets(false));
  KORVEL_ASSIGN_OR_RETURN(auto v6, tcp_sockets(true));
  sockets.insert(sockets.end(), v6.begin(), v6.end());
  return sockets;
}

// A name shown only when it is a plain account name, never text a terminal would act on.
bool plain_name(const std::wstring& name) {
  return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
           c == L'_' || c == L'-' || c == L'.' || c == L'$' || c == L' ' || c == L'\\';
  });
}

std::string ascii_of(const std::wstring& text) {
  return std::string(text.begin(), text.end());
}

// The account's name as this machine alone knows it (LookupAccountSidLocalW, which never asks a
// domain controller, so it cannot wait on the network); looked up at run time, and none on a
// system without it.
std::wstring local_account_name(PSID sid) {
  using Lookup = BOOL(WINAPI*)(PSID, LPWSTR, LPDWORD, LPWSTR, LPDWORD, PSID_NAME_USE);
  const HMODULE advapi = ::GetModuleHandleW(L"advapi32.dll");
  if (!advapi) return {};
  const auto lookup = reinterpret_cast<Lookup>(
      reinterpret_cast<void*>(::GetProcAddress(advapi, "LookupAccountSidLocalW")));
  if (!lookup) return {};
  wchar_t name[128];
  wchar_t domain[128];
  DWORD name_size = 128;
  DWORD domain_size = 128;
  SID_NAME_USE use{};
  if (!lookup(sid, name, &name_size, domain, &domain_size, &use)) return {};
  return domain_size ? std::wstring(domain) + L"\\" + name : std::wstring(name);
}

}  // namespace

Result<std::vector<files::AccountId>, SocketOwnerError> loopback_listener_owners(
    std::uint16_t port) {
  KORVEL_ASSIGN_OR_RETURN(const auto sockets, every_socket());
  std::vector<files::AccountId> owners;
  for (const TableSocket& socket : sockets) {
    if (!listens(socket) || socket.local.port != port || !reachable_from_loopback(socket.local)) {
      continue;
    }
    KORVEL_ASSIGN_OR_RETURN(const auto owner, account_of_process(socket.process));
    if (std::find(owners.begin(), owners.end(), owner) == owners.end()) owners.push_back(owner);
  }
  return owners;
}

namespace detail {

std::string_view owner_source_words() {
  return "the system's TCP listing";
}

Result<PeerAnswer, SocketOwnerError> ask_peer_once(const ConnectionEnds& ends,
                                                   AskClock::time_point deadline) {
  if (AskClock::now() >= deadline) return late_answer();
  KORVEL_ASSIGN_OR_RETURN(const auto sockets, every_socket());
  // The other end's socket: its local end is this side's remote one.
  const PeerVerdict verdict = peer_verdict(sockets, ends.remote, ends.local);
  switch (verdict.kind) {
    case PeerVerdict::Kind::owner:
    case PeerVerdict::Kind::no_process: {
      KORVEL_ASSIGN_OR_RETURN(auto owner, account_of_process(verdict.process));
      return PeerAnswer{PeerAnswer::Kind::owner, owner};
    }
    case PeerVerdict::Kind::handshake:
      return PeerAnswer{PeerAnswer::Kind::handshake, {}};
    case PeerVerdict::Kind::not_found:
      break;
  }
  return PeerAnswer{};
}

}  // namespace detail

Result<ConnectionEnds, SocketOwnerError> connection_ends(files::NativeSocket connected) {
  const SOCKET socket = files::win_socket_of(connected);
  sockaddr_storage local{};
  sockaddr_storage remote{};
  int local_size = sizeof local;
  int remote_size = sizeof remote;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
      ::getpeername(socket, reinterpret_cast<sockaddr*>(&remote), &remote_size) != 0) {
    return SocketOwnerError{
        SocketOwnerError::Kind::not_found,
        fmt::format("the socket is not connected: {}",
                    files::os_error_text(static_cast<DWORD>(::WSAGetLastError())))};
  }
  const auto local_end = tcp_endpoint(reinterpret_cast<const sockaddr*>(&local), local_size);
  const auto remote_end = tcp_endpoint(reinterpret_cast<const sockaddr*>(&remote), remote_size);
  if (!local_end || !remote_end) {
    return SocketOwnerError{SocketOwnerError::Kind::not_found, "the socket is not a TCP socket"};
  }
  return ConnectionEnds{*local_end, *remote_end};
}

// "SID S-1-5-21-…-1001 (MACHINE\name)", or the SID alone when this machine names no account for
// it; "an account nobody named" for one with no SID.
std::string account_text(files::AccountId account) {
  const PSID sid = files::AccountBody::sid(account);
  if (sid == nullptr) return "an account nobody named";
  const std::string sid_text = files::sid_text(sid);
  if (sid_text.empty()) return "an account whose SID cannot be shown";
  const std::wstring name = local_account_name(sid);
  if (!plain_name(name)) return fmt::format("SID {}", sid_text);
  return fmt::format("SID {} ({})", sid_text, ascii_of(name));
}

}  // namespace korvel::platform::local_boundary
