/*
 * Carries the hand-over between two starts over a Unix stream socket, with a lock file deciding
 * which of them listens. The listening side takes the claim, binds and listens in
 * listen_for_starts, then accepts peers whose kernel-recorded uid passes the hand-over rule. The
 * connecting side goes through connect_to_instance, which checks that uid and the folder before it
 * gives out a channel. InstanceChannelBody builds these objects and reaches their descriptors; one
 * without Ends counts as invalid and has descriptor -1.
 */
#include "platform/local_boundary/hand_over_linux.h"
#include "platform/local_boundary/hand_over.h"

#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/files/account.h"
#include "core/files/account_linux.h"
#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/handle_linux.h"
#include "core/files/os_error.h"
#include "core/files/os_error_linux.h"
#include "core/files/runtime_folder_linux.h"
#include "core/files/socket_handle_linux.h"
#include "platform/local_boundary/socket_owner.h"
#include "platform/local_boundary/socket_rule.h"

namespace korvel::platform::local_boundary {

struct InstanceChannel::Ends {
  files::UniqueSocket socket;
};

struct InstanceListener::Ends {
  files::UniqueSocket socket;
  std::shared_ptr<const InstanceClaim> claim;
};

// The lock lives as long as the open file behind `locked`, so destroying the claim lets go of it.
// Folder, name and identity are kept so that remove_its_file can tell its own file from a later
// one of the same name.
struct InstanceClaim::Ends {
  files::Folder folder;
  files::Name name;
  files::FileIdentity identity;
  files::UniqueFd locked;
};

// The channel's and the listener's Unix sockets, for this body alone.
struct InstanceChannelBody {
  static InstanceChannel channel_of(files::UniqueSocket socket) {
    InstanceChannel channel;
    // A failed socket leaves `ends_` null, so valid() alone tells a caller whether there is a
    // connection.
    if (socket.valid()) channel.ends_.reset(new InstanceChannel::Ends{std::move(socket)});
    return channel;
  }
  static InstanceListener listener_of(files::UniqueSocket socket,
                                      std::shared_ptr<const InstanceClaim> claim) {
    InstanceListener listener;
    if (socket.valid()) {
      listener.ends_.reset(new InstanceListener::Ends{std::move(socket), std::move(claim)});
    }
    return listener;
  }
  static InstanceListener claimed_elsewhere() {
    InstanceListener listener;
    listener.claimed_elsewhere_ = true;
    return listener;
  }
  static std::shared_ptr<const InstanceClaim> claim_of(files::Folder folder, files::Name name,
                                                       files::FileIdentity identity,
                                                       files::UniqueFd locked) {
    auto claim = std::make_shared<InstanceClaim>();
    claim->ends_.reset(
        new InstanceClaim::Ends{std::move(folder), std::move(name), identity, std::move(locked)});
    return claim;
  }
  // Returns a reference, so a listener without Ends needs a null pointer that outlives the call:
  // hence the static one.
  static const std::shared_ptr<const InstanceClaim>& claim_of(const InstanceListener& listener) {
    static const std::shared_ptr<const InstanceClaim> none;
    return listener.ends_ ? listener.ends_->claim : none;
  }
  static int fd_of(const InstanceChannel& channel) {
    return channel.ends_ ? files::fd_of(channel.ends_->socket) : -1;
  }
  static int fd_of(const InstanceListener& listener) {
    return listener.ends_ ? files::fd_of(listener.ends_->socket) : -1;
  }
};

namespace {

// Whether `fd` is readable (or failed, or its other end closed) within `limit`.
bool readable_within(int fd, std::chrono::milliseconds limit) {
  if (fd < 0) return false;
  // The deadline is fixed once, so signals cannot stretch the wait: with a limit of 500 ms and an
  // interruption after 200 ms, the next poll gets about 300 ms.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          until - std::chrono::steady_clock::now())
                          .count();
    // Whole milliseconds are counted, rounded down, so less than 1 ms left ends the wait. A limit
    // of zero or below gives false without a poll, even when bytes are waiting.
    if (left <= 0) return false;
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    // poll reports a hang-up or an error without being asked for it, and both count as ready: the
    // receive or accept that follows then tells what happened.
    return ready > 0;
  }
}

std::string mode_text(mode_t mode) {
  char text[8];
  // The mask drops the file type bits and keeps the permission and special bits: a folder's 040755
  // becomes "0755".
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

Status<> check_own_closed_folder(const std::filesystem::path& folder) {
  struct stat info {};
  // lstat looks at the name itself: stat would follow a link and judge the folder it leads to, and
  // the link test below could never be true.
  if (::lstat(folder.c_str(), &info) != 0) {
    return Error{"the runtime folder " + folder.string() + " cannot be read",
                 files::os_error_text(errno)};
  }
  if (S_ISLNK(info.st_mode)) {
    return Error{"the runtime folder " + folder.string() + " is a link, not a folder"};
  }
  if (!S_ISDIR(info.st_mode)) {
    return Error{"the runtime folder " + folder.string() + " is no folder"};
  }
  // Ownership and mode are judged from the same `info` as the file type, so that all the answers
  // are about one reading of the folder.
  switch (files::runtime_folder_fault(info)) {
    case files::RuntimeFolderFault::another_owner:
      return Error{"the runtime folder " + folder.string() + " belongs to another account, " +
                   account_text(files::account_of_uid(info.st_uid))};
    case files::RuntimeFolderFault::open_to_others:
      return Error{"another account may enter the runtime folder " + folder.string() + " (mode " +
                   mode_text(info.st_mode) + "; it must be 0700)"};
    case files::RuntimeFolderFault::none:
      break;
  }
  return Unit{};
}

namespace {

bool make_address(const std::filesystem::path& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The size must leave room for the closing zero that memset put there: with Linux's 108-byte
  // sun_path, a path of 107 bytes fits and one of 108 is refused. A path cut short would name
  // another file.
  if (text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.data(), text.size());
  return true;
}

// True when nothing listens on the socket file any more.
bool left_behind(const sockaddr_un& address) {
  // The probe does not block, so a listener with a full queue gives EAGAIN at once instead of
  // holding up this start.
  files::UniqueSocket probe =
      files::own_socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!probe.valid()) return false;
  // ECONNREFUSED alone counts as left behind. A connect that succeeds, a full queue or a denied
  // permission all give false, and listen_for_starts then leaves the file where it is.
  return ::connect(fd_of(probe), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
             0 &&
         errno == ECONNREFUSED;
}

// Why the kernel refused a connection to the socket file, in the words of the checks the
// connection would have met: whose socket it is, then the folder that holds it.
std::string refused_connection(const std::filesystem::path& socket_file, int error) {
  // The caller passes its errno in as `error`, since this lstat may overwrite it. If the socket
  // file cannot be looked at, the folder's check still gets to name a cause.
  struct stat info {};
  if (::lstat(socket_file.c_str(), &info) == 0 &&
      !files::owner_passes(files::account_of_uid(info.st_uid), files::OwnerRule::this_account)) {
    return "the socket there belongs to another account, " +
           account_text(files::account_of_uid(info.st_uid)) +
           ", which this account may not connect to";
  }
  if (auto folder = check_own_closed_folder(socket_file.parent_path()); !folder) {
    return folder.error().full_text();
  }
  return "the connection to the socket was refused: " + files::os_error_text(error);
}

}  // namespace

Result<files::AccountId> unix_peer_account(files::NativeSocket connected_socket) {
  // The kernel recorded these credentials at the peer's connect or listen, so they are not
  // something the peer sends and they do not follow a later change of its uid.
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd_of(connected_socket), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
    return Error{"the account at the other end of the socket cannot be read",
                 files::os_error_text(errno)};
  }
  if (size != sizeof peer) {
    return Error{"the account at the other end of the socket cannot be read"};
  }
  return files::account_of_uid(peer.uid);
}

InstanceChannel::InstanceChannel() = default;
InstanceChannel::InstanceChannel(InstanceChannel&&) noexcept = default;
InstanceChannel& InstanceChannel::operator=(InstanceChannel&&) noexcept = default;
InstanceChannel::~InstanceChannel() = default;

bool InstanceChannel::readable_within(std::chrono::milliseconds limit) const {
  return local_boundary::readable_within(InstanceChannelBody::fd_of(*this), limit);
}

Result<std::size_t> InstanceChannel::send_some(std::string_view bytes) const {
  // MSG_NOSIGNAL turns a send to a closed end into an EPIPE error instead of a SIGPIPE, which by
  // default ends the process. A short count is no failure: the caller sends the rest in its next
  // step.
  const ssize_t sent =
      ::send(InstanceChannelBody::fd_of(*this), bytes.data(), bytes.size(), MSG_NOSIGNAL);
  if (sent < 0) return make_error(files::os_error_text(errno));
  return static_cast<std::size_t>(sent);
}

Result<std::optional<std::size_t>> InstanceChannel::receive_some(std::span<char> into) const {
  // The socket blocks and has no receive timeout, so a call with nothing waiting can wait without
  // bound: ask readable_within first.
  const ssize_t got = ::recv(InstanceChannelBody::fd_of(*this), into.data(), into.size(), 0);
  if (got >= 0) return std::optional<std::size_t>(static_cast<std::size_t>(got));
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
    return std::optional<std::size_t>();
  }
  return make_error(files::os_error_text(errno));
}

