#pragma once

// What a browse of its own (one that queries the network itself, with no resolver daemon) has
// heard in the answers to its queries, joined into the records a daemon's browse gives: the
// services of the browsed types (PTR), each one's host and port (SRV) and ranking value (TXT),
// and its host's addresses (A, AAAA). Every record lives for its time to live; one of none says
// it is gone. Bounded as the request bounds a daemon's browse.
//
// The answers come to the browse's own port only, so it hears no responder's goodbye: a record
// is held at most kMdnsHeldLimit past the answer that told it, whatever its time to live (that
// of a service's name is often more than an hour), and a browse that queries again well within
// that limit keeps what still answers.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/mdns/mdns_browse.h"
#include "platform/mdns/mdns_packet.h"

namespace korvel::platform {

inline constexpr std::chrono::seconds kMdnsHeldLimit{75};

class MdnsHeard {
 public:
  using Clock = std::chrono::steady_clock;
  explicit MdnsHeard(MdnsBrowseRequest request);

  // Takes in an answer heard at `now`: whether it told something new (a service, or an address
  // of one).
  bool take(const MdnsResponse& response, Clock::time_point now);
  // Forgets what lived past its time at `now`: whether anything went.
  bool expire(Clock::time_point now);

  // The questions of the next query: every type's services, then what the services heard of
  // still lack (their host and text, their host's addresses).
  std::vector<MdnsQuestion> questions() const;
  // Whether a service heard of still lacks its host or its host's addresses.
  bool resolving() const;
  // MdnsRecords::in_order() of every service whose host has an address.
  std::vector<MdnsRecord> records() const;

 private:
  struct Lived {
    Clock::time_point until;
  };
  struct Service {
    std::size_t type = 0;  // in the request's types
    std::string instance;
    std::size_t seen_at = 0;
    Clock::time_point until;
    std::optional<MdnsName> host;
    std::uint16_t port = 0;
    Clock::time_point host_until;
    std::optional<std::string> ranking_value;
  };
  struct Address {
    std::string text;
    Clock::time_point until;
  };
  // Names by their text in lower case, as DNS compares them.
  using Key = std::string;
  static Key key_of(const MdnsName& name);

  void take_ptr(const MdnsResourceRecord& record, Clock::time_point until);
  void take_srv(const MdnsResourceRecord& record, Clock::time_point until);
  void take_txt(const MdnsResourceRecord& record);
  bool take_address(const MdnsResourceRecord& record, Clock::time_point until);

  MdnsBrowseRequest request_;
  std::vector<MdnsName> types_;
  MdnsAnnouncedOrder order_;
  std::map<Key, Service> services_;
  // The addresses of the hosts the services name.
  std::map<Key, std::vector<Address>> hosts_;
};

}  // namespace korvel::platform
