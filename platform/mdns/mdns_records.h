#pragma once

// What a multicast DNS browse has resolved, bounded: the records a browse body fills as its
// resolves answer and takes out as services go, whatever the system's resolver is. A flood of
// announcements costs at most `services_kept` services of `addresses_per_record` addresses for
// each of at most `addresses_per_record` announcing hosts.
//
// Past the bound, services with a ranking value (a non-empty value of the browse's ranking key,
// such as a node's id) are kept before those without one, and of those alike the ones announced
// first (MdnsAnnouncedOrder), whichever resolved first: the resolver answers in an order of its
// own, and what was announced before a flood must not be pushed out by it.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace korvel::platform {

// One announcing host of one service instance, as resolved.
struct MdnsRecord {
  std::string name;
  std::string type;
  std::string domain;
  // As the resolver gives it: a DNS name with its labels escaped.
  std::string host_name;
  // IP addresses as text, IPv6 without brackets, a link-local one with its zone ("%eth0").
  std::vector<std::string> addresses;
  std::uint16_t port = 0;
  // The value of the browse's ranking key in the service's TXT record, when it has one.
  std::optional<std::string> ranking_value;
};

// A service instance: two hosts may announce one.
struct MdnsServiceName {
  std::string name;
  std::string type;
  std::string domain;
  auto operator<=>(const MdnsServiceName&) const = default;
};

// One answer of a resolve.
struct MdnsAnswer {
  std::string host_name;
  std::string address;
  std::uint16_t port = 0;
  std::optional<std::string> ranking_value;
};

// The place of each service in the order the network announced them, as well as the daemon's
// lists tell it: Avahi lists the services it already holds newest first, up to the browser's "all
// for now", then those it hears of as they come. So what it held is placed from the last it
// listed, before everything heard after: a node announced before a flood comes first, not after
// the flood it holds.
class MdnsAnnouncedOrder {
 public:
  // The place of a service seen for the first time; `held` while its browser is listing what the
  // daemon already holds. Lower places were announced earlier.
  std::size_t place_of_new(bool held) { return held ? next_held_-- : next_heard_++; }

 private:
  static constexpr std::size_t kMiddle = std::numeric_limits<std::size_t>::max() / 2;
  std::size_t next_held_ = kMiddle - 1;
  std::size_t next_heard_ = kMiddle;
};

class MdnsRecords {
 public:
  MdnsRecords(std::size_t services_kept, std::size_t addresses_per_record)
      : services_kept_(services_kept), addresses_per_record_(addresses_per_record) {}

  // Takes in a resolve's answer for `service`, at the place `seen_at` in the order the services
  // were announced (MdnsAnnouncedOrder); dropped when the records are full of services worth as
  // much or more. Whether its address was new to the service's record of its host.
  bool add(const MdnsServiceName& service, std::size_t seen_at, MdnsAnswer answer);
  // The service went away: its records go with it.
  void remove(const MdnsServiceName& service);
  void clear();

  // Every record, in the order the services were announced, each service's hosts in the order
  // they first resolved.
  std::vector<MdnsRecord> in_order() const;
  std::size_t services() const { return entries_.size(); }

 private:
  struct Entry {
    bool ranked = false;
    std::size_t seen_at = 0;
    std::vector<MdnsRecord> hosts;
  };
  // Least worth first: unranked before ranked, then the one seen last.
  using Worth = std::tuple<bool, std::size_t, MdnsServiceName>;
  static Worth worth_of(const MdnsServiceName& service, const Entry& entry) {
    return {entry.ranked, std::numeric_limits<std::size_t>::max() - entry.seen_at, service};
  }

  std::size_t services_kept_;
  std::size_t addresses_per_record_;
  std::map<MdnsServiceName, Entry> entries_;
  std::set<Worth> by_worth_;
};

}  // namespace korvel::platform