void InstanceChannel::stop_receiving() {
  // The peer's send checks this end's shutdown and queues its bytes under one lock of this end.
  if (valid()) (void)::shutdown(InstanceChannelBody::fd_of(*this), SHUT_RD);
}

std::optional<std::int64_t> InstanceChannel::peer_process() const {
  ucred peer{};
  socklen_t size = sizeof peer;
  // A pid of 0 is how the kernel shows a peer it cannot name in this process namespace. The id is
  // the one recorded at the connection, so that process may have ended since.
  if (!valid() ||
      ::getsockopt(InstanceChannelBody::fd_of(*this), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
      size != sizeof peer || peer.pid <= 0) {
    return std::nullopt;
  }
  return peer.pid;
}

InstanceListener::InstanceListener() = default;
InstanceListener::InstanceListener(InstanceListener&&) noexcept = default;
InstanceListener& InstanceListener::operator=(InstanceListener&&) noexcept = default;
InstanceListener::~InstanceListener() = default;

bool InstanceListener::start_waiting_within(std::chrono::milliseconds limit) const {
  // On a listening socket, readable means a connection is queued. A shut-down listener is ready
  // too, so true only means that accept_own_start is worth calling, not that it will give a valid
  // channel.
  return local_boundary::readable_within(InstanceChannelBody::fd_of(*this), limit);
}

InstanceChannel InstanceListener::accept_own_start() const {
  if (!valid()) return {};
  // The accept blocks when no connection is queued, so start_waiting_within comes first. `start`
  // owns the connection at once, and so both refusals below close it simply by returning.
  files::UniqueSocket start = files::own_socket(
      ::accept4(InstanceChannelBody::fd_of(*this), nullptr, nullptr, SOCK_CLOEXEC));
  if (!start.valid()) return {};
  auto account = unix_peer_account(start.get());
  if (!account || !socket_owner_passes(SocketUse::hand_over, *account)) return {};
  return InstanceChannelBody::channel_of(std::move(start));
}

void InstanceListener::shut_down() const {
  // The socket is shut down but not closed: a thread still polling keeps a descriptor that is its
  // own, whereas a closed number could be given to another file meanwhile.
  if (valid()) (void)::shutdown(InstanceChannelBody::fd_of(*this), SHUT_RDWR);
}

Status<> check_hand_over_to(files::NativeSocket connected_socket,
                            const std::filesystem::path& runtime_folder) {
  // The peer is checked before the folder, so when both are wrong the message names the other
  // account.
  auto account = unix_peer_account(connected_socket);
  if (!account) return std::move(account).error();
  if (!socket_owner_passes(SocketUse::hand_over, *account)) {
    return Error{"the program listening there runs as another account, " + account_text(*account)};
  }
  return check_own_closed_folder(runtime_folder);
}

InstanceConnection connect_to_instance(const std::filesystem::path& socket_file,
                                       std::chrono::milliseconds limit) {
  using Kind = InstanceConnection::Kind;
  sockaddr_un address;
  // A path too long for an address also stops listen_for_starts, so no instance made there can be
  // listening at it.
  if (!make_address(socket_file, address)) return {Kind::nobody, {}, {}};
  files::UniqueSocket fd = files::own_socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return {Kind::nobody, {}, {}};
  // Bounds the connect (a full backlog) and every send as well.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
  // Splits the limit into whole seconds and microseconds: 2500 ms gives 2 s and 500 * 1000 =
  // 500000 us. The kernel reads a timeval of zero as no timeout at all, so a bounded wait needs a
  // limit above zero.
  const timeval bound{static_cast<time_t>(seconds.count()),
                      static_cast<suseconds_t>((limit - seconds).count() * 1000)};
  ::setsockopt(fd_of(fd), SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  if (::connect(fd_of(fd), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // errno is kept before other calls can change it, as it picks the outcome. No file, or a file
    // without a listener, means nobody; EAGAIN is what a Unix connect gives when its send timeout
    // runs out on a full queue; the rest, such as EACCES, is a refusal.
    const int error = errno;
    if (error == ENOENT || error == ECONNREFUSED) return {Kind::nobody, {}, {}};
    if (error == EAGAIN || error == EINTR || error == ETIMEDOUT) return {Kind::no_answer, {}, {}};
    return {Kind::refused, {}, refused_connection(socket_file, error)};
  }
  // The connect can succeed before the instance accepts, so nothing is known of the peer until
  // this check. On a refusal `fd` closes the connection with no byte sent.
  if (auto own = check_hand_over_to(fd.get(), socket_file.parent_path()); !own) {
    return {Kind::refused, {}, own.error().full_text()};
  }
  return {Kind::connected, InstanceChannelBody::channel_of(std::move(fd)), {}};
}

namespace {

// How often a start tries again at a lock file its holder removed between its open and its lock.
constexpr int kClaimTries = 8;

// held_elsewhere makes the caller hand over to the other start, while not_had means that the claim
// could not be made at all and gives a plain invalid listener.
enum class Claiming { held, held_elsewhere, not_had };

// The claim to the name of `socket_file`: its lock file beside it, in the folder checked as the
// runtime folder (or as the private folder that stands in for one).
std::pair<Claiming, std::shared_ptr<const InstanceClaim>> claim_name_of(
    const std::filesystem::path& socket_file) {
  std::string lock_name = socket_file.filename().string();
  // Five characters are the length of ".sock": "app.sock" is cut to "app" and its lock is
  // "app.lock". A name without that ending keeps its whole length.
  if (lock_name.ends_with(".sock")) lock_name.resize(lock_name.size() - 5);
  auto name = files::Name::of(lock_name + ".lock");
  if (!name) return {Claiming::not_had, nullptr};
  auto folder = files::Folder::open(socket_file.parent_path(), files::uses::kRuntimeFolder);
  if (!folder) {
    folder = files::Folder::open(socket_file.parent_path(), files::uses::kPrivateTempFolder);
  }
  if (!folder) return {Claiming::not_had, nullptr};
  for (int attempt = 0; attempt < kClaimTries; ++attempt) {
    auto file = folder->open_file(*name, files::uses::kInstanceClaim);
    if (!file) return {Claiming::not_had, nullptr};
    const files::FileIdentity identity = file->status().identity;
    files::UniqueFd locked = std::move(*file).take_descriptor();
    // LOCK_NB makes a lock held by another start show as EWOULDBLOCK at once instead of a wait for
    // that instance to end. Only an interrupted call is tried again on the same descriptor.
    while (::flock(fd_of(locked), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno == EWOULDBLOCK) return {Claiming::held_elsewhere, nullptr};
      return {Claiming::not_had, nullptr};
    }
    // The file locked is the claim only while its name still leads to it: a holder removes it
    // at its end while it holds the lock, and a start that opened it before then locks a file
    // no other start meets.
    auto now = folder->status_of(*name);
    if (!now) return {Claiming::not_had, nullptr};
    // Going round again destroys `locked`, which lets go of the lock on the removed file, and the
    // next attempt opens whatever the name leads to now.
    if (!*now || (*now)->identity != identity) continue;
    return {Claiming::held, InstanceChannelBody::claim_of(std::move(*folder), std::move(*name),
                                                          identity, std::move(locked))};
  }
  // Each try met a lock file that was removed or replaced under it, so other starts are busy at
  // this name; the caller is told to hand over rather than run beside them.
  return {Claiming::held_elsewhere, nullptr};
}

}  // namespace

InstanceClaim::InstanceClaim() = default;
InstanceClaim::InstanceClaim(InstanceClaim&&) noexcept = default;
InstanceClaim& InstanceClaim::operator=(InstanceClaim&&) noexcept = default;
InstanceClaim::~InstanceClaim() = default;

void InstanceClaim::remove_its_file() const {
  if (!ends_) return;
  auto found = ends_->folder.status_of(ends_->name);
  // Once the file is gone, another start may have made and locked a new one under the same name,
  // and removing by name alone would take away its claim. The same test makes a second call
  // harmless. The lock itself stays held until the claim is destroyed.
  if (!found || !*found || (*found)->identity != ends_->identity) return;
  (void)ends_->folder.remove(ends_->name);
}

std::shared_ptr<const InstanceClaim> InstanceListener::claim() const {
  return InstanceChannelBody::claim_of(*this);
}

InstanceListener listen_for_starts(const std::filesystem::path& socket_file) {
  sockaddr_un address;
  if (!make_address(socket_file, address)) return {};
  // The claim comes before the first bind, because the unlink below must be the holder's alone:
  // two starts that both found a dead socket could otherwise remove each other's new one.
  auto [claiming, claim] = claim_name_of(socket_file);
  if (claiming == Claiming::held_elsewhere) return InstanceChannelBody::claimed_elsewhere();
  if (claiming != Claiming::held) return {};
  // A claim that makes no listener (a program that holds no claim listens there) leaves nothing.
  const auto unused = [&claim = claim] {
    claim->remove_its_file();
    return InstanceListener();
  };
  files::UniqueSocket fd = files::own_socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return unused();
  if (::bind(fd_of(fd), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // EADDRINUSE says only that something has that name. The file is removed only if the probe
    // finds that nothing listens on it.
    if (errno != EADDRINUSE || !left_behind(address)) return unused();
    ::unlink(socket_file.c_str());
    // A program that takes no claim can still make the name again after the unlink; the second
    // failure is final, so such a file is not removed in turn.
    if (::bind(fd_of(fd), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      return unused();
    }
  }
  ::chmod(socket_file.c_str(), 0600);
  // bind makes the file with the mode the umask allows, and until listen a connect is refused, so
  // the chmod comes in between. A start that connects in that gap sees nobody, then finds the
  // claim held when it tries to listen.
  if (::listen(fd_of(fd), 8) != 0) return unused();
  // The listener takes over the claim with the socket, so the lock lasts at least as long as the
  // listener does.
  return InstanceChannelBody::listener_of(std::move(fd), std::move(claim));
}

std::string instance_channel_name(const std::filesystem::path& socket_file) {
  return socket_file.string();
}

std::string instance_place_words(const std::optional<std::string>& display) {
  // A key of ":0" gives "on display :0"; only an absent key gives the other words.
  return display ? "on display " + *display : "with no display";
}

}  // namespace korvel::platform::local_boundary
