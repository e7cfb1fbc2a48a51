#include "platform/desktop_display.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "core/files/account_linux.h"
#include "core/files/file_uses.h"
#include "core/files/os_error.h"
#include "core/files/os_error_linux.h"
#include "core/files/socket_handle_linux.h"
#include "core/files/whole_read.h"
#include "core/result/result_try.h"
#include "core/text/terminal_text.h"
#include "platform/display_names.h"
#include "platform/environment_variables.h"
#include "platform/local_boundary/hand_over_linux.h"
#include "platform/local_boundary/socket_owner.h"
#include "platform/local_boundary/socket_rule.h"
#include "platform/local_boundary/tcp_endpoints.h"
#include "platform/path_status.h"
#include "platform/processes.h"
#include "platform/user_folders.h"

namespace korvel::platform {
namespace {

namespace local_boundary = platform::local_boundary;

// A server whose queue is full is not waited on past this.
constexpr int kConnectSeconds = 1;
// An X server's TCP ports begin here.
constexpr int kFirstXPort = 6000;
// A server that took the connection is given this long to answer its protocol's first request:
// the toolkit's own wait for that answer has no end.
constexpr std::chrono::seconds kAnswerLimit{5};

// An X client's connection setup, little-endian, protocol 11.0, with no authorization: any
// server answers it (with its setup, or with why it refuses one without authorization).
constexpr std::array<char, 12> kXSetupRequest{'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// A Wayland client's first request, in the machine's byte order: wl_display (object 1) sync
// (opcode 0, 12 bytes) with the new callback object 2; the compositor answers with the
// callback's done event.
std::array<char, 12> wayland_sync_request() {
  const std::uint32_t words[3] = {1, (12u << 16) | 0u, 2};
  std::array<char, 12> request{};
  std::memcpy(request.data(), words, sizeof words);
  return request;
}

// This machine's own name, as the kernel keeps it: a display named by it is this machine's, told
// without asking any resolver.
std::string own_host_name() {
  utsname names{};
  if (::uname(&names) != 0) return {};
  return std::string(names.nodename, ::strnlen(names.nodename, sizeof names.nodename));
}

std::optional<XDisplayName> parse_x_name(std::string_view name) {
  return parse_x_display(name, own_host_name());
}

// A connection made to look at the server, closed unsent; `error` is errno when none was made.
struct Probe {
  files::UniqueSocket socket;
  int error = 0;
};

Probe connect_unix(std::string_view path, bool abstract) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t offset = abstract ? 1 : 0;
  if (path.size() + offset >= sizeof address.sun_path) return {{}, ENAMETOOLONG};
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() +
                                           (abstract ? 0 : 1));
  files::UniqueSocket fd = files::own_socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return {{}, errno};
  const timeval bound{kConnectSeconds, 0};
  ::setsockopt(files::fd_of(fd), SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  if (::connect(files::fd_of(fd), reinterpret_cast<const sockaddr*>(&address), size) != 0) {
    return {{}, errno};
  }
  return {std::move(fd), 0};
}

// Whether the server at the end of `connected` answers `request` within the limit, asked before
// the toolkit is, which waits for that answer with no limit. Its words when it does not.
Status<> check_answers(std::string_view shown, const files::UniqueSocket& connected,
                       std::span<const char> request,
                       std::chrono::milliseconds limit = kAnswerLimit) {
  const int fd = files::fd_of(connected);
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    return Error{
        fmt::format("the display {} does not answer: its server took the connection "
                    "and then refused the first request ({})",
                    shown, files::os_error_text(errno))};
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd watched{fd, POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char first = 0;
    const ssize_t got = ::recv(fd, &first, 1, MSG_DONTWAIT);
    if (got == 1) return Unit{};
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return Error{fmt::format(
        "the display {} does not answer: its server took the connection and closed it without "
        "answering; no window opens on a display that does not answer (start with --headless)",
        shown)};
  }
  return Error{fmt::format(
      "the display {} does not answer: its server took the connection and gave no answer within "
      "{} s; no window opens on a display that does not answer (start with --headless)",
      shown, kAnswerLimit.count())};
}

// The server's process and account, as the kernel recorded them at the connection.
struct Server {
  pid_t process = 0;
  files::AccountId account;
};

Result<Server> server_of(const files::UniqueSocket& connected) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(files::fd_of(connected), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
      size != sizeof peer) {
    return Error{"the account that runs its server cannot be told"};
  }
  return Server{peer.pid, files::account_of_uid(peer.uid)};
}

// The server as a display reached remembers it: its process, with when that started; none when
// the kernel told no process (one of another process namespace).
std::optional<DisplayServer> display_server(const Server& server) {
  if (server.process <= 0) return std::nullopt;
  const auto entry = read_process(files::ProcessId(server.process));
  return DisplayServer{server.process, entry ? entry->start_time : std::nullopt};
}

// Whether the server at the end of `connected` is `reached`: a display whose server ended leaves
// its name to whichever server takes it next, which is no answer of the display reached.
bool same_server(const files::UniqueSocket& connected,
                 const std::optional<DisplayServer>& reached) {
  if (!reached) return true;
  const auto server = server_of(connected);
  return server && display_server(*server) == reached;
}

Status<> check_server_account(std::string_view shown, files::AccountId account) {
  if (local_boundary::socket_owner_passes(local_boundary::SocketUse::display, account)) {
    return Unit{};
  }
  return Error{fmt::format(
      "the display {} was not used: it is run by another account, {}; no window opens on "
      "another account's display",
      shown, local_boundary::account_text(account))};
}

std::string unreachable_words(std::string_view shown, const std::string& socket,
                              std::string_view number, std::string_view how) {
  return fmt::format(
      "the display {} is an X display on this machine {} (its server, if one runs, listens only "
      "on its abstract socket); the web engine's sandboxed processes reach a display only "
      "through its socket file or over TCP: start the X server so that it listens on {} "
      "(without \"-nolisten unix\"), set DISPLAY to a display it serves over TCP (such as "
      "localhost:{}), or start with --headless",
      shown, how, socket, number);
}

// A local X display: its socket file answers (the engine's processes are given that file), and
// its abstract socket, where it answers too (the toolkit asks it first), is the same server's.
// The server that answered at the file.
Result<std::optional<DisplayServer>> check_local_x(std::string_view shown,
                                                   std::string_view number) {
  const std::string file = x_display_socket_file(number).string();
  Probe by_file = connect_unix(file, false);
  if (!by_file.socket.valid()) {
    if (by_file.error == ENOENT) {
      return Error{unreachable_words(shown, file, number, "without its socket file " + file)};
    }
    return Error{unreachable_words(
        shown, file, number,
        fmt::format("whose socket file {} takes no connection ({}), as one a server that ended "
                    "leaves",
                    file, files::os_error_text(by_file.error)))};
  }
  auto server = server_of(by_file.socket);
  if (!server)
    return Error{fmt::format("the display {} was not used: {}", shown, server.error().full_text())};
  KORVEL_TRY(check_server_account(shown, server->account));
  KORVEL_TRY(check_answers(shown, by_file.socket, kXSetupRequest));
  const Probe by_name = connect_unix(file, true);
  if (!by_name.socket.valid()) return display_server(*server);
  auto named = server_of(by_name.socket);
  if (!named)
    return Error{fmt::format("the display {} was not used: {}", shown, named.error().full_text())};
  KORVEL_TRY(check_server_account(shown, named->account));
  if (named->process != 0 && server->process != 0 && named->process != server->process) {
    return Error{fmt::format(
        "the display {} was not used: its socket file {} and its abstract socket are two "
        "servers' (processes {} and {}), so the window and the web engine's processes would "
        "draw on two displays; end the one that is not meant, or start with --headless",
        shown, file, server->process, named->process)};
  }
  return display_server(*server);
}

// A display of this machine named by a loopback host: its port takes a connection, and every
// listener there is this account's or root's.
Probe connect_loopback(int port) {
  files::UniqueSocket fd = files::own_socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return {{}, errno};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const timeval bound{kConnectSeconds, 0};
  ::setsockopt(files::fd_of(fd), SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  if (::connect(files::fd_of(fd), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
      0) {
    return {{}, errno};
  }
  return {std::move(fd), 0};
}

Status<> check_loopback_x(std::string_view shown, std::string_view number) {
  const int port = kFirstXPort + std::stoi(std::string(number));
  if (port > 65535) return Error{fmt::format("the display {} names no port", shown)};
  const Probe probe = connect_loopback(port);
  const files::UniqueSocket& fd = probe.socket;
  if (!fd.valid()) {
    return Error{
        fmt::format("the display {} does not answer: its port {} on this machine takes "
                    "no connection ({})",
                    shown, port, files::os_error_text(probe.error))};
  }
  auto owners = local_boundary::loopback_listener_owners(static_cast<std::uint16_t>(port));
  if (!owners) {
    return Error{
        fmt::format("the display {} was not used: the account that runs its server "
                    "cannot be told ({})",
                    shown, owners.error().message)};
  }
  for (const files::AccountId& owner : *owners) KORVEL_TRY(check_server_account(shown, owner));
  return check_answers(shown, fd, kXSetupRequest);
}

// The host of a TCP display's name as an address is read: an IPv6 address without its brackets.
std::string bare_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return std::string(host);
}

// The address family a display name's protocol asks for, as X takes it: "inet" IPv4 alone,
// "inet6" IPv6 alone, "tcp" or none either.
int tcp_family_of(std::string_view as_read) {
  const auto slash = as_read.find('/');
  if (slash == std::string_view::npos) return AF_UNSPEC;
  std::string protocol(as_read.substr(0, slash));
  std::transform(protocol.begin(), protocol.end(), protocol.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (protocol == "inet") return AF_INET;
  if (protocol == "inet6") return AF_INET6;
  return AF_UNSPEC;
}

// A numeric address of a display's name (an IPv6 one in brackets) with `port`, of the family the
// name's protocol allows. None for a host's name: what it leads to is the toolkit's lookup, as no
// lookup here could be bounded before the toolkit starts.
struct NumericAddress {
  sockaddr_storage address{};
  socklen_t size = 0;
};

// `address` (its family and port set) with `bare` read into its `raw` field as family `af`.
template <class SocketAddress, class Raw>
std::optional<NumericAddress> read_as(int af, const std::string& bare, SocketAddress address,
                                      Raw SocketAddress::*raw) {
  if (::inet_pton(af, bare.c_str(), &(address.*raw)) != 1) return std::nullopt;
  NumericAddress found;
  std::memcpy(&found.address, &address, sizeof address);
  found.size = sizeof address;
  return found;
}

std::optional<NumericAddress> numeric_address(std::string_view host, int family, int port) {
  const std::string bare = bare_host(host);
  const auto in_port = htons(static_cast<std::uint16_t>(port));
  if (family != AF_INET6) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = in_port;
    if (auto found = read_as(AF_INET, bare, v4, &sockaddr_in::sin_addr)) return found;
  }
  if (family != AF_INET) {
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = in_port;
    if (auto found = read_as(AF_INET6, bare, v6, &sockaddr_in6::sin6_addr)) return found;
  }
  return std::nullopt;
}

// A connection to the display of `name` over TCP at its numeric address, bounded as a loopback
// one is; none (EHOSTUNREACH) for a host's name.
Probe connect_tcp_x(const XDisplayName& name, int port) {
  const auto target = numeric_address(name.host, tcp_family_of(name.as_read), port);
  if (!target) return {{}, EHOSTUNREACH};
  files::UniqueSocket fd =
      files::own_socket(::socket(target->address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return {{}, errno};
  const timeval bound{kConnectSeconds, 0};
  ::setsockopt(files::fd_of(fd), SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  if (::connect(files::fd_of(fd), reinterpret_cast<const sockaddr*>(&target->address),
                target->size) != 0) {
    return {{}, errno};
  }
  return {std::move(fd), 0};
}

// An address of a socket's end as an endpoint's (IPv4 kept IPv4-mapped); none for another family.
std::optional<local_boundary::TcpEndpoint> address_of(const sockaddr* address) {
  if (address == nullptr) return std::nullopt;
  if (address->sa_family == AF_INET) {
    sockaddr_in v4{};
    std::memcpy(&v4, address, sizeof v4);
    std::uint8_t bytes[4];
    std::memcpy(bytes, &v4.sin_addr, sizeof bytes);
    return local_boundary::ipv4_endpoint(bytes, 0);
  }
  if (address->sa_family == AF_INET6) {
    sockaddr_in6 v6{};
    std::memcpy(&v6, address, sizeof v6);
    local_boundary::TcpEndpoint endpoint;
    std::memcpy(endpoint.address.data(), &v6.sin6_addr, endpoint.address.size());
    return endpoint;
  }
  return std::nullopt;
}

// Whether `address` is one of this machine's own: a loopback address, or one of its interfaces'.
bool is_own_address(local_boundary::TcpEndpoint address) {
  address.port = 0;
  constexpr local_boundary::TcpEndpoint kIpv6Loopback{
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0};
  if (address == kIpv6Loopback) return true;
  if (local_boundary::is_mapped_ipv4(address) && address.address[12] == 127) return true;
  ifaddrs* listed = nullptr;
  if (::getifaddrs(&listed) != 0) return false;
  const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> interfaces(listed, &::freeifaddrs);
  for (const ifaddrs* at = interfaces.get(); at != nullptr; at = at->ifa_next) {
    if (address_of(at->ifa_addr) == address) return true;
  }
  return false;
}

// Whether a display name's numeric address is one of this machine's own.
bool at_own_address(const XDisplayName& name) {
  const auto numeric = numeric_address(name.host, tcp_family_of(name.as_read), 0);
  if (!numeric) return false;
  const auto endpoint = address_of(reinterpret_cast<const sockaddr*>(&numeric->address));
  return endpoint && is_own_address(*endpoint);
}

// The identity of an X display asked of nothing: as its name says, but one named by a numeric
// address of this machine's own is this machine's display of that number, as reaching it finds.
std::string unasked_x_identity(XDisplayName parsed) {
  if (parsed.reach == XDisplayName::Reach::remote && at_own_address(parsed)) {
    parsed.reach = XDisplayName::Reach::loopback;
  }
  return x_display_identity(parsed);
}

// A display named by an address another host could have. One of this machine's own addresses
// leads to this machine's display of that number whatever the name says: reached over TCP there
// and held to the loopback's rule (the account of the socket that accepted the connection this
// account's or root's, and an answer), true then. False for another host's (or a host's name):
// the toolkit's to reach.
Result<bool> check_tcp_x(std::string_view shown, const XDisplayName& parsed) {
  if (!at_own_address(parsed)) return false;
  const int port = kFirstXPort + std::stoi(parsed.number);
  if (port > 65535) return Error{fmt::format("the display {} names no port", shown)};
  const Probe probe = connect_tcp_x(parsed, port);
  if (!probe.socket.valid()) {
    return Error{
        fmt::format("the display {} does not answer: its port {} on this machine takes "
                    "no connection ({})",
                    shown, port, files::os_error_text(probe.error))};
  }
  // The connection's own peer is the server's, as a socket's peer credentials are.
  const auto ends = local_boundary::connection_ends(probe.socket.get());
  if (!ends || !is_own_address(ends->remote)) {
    return Error{
        fmt::format("the display {} was not used: the account that runs its server "
                    "cannot be told (its connection does not lead to this machine)",
                    shown)};
  }
  auto owner = local_boundary::peer_socket_owner(probe.socket.get());
  if (!owner) {
    return Error{
        fmt::format("the display {} was not used: the account that runs its server "
                    "cannot be told ({})",
                    shown, owner.error().message)};
  }
  KORVEL_TRY(check_server_account(shown, *owner));
  KORVEL_TRY(check_answers(shown, probe.socket, kXSetupRequest));
  return true;
}

}  // namespace

Status<> check_toolkit_x_connection(int connection, const std::string& name) {
  const auto parsed = parse_x_name(name);
  if (!parsed || parsed->reach != XDisplayName::Reach::remote || at_own_address(*parsed)) {
    return Unit{};
  }
  const auto ends = local_boundary::connection_ends(files::socket_of_fd(connection));
  if (!ends || !is_own_address(ends->remote)) return Unit{};
  const std::string shown = one_line_text(name).text();
  auto owner = local_boundary::peer_socket_owner(files::socket_of_fd(connection));
  if (!owner) {
    return Error{
        fmt::format("the display {} was not used: the account that runs its server "
                    "cannot be told ({})",
                    shown, owner.error().message)};
  }
  KORVEL_TRY(check_server_account(shown, *owner));
  return Error{fmt::format(
      "the display {} is this machine's display :{} named as another host's, by which a later "
      "start there would not find this window; no window opens on it (name it :{} or "
      "localhost:{} in DISPLAY, or start with --headless)",
      shown, parsed->number, parsed->number, parsed->number)};
}

namespace {

Result<ReachedDisplay> reach_x(const std::string& name) {
  const auto parsed = parse_x_name(name);
  // A name of another form X may read as another display than the one its words say (and the
  // engine's sandbox as none), and the single instance would be keyed by its spelling.
  if (!parsed) {
    return Error{fmt::format(
        "the display {} is not a display name this program reads: an X display is named "
        "[host]:number[.screen], its number and screen in decimal digits; no window opens on a "
        "name its processes may read as another display (name one such as :0 or localhost:0 "
        "in DISPLAY, or start with --headless)",
        one_line_text(name).text())};
  }
  XDisplayName reached = *parsed;
  std::optional<DisplayServer> server;
  switch (parsed->reach) {
    case XDisplayName::Reach::local: {
      KORVEL_ASSIGN_OR_RETURN(server, check_local_x(name, parsed->number));
      break;
    }
    case XDisplayName::Reach::loopback:
      KORVEL_TRY(check_loopback_x(name, parsed->number));
      break;
    case XDisplayName::Reach::remote: {
      // Another host's server has no account of this machine; one at this machine's own
      // address is this machine's display, however the address is written.
      KORVEL_ASSIGN_OR_RETURN(const bool own, check_tcp_x(name, *parsed));
      if (own) reached.reach = XDisplayName::Reach::loopback;
      break;
    }
  }
  return ReachedDisplay{DisplayKind::x11, parsed->as_read, x_display_identity(reached),
                        std::move(server)};
}

std::optional<std::filesystem::path> resolved(const std::filesystem::path& socket) {
  std::error_code error;
  auto real = std::filesystem::canonical(socket, error);
  if (error) return std::nullopt;
  return real;
}

std::optional<std::string> wayland_identity(const DisplayNames& names) {
  const auto socket = wayland_socket_path(*names.wayland, names.runtime_folder);
  if (!socket) return std::nullopt;
  return wayland_display_identity(resolved(*socket).value_or(*socket));
}

// The words of a Wayland display that is not there, or none when it answers as this account's
// or root's; `answers` tells which.
Result<ReachedDisplay> reach_wayland(const DisplayNames& names, bool& answers) {
  answers = false;
  const std::string& name = *names.wayland;
  const auto socket = wayland_socket_path(name, names.runtime_folder);
  if (!socket) {
    return Error{
        fmt::format("the Wayland display {} is not a whole path, and no runtime folder "
                    "(XDG_RUNTIME_DIR) holds it",
                    name)};
  }
  const auto real = resolved(*socket);
  const Probe probe = connect_unix(real.value_or(*socket).string(), false);
  if (!probe.socket.valid()) {
    return Error{fmt::format("the Wayland display {} does not answer at {}: {}", name,
                             socket->string(), files::os_error_text(probe.error))};
  }
  answers = true;
  auto server = server_of(probe.socket);
  if (!server)
    return Error{fmt::format("the display {} was not used: {}", name, server.error().full_text())};
  KORVEL_TRY(check_server_account(name, server->account));
  KORVEL_TRY(check_answers(name, probe.socket, wayland_sync_request()));
  return ReachedDisplay{DisplayKind::wayland, name,
                        wayland_display_identity(real.value_or(*socket)), display_server(*server)};
}

std::optional<std::string> value_in(std::string_view environment, std::string_view name) {
  std::size_t at = 0;
  while (at < environment.size()) {
    std::size_t end = environment.find('\0', at);
    if (end == std::string_view::npos) end = environment.size();
    const std::string_view entry = environment.substr(at, end - at);
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
      return std::string(entry.substr(name.size() + 1));
    }
    at = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> not_empty(std::optional<std::string> value) {
  if (value && value->empty()) return std::nullopt;
  return value;
}

// The runtime folder is this account's, as the user's folders name it: another process of the
// account has the same.
DisplayNames names_from(const std::function<std::optional<std::string>(std::string_view)>& get) {
  DisplayNames names{not_empty(get("WAYLAND_DISPLAY")), not_empty(get("DISPLAY")), std::nullopt};
  if (auto runtime = runtime_folder_as_named()) names.runtime_folder = std::move(*runtime);
  return names;
}

}  // namespace

DisplayNames display_names_now() {
  return names_from([](std::string_view name) { return environment_value(name); });
}

Result<ReachedDisplay> reach_window_display(const DisplayNames& names) {
  if (names.wayland) {
    bool answers = false;
    auto wayland = reach_wayland(names, answers);
    // A compositor that answered is used or refused; one that is gone leaves the X display.
    if (wayland || answers || !names.x) return wayland;
  }
  if (!names.x) return Error{"cannot open a display (use --headless without one)"};
  return reach_x(*names.x);
}

std::vector<ReachedDisplay> named_window_displays(const DisplayNames& names) {
  std::vector<ReachedDisplay> displays;
  if (names.wayland) {
    if (auto identity = wayland_identity(names)) {
      displays.push_back({DisplayKind::wayland, *names.wayland, std::move(*identity), {}});
    }
  }
  if (names.x) {
    if (const auto parsed = parse_x_name(*names.x)) {
      displays.push_back({DisplayKind::x11, parsed->as_read, unasked_x_identity(*parsed), {}});
    }
  }
  return displays;
}

std::optional<std::string> named_display_identity(const DisplayNames& names) {
  if (names.wayland) return wayland_identity(names);
  if (!names.x) return std::nullopt;
  const auto parsed = parse_x_name(*names.x);
  if (!parsed) return std::nullopt;
  return unasked_x_identity(*parsed);
}

std::optional<ProcessEnvironment> environment_of_process(std::int64_t process) {
  if (process <= 0) return std::nullopt;
  const std::filesystem::path folder = fmt::format("/proc/{}", process);
  // A process of another account is not asked (its folder in /proc is its account's).
  const auto owner = path_status(folder, LinkAtEnd::followed);
  if (!owner || owner->owner != files::this_account()) return std::nullopt;
  auto read = files::read_whole_file(folder / "environ", files::uses::kProcessTableFile,
                                     files::ReadBytes::as_they_are);
  if (!read || !*read || (*read)->empty()) return std::nullopt;
  return [environment = std::move(**read)](std::string_view name) {
    return value_in(environment, name);
  };
}

std::optional<std::vector<std::string>> display_identities_of_process(std::int64_t process) {
  const auto environment = environment_of_process(process);
  if (!environment) return std::nullopt;
  const DisplayNames names = names_from(*environment);
  std::vector<std::string> identities;
  if (names.x) {
    if (auto parsed = parse_x_name(*names.x)) identities.push_back(unasked_x_identity(*parsed));
  }
  if (names.wayland) {
    if (auto wayland = wayland_identity(names)) identities.push_back(std::move(*wayland));
  }
  return identities;
}

bool display_answers_within(const ReachedDisplay& display, std::chrono::milliseconds limit) {
  constexpr std::string_view kWayland = "wayland";
  if (display.kind == DisplayKind::wayland) {
    if (!display.identity.starts_with(kWayland)) return true;
    const Probe probe = connect_unix(display.identity.substr(kWayland.size()), false);
    return probe.socket.valid() && same_server(probe.socket, display.server) &&
           check_answers(display.name, probe.socket, wayland_sync_request(), limit);
  }
  const auto parsed = parse_x_name(display.name);
  // Another host's is not asked; one at this machine's own address is, as it was reached.
  if (!parsed || (parsed->reach == XDisplayName::Reach::remote && !at_own_address(*parsed))) {
    return true;
  }
  const int port = kFirstXPort + std::stoi(parsed->number);
  if (parsed->reach != XDisplayName::Reach::local && port > 65535) return true;
  const Probe probe = parsed->reach == XDisplayName::Reach::local
                          ? connect_unix(x_display_socket_file(parsed->number).string(), false)
                      : parsed->reach == XDisplayName::Reach::loopback
                          ? connect_loopback(port)
                          : connect_tcp_x(*parsed, port);
  return probe.socket.valid() && same_server(probe.socket, display.server) &&
         check_answers(display.name, probe.socket, kXSetupRequest, limit);
}

Status<> check_window_runtime_folder(const std::filesystem::path& folder) {
  return local_boundary::check_own_closed_folder(folder);
}

}  // namespace korvel::platform
