#pragma once

// The probes a discovery scan starts, one coroutine each, all on the scan's own executor: the
// port check, the address probe with its identify request, the sweep of a host's ports 9000 to
// 9500, and the per-source probes built from them. No probe fails; a candidate that does not
// answer gives a record that says so, or nothing. Every socket waits for a place in the scan's
// socket budget first, so no more than its size are open at once.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/connection/identify_answer.h"
#include "app/discovery/findings.h"

namespace korvel::app::discovery {

inline constexpr std::size_t kSocketsInFlight = 256;
inline constexpr std::chrono::milliseconds kPortCheckLimit{500};
inline constexpr std::chrono::milliseconds kSubnetCheckLimit{300};
inline constexpr std::chrono::milliseconds kAddressProbeLimit{1500};
inline constexpr std::chrono::seconds kIdentifyLimit{3};
inline constexpr std::size_t kIdentifyBodyLimit = 64 * 1024;

// At most `size` sockets at once, for coroutines of one single-threaded executor. A place is
// held by a `Slot` and given back when it goes.
class SocketBudget {
 public:
  class Slot {
   public:
    explicit Slot(SocketBudget* budget) : budget_(budget) {}
    Slot(Slot&& other) noexcept : budget_(std::exchange(other.budget_, nullptr)) {}
    Slot& operator=(Slot&&) = delete;
    ~Slot() {
      if (budget_) budget_->release();
    }

   private:
    SocketBudget* budget_;
  };

  // A probe of a candidate that answered goes before the checks still queued, so that a host
  // found open is asked who it is while a sweep of silent hosts waits for its places.
  enum class Turn { queued, first };

  explicit SocketBudget(std::size_t size) : free_(size) {}
  boost::asio::awaitable<Slot> acquire(Turn turn);
  // The most places that were ever taken at once.
  std::size_t peak() const { return peak_; }

 private:
  void release();

  std::size_t free_;
  std::size_t taken_ = 0;
  std::size_t peak_ = 0;
  std::deque<std::shared_ptr<boost::asio::steady_timer>> waiting_;
};

// GET "http://{address}/identify" without credentials, the whole request within 3 s and the
// body within 64 KiB; none for anything but a 2xx JSON answer of a node.
boost::asio::awaitable<std::optional<IdentifyAnswer>> fetch_identify(std::string address,
                                                                     SocketBudget& budget);

// Whether a TCP connection to the address completes within `limit` (closed again at once).
boost::asio::awaitable<bool> tcp_accepts(std::string address, std::chrono::milliseconds limit,
                                         SocketBudget& budget, SocketBudget::Turn turn);

struct AddressProbe {
  std::optional<IdentifyAnswer> identify;
  bool reachable = false;
};
// A connection within 1.5 s, then the identify request, each before the queued checks.
boost::asio::awaitable<AddressProbe> probe_node_address(std::string address, SocketBudget& budget);

DiscoveredNode discovered_node_from_probe(const AddressProbe& probe, std::string address,
                                          std::optional<std::string> host_name, std::string source);

// Ports 9000 to 9500 of the host checked at once; a record for each that accepts, in port order.
boost::asio::awaitable<std::vector<DiscoveredNode>> sweep_host_ports(
    std::string host, std::string source, std::optional<std::string> host_name,
    SocketBudget& budget);

// Every address of a multicast DNS node probed at once, and its findings (lan_findings).
boost::asio::awaitable<std::vector<DiscoveredNode>> probe_lan_service(MdnsNode node,
                                                                      SocketBudget& budget);

// The findings of one multicast DNS node from the records of its addresses, in address order.
// Addresses are one finding only when their identify answers name the same identity: one
// finding per identity (its first address). A node id is only what an announcement claims, so
// another host that announces the same one is listed apart, and hides nobody. When no address
// named an identity, the node is one finding: its first reachable address, else its last.
std::vector<DiscoveredNode> lan_findings(std::vector<DiscoveredNode> probed);

// Every listed address, then the container's own address swept for addresses not listed.
boost::asio::awaitable<std::vector<DiscoveredNode>> probe_docker_container(
    std::vector<std::string> candidates, std::string name,
    std::optional<std::string> network_address, SocketBudget& budget);

// Nothing unless the address accepts a connection within 0.3 s.
boost::asio::awaitable<std::optional<DiscoveredNode>> probe_subnet_host(std::string address,
                                                                        SocketBudget& budget);

// Starts every awaitable on the current executor at once and collects their results in the order
// they were started; one that ends with an exception is left out.
template <class T>
boost::asio::awaitable<std::vector<T>> gather(std::vector<boost::asio::awaitable<T>> work);

// As gather, for `count` pieces of work of which at most `limit` are under way at once: piece i
// is made by `make(i)` only when it starts, so what waits to start holds nothing. Once cancelled,
// no further piece starts.
template <class T>
boost::asio::awaitable<std::vector<T>> gather_at_most(
    std::size_t limit, std::size_t count,
    std::function<boost::asio::awaitable<T>(std::size_t)> make);

}  // namespace korvel::app::discovery

#include "app/discovery/gather.h"
