// Any bytes as a multicast DNS answer heard by a browse of its own: the packet is read within its
// bounds or refused whole, and what it tells is joined into records no larger than the browse's.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/fuzz_support.h"
#include "platform/mdns/mdns_heard.h"
#include "platform/mdns/mdns_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvel::platform;
  const auto read = parse_mdns_response(std::span(data, size));
  if (!read) return 0;
  if (size > kMdnsPacketLimit) korvel::fuzz::fail("a packet past the limit was read");
  if (read->records.size() > kMdnsRecordsPerPacket) korvel::fuzz::fail("too many records read");
  MdnsHeard heard({{"_olmet._tcp", "_korvel._tcp"}, "local", "node_id", 4, 2, 8, 4});
  const std::chrono::steady_clock::time_point now{};
  heard.take(*read, now);
  const auto records = heard.records();
  if (records.size() > 4 * 2) korvel::fuzz::fail("more records than the browse keeps");
  for (const auto& record : records) {
    if (record.addresses.size() > 2) korvel::fuzz::fail("more addresses than the browse keeps");
  }
  mdns_query(1, heard.questions());
  return 0;
}
