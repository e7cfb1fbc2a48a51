#pragma once

// The one budget of a discovery scan and the lists it is spent on, together: every probe of every
// source (Tailscale peers, multicast DNS services, the loopback sweep, Docker containers, the
// local subnets, the tunnel endpoints and the peers their nodes list) waits for a place here, so
// that what the network or a peer lists sets neither how much the scan does at once nor in all,
// nor how long it takes.
//
// Places are handed out in an order a flood cannot take over: a candidate that already answered
// (its identify request after a connection) first; then the candidates the user knows (the saved
// tunnel endpoints, this machine's own addresses); then the rest, one source after another in
// turn, and within a source in the order it listed them (what was announced before a flood goes
// before the flood).

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

namespace korvel::app {
class AppLog;
}

namespace korvel::app::discovery {

// ---- The budget: for all probes of every source together ----

// Sockets open at once.
inline constexpr std::size_t kSocketsInFlight = 256;
// Candidates probed in all (a host swept, an address asked, an endpoint dialled).
inline constexpr std::size_t kProbesInAll = 4096;
// The whole of one scan, whatever the network announces: the multicast DNS browse (3 s, or 5 s
// while resolves still answer) and an identify of what it found last (1.5 s to connect, 3 s to
// answer) fit in it.
inline constexpr std::chrono::seconds kScanLimit{10};
// The most of the deadline that a peer's tunnel endpoint which never answers holds its place for.
inline constexpr std::chrono::seconds kSilentPeerShare{3};
// The most of the deadline that a host swept whose ports never answer (neither take nor refuse a
// connection) holds its sweep for, from its first port check: many hosts that drop every
// packet, listed before a node, leave the node its turn sooner.
inline constexpr std::chrono::milliseconds kSilentHostShare{1000};
// Hosts (Tailscale peers, Docker containers) swept at once: a few sockets' worth each, so that
// hundreds of hosts which never answer, each holding its sweep for its share, leave a host listed
// after them its turn well within the deadline. Their port checks together still wait for the
// scan's sockets.
inline constexpr std::size_t kHostsSweptAtOnce = kSocketsInFlight / 4;

// ---- The lists, each cut at its cap ----

struct ListCap {
  std::string_view name;
  std::size_t cap;
};
inline constexpr ListCap kTailscalePeers{"tailscale peers", 1024};
inline constexpr ListCap kDockerContainers{"docker containers", 1024};
// Services a browse found that are probed, and of them the nodes listed: those that answered as
// nodes first, so a flood of announcements limits what is probed, never which node is shown.
inline constexpr ListCap kMdnsServicesProbed{"multicast DNS services", 1024};
inline constexpr ListCap kMdnsAddresses{"multicast DNS addresses", 1024};
inline constexpr ListCap kMdnsNodes{"multicast DNS nodes", 256};
inline constexpr ListCap kSubnetHosts{"subnet hosts", 8 * 254};
inline constexpr ListCap kSavedTunnelEndpoints{"saved tunnel endpoints", 256};
inline constexpr ListCap kListedTunnelPeers{"tunnel peers listed by nodes", 256};
// Distinct relay names of listed peers looked up (a lookup is a thread that a name server which
// never answers keeps); peers behind other names are left out.
inline constexpr ListCap kListedRelayNames{"relay names of listed peers", 4};

enum class ProbeSource : std::uint8_t { tailscale, mdns, loopback, docker, subnet, tunnel };
inline constexpr std::size_t kProbeSources = 6;

enum class Lane : std::uint8_t { answered, known, rest };

class ScanScheduler {
 public:
  // A place, given back when it goes.
  class Slot {
   public:
    explicit Slot(ScanScheduler* scheduler) : scheduler_(scheduler) {}
    Slot(Slot&& other) noexcept : scheduler_(std::exchange(other.scheduler_, nullptr)) {}
    Slot& operator=(Slot&&) = delete;
    ~Slot() {
      if (scheduler_) scheduler_->release();
    }

   private:
    ScanScheduler* scheduler_;
  };

  explicit ScanScheduler(AppLog* log, std::size_t sockets = kSocketsInFlight,
                         std::size_t probes = kProbesInAll)
      : log_(log), free_(sockets), probes_left_(probes) {}
  ScanScheduler(const ScanScheduler&) = delete;
  ScanScheduler& operator=(const ScanScheduler&) = delete;

  // How many of a list of `count` candidates are probed: at most the list's cap and what is left
  // of the probes in all. Past that the rest is dropped, with one log line naming the list.
  std::size_t admit(const ListCap& list, std::size_t count);

  // A place for a probe of `source`, its candidate the `order`th of its list, in its lane's turn;
  // none when the wait was cancelled (the scan's end). The probes of one `candidate` (an id from
  // new_candidate(), or none) still waiting move together once it has answered.
  boost::asio::awaitable<std::optional<Slot>> acquire(ProbeSource source, Lane lane,
                                                      std::size_t order,
                                                      std::uint64_t candidate = kNoCandidate);

  // Candidates whose probes wait together.
  static constexpr std::uint64_t kNoCandidate = 0;
  std::uint64_t new_candidate() { return ++candidates_; }
  // The candidate answered: its probes still waiting go on in the lane of those that answered,
  // each in its order there, before the turns of candidates not heard from yet.
  void answered(ProbeSource source, std::uint64_t candidate);

  // The most places that were ever taken at once.
  std::size_t peak() const { return peak_; }

 private:
  struct Waiter {
    Waiter(boost::asio::any_io_executor executor, Lane in, std::uint64_t of)
        : wake(executor, boost::asio::steady_timer::time_point::max()), lane(in), candidate(of) {}
    boost::asio::steady_timer wake;
    // The lane whose queue holds it while it waits.
    Lane lane;
    std::uint64_t candidate;
    bool granted = false;
  };
  // Waiters of one source and lane, by (order, arrival).
  using Queue = std::map<std::pair<std::size_t, std::uint64_t>, std::shared_ptr<Waiter>>;
  Queue& queue_of(Lane lane, ProbeSource source) {
    return lanes_[static_cast<std::size_t>(lane)].by_source[static_cast<std::size_t>(source)];
  }
  struct LaneQueues {
    std::array<Queue, kProbeSources> by_source;
    std::size_t next_source = 0;
    bool empty() const;
  };

  void release();
  // The next waiter to be given a place: the lanes in order, the sources of a lane in turn.
  std::shared_ptr<Waiter> take_next();

  AppLog* log_;
  std::size_t free_;
  std::size_t probes_left_;
  std::size_t taken_ = 0;
  std::size_t peak_ = 0;
  std::uint64_t arrivals_ = 0;
  std::uint64_t candidates_ = kNoCandidate;
  std::array<LaneQueues, 3> lanes_;
};

// Where a probe stands in the scheduler's turns: its source, its lane and its candidate's place
// in the source's list.
struct ProbeTurn {
  ScanScheduler* scheduler = nullptr;
  ProbeSource source = ProbeSource::subnet;
  Lane lane = Lane::rest;
  std::size_t order = 0;
  // The candidate whose waiting probes move together once it answers (ScanScheduler::answered).
  std::uint64_t candidate = ScanScheduler::kNoCandidate;

  // The same candidate once it has answered a connection.
  ProbeTurn answered() const { return {scheduler, source, Lane::answered, order, candidate}; }
  boost::asio::awaitable<std::optional<ScanScheduler::Slot>> acquire() const {
    return scheduler->acquire(source, lane, order, candidate);
  }
};

}  // namespace korvel::app::discovery
