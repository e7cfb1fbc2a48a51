#pragma once

// Multicast DNS through the machine's Avahi daemon: the node services announced on the local
// network within a deadline.
//
// Avahi's client talks to its daemon over the system bus with blocking calls (the client's start,
// each browser and resolver, each free) that wait as long as the bus lets them: for ever on a bus
// that took the connection and never answers, D-Bus's own 25 s on a daemon that never answers. No
// poll adapter on the program's loop can end such a call, so the browse runs on a thread of its
// own (core/threads/off_thread.h) that its owner lets go at once: the scan reads what has resolved
// so far at its deadline or at its end and goes on, and the thread, once its call comes back, sees
// that it was left and ends by itself.
// An exit never waits for it. Only a few such threads are under way at once.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "app/discovery/findings.h"
#include "core/threads/off_thread.h"

namespace korvel::app::discovery {

// A browse ends once this has passed and every service it saw has resolved, and at the longer
// limit whatever is still resolving: on a busy daemon, resolves answer seconds late. What the
// browse finds is probed while it runs, so the scan's deadline still leaves the last of it its
// identify.
inline constexpr std::chrono::seconds kMdnsBrowseLimit{3};
inline constexpr std::chrono::seconds kMdnsResolvingLimit{5};
// Browse threads that may be under way at once, those left inside a call that never came back
// counted: a bus that hangs costs at most this many threads, whatever the number of scans.
inline constexpr std::size_t kMdnsBrowsesAtOnce = 4;
// Distinct services (name, type, domain) one browse keeps and hands on to be probed, and
// addresses one announcing host of it holds. Services that announce a node id are kept before
// those that do not, and of those alike the ones the browse saw first, whichever resolved first:
// past the bound a node's record takes the place of a service that is none. The daemon reports
// services in an order of its own, not the order they were announced in, so the browse keeps
// four times the nodes a scan lists (kMdnsNodes) and the scan lists those that answered as
// nodes first. The browse answers them in the order it first saw them.
inline constexpr std::size_t kMdnsServicesLimit = 1024;
// Distinct services one browse looks at to find those (the others wait their turn, at most this
// many), half the objects the Avahi daemon grants a client by default, and resolves it has under
// way at once, each freed once it answers: a flood of announcements costs at most these names
// and resolvers. Each resolver's start and free is a call the daemon answers in turn, so a few
// at once keep a busy daemon answering this browse, and the one after it, rather than the
// resolvers of one before it still being freed.
inline constexpr std::size_t kMdnsServicesBrowsed = 4096;
inline constexpr std::size_t kMdnsResolvesAtOnce = 64;
inline constexpr std::size_t kMdnsAddressesPerService = 16;

// One browse of "_olmet._tcp" and "_korvel._tcp" in the domain "local", under way on its own
// thread until its deadline. Dropping it lets the thread go.
class MdnsBrowse {
 public:
  struct Shared;

  // Starts the browse; none when kMdnsBrowsesAtOnce are still under way or no thread can be had.
  static std::optional<MdnsBrowse> start(std::chrono::steady_clock::time_point deadline);

  MdnsBrowse(MdnsBrowse&&) noexcept = default;
  MdnsBrowse& operator=(MdnsBrowse&&) = delete;
  // Tells the thread to stop and lets it go.
  ~MdnsBrowse() = default;

  // Whether the browse has come to its end by itself (its deadline, or no daemon to ask).
  bool over() const;
  // Whether resolves of services it saw are waiting or under way.
  bool resolving() const;
  // As take(), without stopping the browse.
  std::optional<std::vector<MdnsService>> look() const;
  // Tells the thread to stop and answers every service instance resolved so far, once for each
  // host that announced it, with all the addresses it resolved to, then those that other services
  // of the same host resolved to (a service's own resolves may not all have answered by the
  // deadline); none when no Avahi daemon answered (yet).
  std::optional<std::vector<MdnsService>> take();

 private:
  MdnsBrowse(std::shared_ptr<Shared> shared, OffThread thread)
      : shared_(std::move(shared)), thread_(std::move(thread)) {}
  std::shared_ptr<Shared> shared_;
  OffThread thread_;
};

}  // namespace korvel::app::discovery
