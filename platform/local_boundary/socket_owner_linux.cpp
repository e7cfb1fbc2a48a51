#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>

#include <fmt/format.h>

#include "core/files/os_error.h"
#include "platform/local_boundary/socket_owner.h"

namespace korvel::platform::local_boundary {

namespace {

// A line of the tables is about 150 bytes: this allows several hundred thousand sockets, and
// keeps a table that grows without end from holding the caller.
constexpr std::size_t kMaxTableBytes = std::size_t{96} << 20;
constexpr std::size_t kMaxAccountFileBytes = std::size_t{4} << 20;

constexpr std::array<std::uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

TcpEndpoint mapped_ipv4(const std::uint8_t (&bytes)[4], std::uint16_t port) {
  TcpEndpoint endpoint;
  std::copy(kMappedPrefix.begin(), kMappedPrefix.end(), endpoint.address.begin());
  std::copy(bytes, bytes + 4, endpoint.address.begin() + 12);
  endpoint.port = port;
  return endpoint;
}

bool is_mapped_ipv4(const TcpEndpoint& endpoint) {
  return std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), endpoint.address.begin());
}

// Where a connection to a loopback address may land: a loopback address or any address.
bool reachable_from_loopback(const TcpEndpoint& endpoint) {
  const auto& a = endpoint.address;
  if (is_mapped_ipv4(endpoint)) {
    const bool any = a[12] == 0 && a[13] == 0 && a[14] == 0 && a[15] == 0;
    return any || a[12] == 127;
  }
  const bool leading_zeros = std::all_of(a.begin(), a.begin() + 15, [](auto b) { return b == 0; });
  return leading_zeros && (a[15] == 0 || a[15] == 1);  // :: or ::1
}

std::optional<std::uint32_t> parse_hex32(std::string_view text) {
  if (text.size() != 8) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "0100007F:1F90" or 32 hexadecimal digits and a port: the kernel prints each 32-bit word of the
// address as this machine holds it in memory, so the word is put back into memory as it was read.
std::optional<TcpEndpoint> parse_endpoint(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view address = text.substr(0, colon);
  const std::string_view port_text = text.substr(colon + 1);
  unsigned port = 0;
  const auto [port_end, port_ec] =
      std::from_chars(port_text.data(), port_text.data() + port_text.size(), port, 16);
  if (port_ec != std::errc{} || port_end != port_text.data() + port_text.size() ||
      port_text.size() != 4) {
    return std::nullopt;
  }
  if (address.size() == 8) {
    const auto word = parse_hex32(address);
    if (!word) return std::nullopt;
    std::uint8_t bytes[4];
    std::memcpy(bytes, &*word, 4);
    return mapped_ipv4(bytes, static_cast<std::uint16_t>(port));
  }
  if (address.size() != 32) return std::nullopt;
  TcpEndpoint endpoint;
  for (std::size_t i = 0; i < 4; ++i) {
    const auto word = parse_hex32(address.substr(i * 8, 8));
    if (!word) return std::nullopt;
    std::memcpy(endpoint.address.data() + i * 4, &*word, 4);
  }
  endpoint.port = static_cast<std::uint16_t>(port);
  return endpoint;
}

// The blank-separated fields of a line, as many as `out` holds.
std::size_t split_fields(std::string_view line, std::string_view* out, std::size_t count) {
  std::size_t found = 0;
  std::size_t at = 0;
  while (found < count) {
    at = line.find_first_not_of(' ', at);
    if (at == std::string_view::npos) break;
    const std::size_t end = std::min(line.find(' ', at), line.size());
    out[found++] = line.substr(at, end - at);
    at = end;
  }
  return found;
}

// Reads `path` line by line until `take` answers true (stop) or the file ends. A file that does
// not exist is empty: a kernel without IPv6 has no tcp6 table.
Result<bool, SocketOwnerError> scan_file(const char* path, std::size_t bound,
                                         const std::function<bool(std::string_view)>& take) {
  files::UniqueFd file(::open(path, O_RDONLY | O_CLOEXEC));
  if (!file.valid()) {
    if (errno == ENOENT) return false;
    return SocketOwnerError{SocketOwnerError::Kind::unreadable,
                            fmt::format("cannot read {}: {}", path, files::os_error_text(errno))};
  }
  std::string pending;
  std::size_t total = 0;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      return SocketOwnerError{SocketOwnerError::Kind::unreadable,
                              fmt::format("cannot read {}: {}", path, files::os_error_text(errno))};
    }
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
    if (total > bound) {
      return SocketOwnerError{SocketOwnerError::Kind::unreadable,
                              fmt::format("{} is larger than {} MiB", path, bound >> 20)};
    }
    pending.append(buffer, static_cast<std::size_t>(got));
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      if (take(std::string_view(pending).substr(start, end - start))) return true;
    }
    pending.erase(0, start);
  }
  if (!pending.empty() && take(pending)) return true;
  return false;
}

