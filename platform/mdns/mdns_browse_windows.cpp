// The multicast DNS browse in a build for Windows, which has no resolver daemon the build can ask:
// the browse queries the network itself, with one-shot queries from a port of its own (sent on
// every interface to the multicast DNS group), and reads the responders' answers to that port
// (mdns_packet.h, mdns_heard.h). It queries again at growing pauses, so that services come and
// go as their records do, and at once while a service it heard of lacks its host or addresses.
//
// The socket is waited on in short selects between which the thread looks at its stop; only
// answers from the multicast DNS port that carry the id of a recent query are read.

#include <winsock2.h>

#include <ws2tcpip.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <random>
#include <system_error>
#include <utility>

#include "platform/interface_addresses.h"
#include "platform/mdns/mdns_browse.h"
#include "platform/mdns/mdns_heard.h"
#include "platform/mdns/mdns_packet.h"

namespace korvel::platform {

struct MdnsBrowse::Shared {
  explicit Shared(MdnsBrowseRequest browsed) : request(std::move(browsed)) {}
  const MdnsBrowseRequest request;
  StopFlag stop = StopFlag::shared_flag();
  std::mutex lock;
  std::condition_variable asked;
  // Under the lock.
  MdnsDaemon daemon = MdnsDaemon::asking;
  std::chrono::steady_clock::time_point browsing_since{};
  std::chrono::steady_clock::time_point last_heard{};
  std::chrono::steady_clock::time_point absent_since{};
  bool start_again = false;
  bool listed = false;
  bool resolving = false;
  std::string failure;
  std::vector<MdnsRecord> records;
};

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::uint32_t kGroup = 0xe00000fb;  // 224.0.0.251
// How often the thread looks at its stop, between its waits on the socket.
constexpr milliseconds kStopCheck{50};
// Responders answer a query within a few hundred milliseconds: what has not come by then is not
// listed for now.
constexpr milliseconds kAnswerWindow{1000};
// The pauses between queries: from the first, doubled up to the longest.
constexpr milliseconds kFirstPause{1000};
constexpr milliseconds kLongestPause{30000};
static_assert(2 * kLongestPause < kMdnsHeldLimit,
              "a service that still answers is asked again before its records are let go");
// Queries of what a service still lacks, this far apart, and at most this many after the last
// thing heard: a host that never answers its addresses is resolving no longer.
constexpr milliseconds kFollowUpPause{250};
constexpr int kFollowUps = 8;
// Interfaces a query is sent on, and queries whose answers are still read.
constexpr std::size_t kInterfacesLimit = 16;
constexpr std::size_t kQueriesRead = 4;

class Winsock {
 public:
  Winsock() {
    WSADATA data;
    started_ = ::WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~Winsock() {
    if (started_ == 0) ::WSACleanup();
  }
  Winsock(const Winsock&) = delete;
  Winsock& operator=(const Winsock&) = delete;
  int error() const { return started_; }

 private:
  int started_ = 0;
};

class Socket {
 public:
  explicit Socket(SOCKET socket) : socket_(socket) {}
  ~Socket() {
    if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  SOCKET get() const { return socket_; }

 private:
  SOCKET socket_;
};

std::string winsock_error(const char* what) {
  return std::string(what) + ": " + std::system_category().message(::WSAGetLastError());
}

void set_daemon(MdnsBrowse::Shared& shared, MdnsDaemon daemon, std::string failure = {}) {
  const std::lock_guard held(shared.lock);
  shared.daemon = daemon;
  if (!failure.empty()) shared.failure = std::move(failure);
  const auto now = Clock::now();
  if (daemon == MdnsDaemon::answered) shared.browsing_since = shared.last_heard = now;
  if (daemon == MdnsDaemon::absent) {
    shared.absent_since = now;
    shared.listed = false;
    shared.resolving = false;
    shared.records.clear();
  }
}

// Sends the query on every interface with an IPv4 address, or once on the system's choice when
// none is listed.
void send_query(SOCKET socket, const std::vector<std::uint8_t>& query) {
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = ::htons(kMdnsPort);
  group.sin_addr.s_addr = ::htonl(kGroup);
  const auto send = [&] {
    ::sendto(socket, reinterpret_cast<const char*>(query.data()), static_cast<int>(query.size()), 0,
             reinterpret_cast<const sockaddr*>(&group), sizeof group);
  };
  const InterfaceIpv4Addresses listed = list_interface_ipv4_addresses();
  std::vector<std::uint32_t> interfaces = listed.addresses;
  std::sort(interfaces.begin(), interfaces.end());
  interfaces.erase(std::unique(interfaces.begin(), interfaces.end()), interfaces.end());
  if (interfaces.size() > kInterfacesLimit) interfaces.resize(kInterfacesLimit);
  if (interfaces.empty()) send();
  for (const std::uint32_t address : interfaces) {
    in_addr chosen{};
    chosen.s_addr = ::htonl(address);
    if (::setsockopt(socket, IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<const char*>(&chosen),
                     sizeof chosen) == 0) {
      send();
    }
  }
}

// One socket's browse, from its start until the stop; why it ended otherwise.
std::string browse_with_one_socket(MdnsBrowse::Shared& shared) {
  const Winsock winsock;
  if (winsock.error() != 0) {
    return "Winsock did not start: " + std::system_category().message(winsock.error());
  }
  const Socket socket(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
  if (socket.get() == INVALID_SOCKET) return winsock_error("no socket for the queries");
  sockaddr_in any{};
  any.sin_family = AF_INET;
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
    return winsock_error("the queries' socket took no port");
  }
  const DWORD hops = 255;
  const DWORD loop = 1;
  ::setsockopt(socket.get(), IPPROTO_IP, IP_MULTICAST_TTL, reinterpret_cast<const char*>(&hops),
               sizeof hops);
  ::setsockopt(socket.get(), IPPROTO_IP, IP_MULTICAST_LOOP, reinterpret_cast<const char*>(&loop),
               sizeof loop);

  MdnsHeard heard(shared.request);
  std::mt19937 ids{std::random_device{}()};
  std::array<std::uint16_t, kQueriesRead> recent{};
  std::size_t next_recent = 0;
  std::vector<std::uint8_t> packet(kMdnsPacketLimit + 1);
  set_daemon(shared, MdnsDaemon::answered);
  const Clock::time_point began = Clock::now();
  Clock::time_point next_query = began;
  milliseconds pause = kFirstPause;
  int follow_ups = 0;
  bool changed = true;
  while (!shared.stop.requested()) {
    Clock::time_point now = Clock::now();
    if (now >= next_query) {
      std::uint16_t id = 0;
      while (id == 0) id = static_cast<std::uint16_t>(ids());
      recent[next_recent++ % kQueriesRead] = id;
      send_query(socket.get(), mdns_query(id, heard.questions()));
      if (heard.resolving() && follow_ups < kFollowUps) {
        ++follow_ups;
        next_query = now + kFollowUpPause;
      } else {
        next_query = now + pause;
        pause = std::min(pause * 2, kLongestPause);
      }
    }
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket.get(), &readable);
    timeval wait{0, static_cast<long>(kStopCheck.count() * 1000)};
    if (::select(0, &readable, nullptr, nullptr, &wait) > 0) {
      sockaddr_in from{};
      int from_size = sizeof from;
      // One byte past the limit tells a packet too large, which is refused whole.
      const int got = ::recvfrom(socket.get(), reinterpret_cast<char*>(packet.data()),
                                 static_cast<int>(packet.size()), 0,
                                 reinterpret_cast<sockaddr*>(&from), &from_size);
      auto response =
          got > 0 && ::ntohs(from.sin_port) == kMdnsPort
              ? parse_mdns_response(std::span(packet.data(), static_cast<std::size_t>(got)))
              : Result<MdnsResponse>(Error{"no answer"});
      if (response && std::find(recent.begin(), recent.end(), response->id) != recent.end()) {
        now = Clock::now();
        if (heard.take(*response, now)) {
          follow_ups = 0;
          const std::lock_guard held(shared.lock);
          shared.last_heard = now;
        }
        changed = true;
        if (heard.resolving() && follow_ups < kFollowUps) {
          next_query = std::min(next_query, now + kFollowUpPause);
        }
      }
    }
    now = Clock::now();
    changed = heard.expire(now) || changed;
    const std::lock_guard held(shared.lock);
    shared.listed = now >= began + kAnswerWindow;
    shared.resolving = heard.resolving() && follow_ups < kFollowUps;
    if (changed) shared.records = heard.records();
    changed = false;
  }
  return {};
}

// The browse thread's whole work: a socket's browse, and again once a look asks for it after the
// socket failed.
void browse_until_stopped(MdnsBrowse::Shared& shared) {
  while (!shared.stop.requested()) {
    std::string failure = browse_with_one_socket(shared);
    set_daemon(shared, MdnsDaemon::absent, std::move(failure));
    std::unique_lock held(shared.lock);
    while (!shared.stop.requested() && !shared.start_again) {
      shared.asked.wait_for(held, kStopCheck);
    }
    shared.start_again = false;
  }
}

}  // namespace

Result<MdnsBrowse> MdnsBrowse::start(MdnsBrowseRequest request) {
  auto shared = std::make_shared<Shared>(std::move(request));
  try {
    OffThread thread(
        shared->stop, [shared](const StopFlag&) { browse_until_stopped(*shared); }, kMdnsLetGo);
    return MdnsBrowse(std::move(shared), std::move(thread));
  } catch (const std::system_error& error) {
    return Error{"no thread for the multicast DNS browse", error.what()};
  }
}

MdnsView MdnsBrowse::look() const {
  const std::lock_guard held(shared_->lock);
  if (shared_->daemon == MdnsDaemon::absent &&
      Clock::now() - shared_->absent_since >= kMdnsRetryPause) {
    shared_->daemon = MdnsDaemon::asking;
    shared_->start_again = true;
    shared_->asked.notify_one();
  }
  return MdnsView{shared_->daemon,     shared_->browsing_since, shared_->listed, shared_->resolving,
                  shared_->last_heard, shared_->records,        shared_->failure};
}

}  // namespace korvel::platform
