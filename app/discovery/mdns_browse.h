#pragma once

// The node services announced on the local network by multicast DNS: what the scans ask of the
// program's one browse (platform/mdns/mdns_browse.h), held across them from the first, and how
// a scan reads what it has resolved.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/discovery/findings.h"
#include "app/discovery/probes.h"
#include "app/discovery/scan_budget.h"
#include "platform/mdns/mdns_browse.h"

namespace korvel::app::discovery {

// A scan reads the browse once this has passed since the daemon took it, the daemon has listed
// what it holds and every service it saw has resolved, and at the longer limit from the scan's
// start whatever is still listed or resolving: on a busy daemon, lists and resolves answer
// seconds late. A browse held from an earlier scan has its services listed and resolved already.
// A later scan gives up on a daemon that has not taken the browse within kMdnsBrowseLimit.
inline constexpr std::chrono::seconds kMdnsBrowseLimit{3};
inline constexpr std::chrono::seconds kMdnsResolvingLimit{5};
// The first scan, which starts the browse, meets a daemon that may take a client only once it
// has announced what it was given: it waits for the daemon and reads the browse as long as the
// scan's deadline still leaves the probe of what it read last (a connection and an identify).
inline constexpr std::chrono::milliseconds kMdnsProbeShare = kAddressProbeLimit + kIdentifyLimit;
inline constexpr std::chrono::milliseconds kMdnsFirstScanLimit = kScanLimit - kMdnsProbeShare;
static_assert(kMdnsResolvingLimit <= kMdnsFirstScanLimit,
              "a scan reads the browse within its deadline, less the probes' share");

// The first scan's browse is new, and a daemon busy announcing a flood says it has listed what it
// holds before it has handed on much of it: that scan reads on until the browse has heard nothing
// new for this long, a few of the gaps between a busy daemon's answers, or to its limit.
inline constexpr std::chrono::milliseconds kMdnsQuiet{1000};
static_assert(kMdnsBrowseLimit + kMdnsQuiet <= kMdnsFirstScanLimit,
              "a first scan whose browse settles at once reads it before its limit");

enum class MdnsRead : std::uint8_t {
  look_again,  // the browse may still find more within the scan's time
  read,        // what the browse holds is what the scan lists
  give_up,     // no daemon answered (in time)
};
// What a scan that began at `began` does with the browse as `seen` shows it at `now`; the
// `first_scan` started it. Past its limit from `began` a scan never looks again.
std::chrono::milliseconds mdns_read_limit(bool first_scan);
// Whether a daemon that took the browse has handed on all it will soon: it said of every type
// that it has listed what it holds, every service seen has resolved, and the browse has run
// kMdnsBrowseLimit; for the `first_scan`, besides, nothing new was heard for kMdnsQuiet.
bool mdns_browse_settled(const platform::MdnsView& seen, bool first_scan,
                         std::chrono::steady_clock::time_point now);
MdnsRead mdns_read_step(const platform::MdnsView& seen, bool first_scan,
                        std::chrono::steady_clock::time_point began,
                        std::chrono::steady_clock::time_point now);
// Distinct services (name, type, domain) the browse keeps and hands on to be probed, and
// addresses one announcing host of it holds. Services that announce a node id are kept before
// those that do not, and of those alike the ones announced first, whichever resolved first:
// past the bound a node's record takes the place of a service that is none. Resolves answer in
// an order of their own, so the browse keeps four times the nodes a scan lists (kMdnsNodes) and
// the scan lists those that answered as nodes first. The browse answers them in the order they
// were announced (platform::MdnsAnnouncedOrder).
inline constexpr std::size_t kMdnsServicesLimit = 1024;
// Distinct services the browse looks at to find those (the others wait their turn, at most this
// many), half the objects the Avahi daemon grants a client by default, and resolves it has under
// way at once with the browses of the resolved hosts' address records (a resolve gives one
// address of a host that may announce several), each freed once it answers: a flood of
// announcements costs at most these names and, at once, these resolvers and browses. Each one's
// start and free is a call the daemon answers in turn, so a few at once keep a busy daemon
// answering the browse.
inline constexpr std::size_t kMdnsServicesBrowsed = 4096;
inline constexpr std::size_t kMdnsResolvesAtOnce = 64;
inline constexpr std::size_t kMdnsAddressesPerService = 16;

// "_olmet._tcp" and "_korvel._tcp" in the domain "local", ranked by their "node_id".
platform::MdnsBrowseRequest node_service_browse();

// Every service instance resolved, once for each host that announced it, with all the addresses
// it resolved to, then those that other services of the same host resolved to (a service's own
// resolves may not all have answered yet).
std::vector<MdnsService> node_services(std::vector<platform::MdnsRecord> records);

}  // namespace korvel::app::discovery