constexpr const char* kTables[] = {"/proc/net/tcp", "/proc/net/tcp6"};

Result<bool, SocketOwnerError> scan_tables(const std::function<bool(const TcpSocketEntry&)>& take) {
  for (const char* path : kTables) {
    auto stopped = scan_file(path, kMaxTableBytes, [&](std::string_view line) {
      const auto entry = parse_tcp_table_line(line);
      return entry && take(*entry);
    });
    if (!stopped || *stopped) return stopped;
  }
  return false;
}

void add_owner(std::vector<std::uint32_t>& owners, std::uint32_t uid) {
  if (std::find(owners.begin(), owners.end(), uid) == owners.end()) owners.push_back(uid);
}

bool is_loopback_listener(const TcpSocketEntry& entry, std::uint16_t port) {
  return entry.state == kTcpListen && entry.local.port == port &&
         reachable_from_loopback(entry.local);
}

bool is_peer(const TcpSocketEntry& entry, const TcpEndpoint& local, const TcpEndpoint& remote) {
  return entry.state != kTcpListen && entry.local == remote && entry.remote == local;
}

}  // namespace

std::optional<TcpEndpoint> tcp_endpoint(const sockaddr* address, socklen_t size) {
  if (address == nullptr) return std::nullopt;
  if (address->sa_family == AF_INET && size >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    sockaddr_in v4;
    std::memcpy(&v4, address, sizeof v4);
    std::uint8_t bytes[4];
    std::memcpy(bytes, &v4.sin_addr, 4);
    return mapped_ipv4(bytes, ntohs(v4.sin_port));
  }
  if (address->sa_family == AF_INET6 && size >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    sockaddr_in6 v6;
    std::memcpy(&v6, address, sizeof v6);
    TcpEndpoint endpoint;
    std::memcpy(endpoint.address.data(), &v6.sin6_addr, 16);
    endpoint.port = ntohs(v6.sin6_port);
    return endpoint;
  }
  return std::nullopt;
}

std::optional<TcpSocketEntry> parse_tcp_table_line(std::string_view line) {
  // "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ..."
  std::string_view fields[8];
  if (split_fields(line, fields, 8) != 8) return std::nullopt;
  if (fields[0].empty() || fields[0].back() != ':') return std::nullopt;
  const auto local = parse_endpoint(fields[1]);
  const auto remote = parse_endpoint(fields[2]);
  if (!local || !remote) return std::nullopt;
  unsigned state = 0;
  const auto [state_end, state_ec] =
      std::from_chars(fields[3].data(), fields[3].data() + fields[3].size(), state, 16);
  if (state_ec != std::errc{} || state_end != fields[3].data() + fields[3].size() || state > 0xff) {
    return std::nullopt;
  }
  std::uint32_t uid = 0;
  const auto [uid_end, uid_ec] =
      std::from_chars(fields[7].data(), fields[7].data() + fields[7].size(), uid);
  if (uid_ec != std::errc{} || uid_end != fields[7].data() + fields[7].size()) return std::nullopt;
  return TcpSocketEntry{*local, *remote, static_cast<std::uint8_t>(state), uid};
}

