#pragma once

// The multicast DNS packets a browse of its own sends and reads, whatever the system: a query of
// some names' records, and the records of an answer. An answer is outside input: it is read
// within every bound (its size, its names' labels and lengths, its counts against its bytes) and
// a compression pointer is followed only to an earlier place of the packet, so that none loops.
// A packet that breaks any bound is refused whole.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/result/result.h"

namespace korvel::platform {

// The largest packet read or sent, as multicast DNS allows at most.
inline constexpr std::size_t kMdnsPacketLimit = 9000;
// Records read from one packet, whatever its counts say.
inline constexpr std::size_t kMdnsRecordsPerPacket = 512;
inline constexpr std::uint16_t kMdnsPort = 5353;

enum class MdnsRecordType : std::uint16_t { a = 1, ptr = 12, txt = 16, aaaa = 28, srv = 33 };

// A DNS name as its labels, each as sent (any bytes but its length).
using MdnsName = std::vector<std::string>;

// "_korvel._tcp" in "local" as the name "_korvel", "_tcp", "local".
MdnsName mdns_name_of(const std::string& dotted);
// Whether two names are the same name: DNS names ignore the case of ASCII letters.
bool same_mdns_name(const MdnsName& left, const MdnsName& right);
// The name as text, as a resolver daemon gives it: labels joined by dots, a dot or backslash in
// a label escaped with a backslash, and other bytes outside printable ASCII as "\DDD".
std::string mdns_name_text(const MdnsName& name);

struct MdnsQuestion {
  MdnsName name;
  MdnsRecordType type = MdnsRecordType::ptr;
};

// A query of `questions` with the message id `id`; the questions that fit within the packet
// limit (those past it are left out, and asked again later).
std::vector<std::uint8_t> mdns_query(std::uint16_t id, std::span<const MdnsQuestion> questions);

// One record of an answer, of a type the browse reads.
struct MdnsResourceRecord {
  MdnsName name;
  MdnsRecordType type = MdnsRecordType::a;
  std::uint32_t ttl = 0;
  MdnsName target;                    // ptr, srv
  std::uint16_t port = 0;             // srv
  std::vector<std::string> texts;     // txt
  std::vector<std::uint8_t> address;  // a (4 bytes), aaaa (16)
};

struct MdnsResponse {
  std::uint16_t id = 0;
  // Answers, authority and additional records alike; records of other types are left out.
  std::vector<MdnsResourceRecord> records;
};

// The answer in `packet`; an error when it is no answer or breaks a bound.
Result<MdnsResponse> parse_mdns_response(std::span<const std::uint8_t> packet);

// An A or AAAA record's address as text: IPv4 dotted, IPv6 in its shortest form.
std::string mdns_address_text(std::span<const std::uint8_t> address);

}  // namespace korvel::platform