std::vector<std::uint32_t> loopback_listener_owners_in(const std::vector<TcpSocketEntry>& table,
                                                       std::uint16_t port) {
  std::vector<std::uint32_t> owners;
  for (const TcpSocketEntry& entry : table) {
    if (is_loopback_listener(entry, port)) add_owner(owners, entry.uid);
  }
  return owners;
}

std::optional<std::uint32_t> peer_socket_owner_in(const std::vector<TcpSocketEntry>& table,
                                                  const TcpEndpoint& local,
                                                  const TcpEndpoint& remote) {
  for (const TcpSocketEntry& entry : table) {
    if (is_peer(entry, local, remote)) return entry.uid;
  }
  return std::nullopt;
}

Result<std::vector<std::uint32_t>, SocketOwnerError> loopback_listener_owners(std::uint16_t port) {
  std::vector<std::uint32_t> owners;
  auto scanned = scan_tables([&](const TcpSocketEntry& entry) {
    if (is_loopback_listener(entry, port)) add_owner(owners, entry.uid);
    return false;
  });
  if (!scanned) return std::move(scanned).error();
  return owners;
}

Result<std::uint32_t, SocketOwnerError> peer_socket_owner(const TcpEndpoint& local,
                                                          const TcpEndpoint& remote) {
  std::optional<std::uint32_t> owner;
  auto scanned = scan_tables([&](const TcpSocketEntry& entry) {
    if (is_peer(entry, local, remote)) owner = entry.uid;
    return owner.has_value();
  });
  if (!scanned) return std::move(scanned).error();
  if (!owner) {
    return SocketOwnerError{SocketOwnerError::Kind::not_found,
                            "no socket of this machine is at the other end of the connection"};
  }
  return *owner;
}

Result<std::uint32_t, SocketOwnerError> peer_socket_owner(int connected_socket) {
  sockaddr_storage local{};
  sockaddr_storage remote{};
  socklen_t local_size = sizeof local;
  socklen_t remote_size = sizeof remote;
  if (::getsockname(connected_socket, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
      ::getpeername(connected_socket, reinterpret_cast<sockaddr*>(&remote), &remote_size) != 0) {
    return SocketOwnerError{
        SocketOwnerError::Kind::not_found,
        fmt::format("the socket is not connected: {}", files::os_error_text(errno))};
  }
  const auto local_end = tcp_endpoint(reinterpret_cast<const sockaddr*>(&local), local_size);
  const auto remote_end = tcp_endpoint(reinterpret_cast<const sockaddr*>(&remote), remote_size);
  if (!local_end || !remote_end) {
    return SocketOwnerError{SocketOwnerError::Kind::not_found, "the socket is not a TCP socket"};
  }
  return peer_socket_owner(*local_end, *remote_end);
}

std::string account_text(std::uint32_t uid) {
  std::string name;
  // "name:password:uid:..."
  (void)scan_file("/etc/passwd", kMaxAccountFileBytes, [&](std::string_view line) {
    const auto first = line.find(':');
    if (first == std::string_view::npos) return false;
    const auto second = line.find(':', first + 1);
    if (second == std::string_view::npos) return false;
    const auto third = line.find(':', second + 1);
    const std::string_view uid_text = line.substr(second + 1, third - second - 1);
    std::uint32_t value = 0;
    const auto [end, ec] =
        std::from_chars(uid_text.data(), uid_text.data() + uid_text.size(), value);
    if (ec != std::errc{} || end != uid_text.data() + uid_text.size() || value != uid) return false;
    name = std::string(line.substr(0, first));
    return true;
  });
  // A name is shown only when it is a plain account name, never text a terminal would act on.
  const bool plain = !name.empty() && name.size() <= 32 &&
                     std::all_of(name.begin(), name.end(), [](unsigned char c) {
                       return std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == '$';
                     });
  if (!plain) return fmt::format("uid {}", uid);
  return fmt::format("uid {} ({})", uid, name);
}

}  // namespace korvel::platform::local_boundary
