// The multicast DNS packets of a browse of its own: the query it sends, the answers it reads
// (good ones, and malformed ones refused whole within every bound), and what it joins of the
// answers into the records a resolver daemon's browse gives.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/mdns/mdns_heard.h"
#include "platform/mdns/mdns_packet.h"

namespace korvel::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A packet written byte by byte, with the answer's header first.
struct Packet {
  Bytes bytes;
  // Writes the six header words in wire order: id, flags, questions, answers, authority (always 0
  // here) and additional, 12 bytes in all. The counts are the caller's claim and are not checked
  // against what is appended later, which lets a case count more records than it holds. The
  // default flags 0x8400 mark an authoritative response.
  static Packet answer(std::uint16_t id, std::uint16_t answers, std::uint16_t questions = 0,
                       std::uint16_t flags = 0x8400, std::uint16_t additional = 0) {
    Packet out;
    for (const std::uint16_t word : {id, flags, questions, answers, std::uint16_t{0}, additional}) {
      out.u16(word);
    }
    return out;
  }
  Packet& u8(std::uint8_t value) {
    bytes.push_back(value);
    return *this;
  }
  // DNS numbers go high byte first: 0x1234 becomes 0x12, 0x34.
  Packet& u16(std::uint16_t value) {
    return u8(static_cast<std::uint8_t>(value >> 8)).u8(value & 0xff);
  }
  Packet& u32(std::uint32_t value) { return u16(value >> 16).u16(value & 0xffff); }
  Packet& text(const std::string& value) {
    bytes.insert(bytes.end(), value.begin(), value.end());
    return *this;
  }
  // A name's labels, ended by a pointer to `pointer` or by the root.
  Packet& name(const std::vector<std::string>& labels, int pointer = -1) {
    // Each label is its length byte and then its text, with no check of the 63 byte limit. With no
    // labels, only the ending is written: one zero byte for the root, or the two bytes of a
    // pointer.
    for (const std::string& label : labels) u8(static_cast<std::uint8_t>(label.size())).text(label);
    if (pointer < 0) return u8(0);
    // The two top bits mark a pointer and the other 14 hold an offset from the packet's start, so
    // offset 12 is written as 0xc00c.
    return u16(static_cast<std::uint16_t>(0xc000 | pointer));
  }
  // A record's fixed part after its name.
  Packet& head(MdnsRecordType type, std::uint16_t length, std::uint32_t ttl = 120,
               std::uint16_t klass = 0x8001) {
    return u16(static_cast<std::uint16_t>(type)).u16(klass).u32(ttl).u16(length);
  }
  // Taken just before a name is written, this is the offset a later pointer to that name needs.
  std::size_t at() const { return bytes.size(); }
};

constexpr int kHeader = 12;

// A node's whole announcement in one answer, its names compressed as a responder sends them:
// "_korvel._tcp.local" PTR "lanbox._korvel._tcp.local", its SRV on "lanbox-host.local" port
// 9444, its TXT "node_id=n-lan", the host's A 10.99.0.13.
Bytes whole_answer(std::uint16_t id, std::uint32_t ttl = 120) {
  Packet p = Packet::answer(id, 4);
  const int type_at = static_cast<int>(p.at());
  // The length 9 is the label "lanbox" (1 + 6) and a two-byte pointer. The class is plain 1, since
  // many responders share a PTR name and none may flush the others' records.
  p.name({"_korvel", "_tcp", "local"}).head(MdnsRecordType::ptr, 9, ttl, 1);
  const int instance_at = static_cast<int>(p.at());
  p.name({"lanbox"}, type_at);
  // The SRV data is 6 bytes of priority, weight and port, then the target: "lanbox-host" (1 + 11)
  // and a two-byte pointer make 14.
  p.name({}, instance_at).head(MdnsRecordType::srv, 6 + 14, ttl);
  p.u16(0).u16(0).u16(9444);
  const int host_at = static_cast<int>(p.at());
  // "_korvel" takes 8 bytes and "_tcp" takes 5, so "local" starts 13 bytes into the type's name.
  // Changing the type's labels changes this offset too.
  p.name({"lanbox-host"}, type_at + 13);  // "local"
  // The two texts take 1 + 13 and 1 + 3 bytes, each with its length byte in front.
  p.name({}, instance_at).head(MdnsRecordType::txt, 14 + 4, ttl);
  p.u8(13).text("node_id=n-lan").u8(3).text("a=b");
  p.name({}, host_at).head(MdnsRecordType::a, 4, ttl).u8(10).u8(99).u8(0).u8(13);
  return p.bytes;
}

TEST(MdnsPacket, AQueryAsksEachQuestionOnceWithItsIdAndLeavesOutWhatCannotBeSent) {
  const std::vector<MdnsQuestion> questions{
      {mdns_name_of("_korvel._tcp.local"), MdnsRecordType::ptr},
      {{std::string(64, 'x'), "local"}, MdnsRecordType::srv},  // a label too long
      {mdns_name_of("host.local"), MdnsRecordType::a}};
  const Bytes query = mdns_query(0x1234, questions);
  // Only two questions are counted, as the one with the 64 byte label is dropped: a count of 3
  // would make a reader look for a question that is not there. Flags of 0 make it a query.
  Packet expected = Packet::answer(0x1234, 0, 2, 0);
  // A question ends after its type and class, with no time to live or length, so `head` does not
  // fit here. Type 12 is PTR and, below, type 1 is A.
  expected.name({"_korvel", "_tcp", "local"}).u16(12).u16(1);
  expected.name({"host", "local"}).u16(1).u16(1);
  EXPECT_EQ(query, expected.bytes);
  // A query is no answer.
  EXPECT_FALSE(parse_mdns_response(query));
}

TEST(MdnsPacket, ReadsAnAnswersRecordsThroughCompressedNamesAndLeavesOutOtherTypes) {
  Bytes packet = whole_answer(7);
  auto read = parse_mdns_response(packet);
  ASSERT_TRUE(read) << read.error().full_text();
  EXPECT_EQ(read->id, 7);
  ASSERT_EQ(read->records.size(), 4u);
  EXPECT_EQ(read->records[0].target, mdns_name_of("lanbox._korvel._tcp.local"));
  EXPECT_EQ(read->records[1].name, mdns_name_of("lanbox._korvel._tcp.local"));
  // The target is spelled out in full although its last label is reached through a pointer into
  // the first record's name.
  EXPECT_EQ(read->records[1].target, mdns_name_of("lanbox-host.local"));
  EXPECT_EQ(read->records[1].port, 9444);
  EXPECT_EQ(read->records[2].texts, (std::vector<std::string>{"node_id=n-lan", "a=b"}));
  EXPECT_EQ(mdns_address_text(read->records[3].address), "10.99.0.13");

  // A question before the records, and a record of a type not read (NSEC), are passed over.
  Packet other = Packet::answer(8, 2, 1);
  other.name({"x", "local"}).u16(12).u16(1);
  // Type 47 with a length of 3: the reader has to step over exactly those three bytes, or the AAAA
  // record after it would be read from the wrong place.
  other.name({"y", "local"}).u16(47).u16(1).u32(10).u16(3).u8(0).u8(0).u8(0);
  other.name({"y", "local"}).head(MdnsRecordType::aaaa, 16);
  for (int k = 0; k < 15; ++k) other.u8(0);
  other.u8(1);
  read = parse_mdns_response(other.bytes);
  ASSERT_TRUE(read) << read.error().full_text();
  // The header counts two answers, but only the AAAA record is kept.
  ASSERT_EQ(read->records.size(), 1u);
  EXPECT_EQ(mdns_address_text(read->records[0].address), "::1");
}

TEST(MdnsPacket, RefusesEveryMalformedAnswerWhole) {
  struct Case {
    const char* what;
    Bytes packet;
  };
  // The builder's methods return a reference to the packet, so the parameter takes a copy and
  // hands back its bytes.
  const auto with = [](Packet p) { return p.bytes; };
  // Each packet is meant to be wrong in one way. The forward pointer shows it: 12 + 2 + 10 + 4 + 3
  // + 10 = 41 is the offset of the TXT data, whose bytes 1, "a", 0 form a valid name, so only the
  // pointer's direction is at fault.
  std::vector<Case> cases{
      {"shorter than its header", Bytes{0, 1, 0x84, 0, 0, 0, 0}},
      {"a query, not an answer", with(Packet::answer(1, 0, 0, 0x0000))},
      {"an answer with an error", with(Packet::answer(1, 0, 0, 0x8403))},
      {"more records counted than it holds",
       with(Packet::answer(1, 3).name({"a", "local"}).head(MdnsRecordType::a, 4).u32(1))},
      {"a pointer to itself", with(Packet::answer(1, 1).u16(0xc000 | kHeader))},
      // Into the next record's text, which reads as the name "a".
      {"a pointer forward", with(Packet::answer(1, 2)
                                     .u16(0xc000 | (kHeader + 2 + 10 + 4 + 3 + 10))
                                     .head(MdnsRecordType::a, 4)
                                     .u32(1)
                                     .name({"b"})
                                     .head(MdnsRecordType::txt, 3)
                                     .u8(1)
                                     .text("a")
                                     .u8(0))},
      // Onto the header's last count, which reads as the root.
      {"a pointer into the header",
       with(Packet::answer(1, 1).u16(0xc000 | 10).head(MdnsRecordType::a, 4).u32(1))},
      {"two names pointing at each other", with(Packet::answer(1, 2)
                                                    .u8(1)
                                                    .text("a")
                                                    .u16(0xc000 | (kHeader + 3))
                                                    .u8(1)
                                                    .text("b")
                                                    .u16(0xc000 | kHeader))},
      {"a label of an extended type", with(Packet::answer(1, 1)
                                               .u8(0x41)
                                               .text(std::string(65, 'a'))
                                               .u8(0)
                                               .head(MdnsRecordType::a, 4)
                                               .u32(1))},
      {"a label running past the packet", with(Packet::answer(1, 1).u8(20).text("short"))},
      {"a record's data running past the packet",
       with(Packet::answer(1, 1).name({"a"}).head(MdnsRecordType::a, 40).u32(1))},
      {"an address of the wrong size",
       with(Packet::answer(1, 1).name({"a"}).head(MdnsRecordType::a, 5).u32(1).u8(1))},
      {"a service's target running past its data", with(Packet::answer(1, 1)
                                                            .name({"a"})
                                                            .head(MdnsRecordType::srv, 8)
                                                            .u16(0)
                                                            .u16(0)
                                                            .u16(1)
                                                            .name({"host"}))},
      {"a text running past its record",
       with(Packet::answer(1, 1).name({"a"}).head(MdnsRecordType::txt, 3).u8(9).text("ab").u32(0))},
  };
  // A name longer than DNS allows, made of labels each reached by a pointer backwards.
  Packet chained = Packet::answer(1, 5);
  int previous = -1;
  // The first name takes 65 bytes (1 + 63 and the root) and each later one adds 64 through its
  // pointer: 129, 193, then 257 at the fourth. Every label is of legal length and every pointer
  // goes backwards, so only the total breaks the rule.
  for (int k = 0; k < 5; ++k) {
    const int at = static_cast<int>(chained.at());
    chained.name({std::string(63, static_cast<char>('a' + k))}, previous);
    chained.head(MdnsRecordType::a, 4).u32(1);
    previous = at;
  }
  cases.push_back({"a name past 255 bytes through pointers", chained.bytes});
  // Well formed, but more records than any answer is read for.
  Packet crowded = Packet::answer(1, kMdnsRecordsPerPacket + 1);
  // The loop includes the limit itself, so the packet holds as many records as its header counts.
  // The refusal is then not owed to a count that does not match.
  for (std::size_t k = 0; k <= kMdnsRecordsPerPacket; ++k) {
    crowded.name({}).head(MdnsRecordType::a, 4).u32(static_cast<std::uint32_t>(k));
  }
  cases.push_back({"more records than any answer is read for", crowded.bytes});
  Bytes oversized = whole_answer(1);
  // The well-formed answer stays in front and zero bytes pad it to one byte over the limit.
  oversized.resize(kMdnsPacketLimit + 1);
  cases.push_back({"larger than a packet may be", oversized});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A refusal gives no records at all, not even the sound ones read before the fault.
    EXPECT_FALSE(parse_mdns_response(c.packet));
  }
}

TEST(MdnsPacket, WritesAddressesAsText) {
  // Lays eight 16 bit groups out as the 16 bytes of an address, high byte first.
  const auto v6 = [](std::vector<std::uint16_t> groups) {
    Bytes out;
    for (const auto group : groups) {
      out.push_back(static_cast<std::uint8_t>(group >> 8));
      out.push_back(static_cast<std::uint8_t>(group & 0xff));
    }
    return out;
  };
  EXPECT_EQ(mdns_address_text(Bytes{192, 168, 0, 255}), "192.168.0.255");
  EXPECT_EQ(mdns_address_text(v6({0, 0, 0, 0, 0, 0, 0, 0})), "::");
  // Two runs of two zeros tie, and the first is the one shortened.
  EXPECT_EQ(mdns_address_text(v6({0x2001, 0xdb8, 0, 0, 1, 0, 0, 1})), "2001:db8::1:0:0:1");
  // The longer run wins over the earlier one: three zeros become "::" and the two before them are
  // written out.
  EXPECT_EQ(mdns_address_text(v6({1, 0, 0, 2, 0, 0, 0, 3})), "1:0:0:2::3");
  // A single zero group is written as 0 and not shortened.
  EXPECT_EQ(mdns_address_text(v6({1, 0, 2, 3, 4, 5, 6, 7})), "1:0:2:3:4:5:6:7");
  EXPECT_EQ(mdns_address_text(v6({0xfe80, 0, 0, 0, 0, 0, 0, 0xab})), "fe80::ab");
  // A dot or backslash inside a label gets a backslash, so that it cannot be taken for the dot
  // between labels, and a control byte is written as a backslash and three digits.
  EXPECT_EQ(mdns_name_text({"a.b", "c\\d", std::string("e\x01", 2), "local"}),
            "a\\.b.c\\\\d.e\\001.local");
}

class MdnsHeardAnswers : public ::testing::Test {
 protected:
  // Two types are browsed, which is why the question lists below begin with two entries. The flood
  // test's counts follow from the numbers here, so change them together.
  static MdnsBrowseRequest request() {
    return {{"_olmet._tcp", "_korvel._tcp"}, "local", "node_id", 8, 4, 16, 4};
  }
  static MdnsResponse read(const Bytes& packet) {
    // A packet that does not parse is reported as a failure, and an empty response is returned so
    // that the caller can go on. The fatal assertions cannot be used in a function that returns a
    // value.
    auto read = parse_mdns_response(packet);
    EXPECT_TRUE(read) << read.error().full_text();
    return read ? *read : MdnsResponse{};
  }
  static MdnsResourceRecord record(const std::string& name, MdnsRecordType type,
                                   std::uint32_t ttl = 120) {
    MdnsResourceRecord out;
    out.name = mdns_name_of(name);
    out.type = type;
    out.ttl = ttl;
    return out;
  }
  // Announces the instance under `_korvel._tcp`; a `ttl` of 0 makes it the goodbye that withdraws
  // it.
  static MdnsResourceRecord ptr(const std::string& instance, std::uint32_t ttl = 120) {
    auto out = record("_korvel._tcp.local", MdnsRecordType::ptr, ttl);
    out.target = mdns_name_of(instance + "._korvel._tcp.local");
    return out;
  }
  static MdnsResourceRecord srv(const std::string& instance, const std::string& host) {
    auto out = record(instance + "._korvel._tcp.local", MdnsRecordType::srv);
    out.target = mdns_name_of(host);
    out.port = 9444;
    return out;
  }
  static MdnsResourceRecord a(const std::string& host, std::uint8_t last, std::uint32_t ttl = 120) {
    auto out = record(host, MdnsRecordType::a, ttl);
    out.address = {10, 99, 0, last};
    return out;
  }
  // Time is handed to `take` and `expire`, so the tests move it by adding to this fixed point and
  // never sleep.
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
};

TEST_F(MdnsHeardAnswers, AWholeAnnouncementIsTheRecordADaemonGives) {
  MdnsHeard heard(request());
  // `take` answers whether anything new was heard, which is why the same announcement under
  // another id gives false at the end of this test.
  EXPECT_TRUE(heard.take(read(whole_answer(1)), now));
  EXPECT_FALSE(heard.resolving());
  const auto records = heard.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].name, "lanbox");
  EXPECT_EQ(records[0].type, "_korvel._tcp");
  EXPECT_EQ(records[0].domain, "local");
  EXPECT_EQ(records[0].host_name, "lanbox-host.local");
  EXPECT_EQ(records[0].addresses, (std::vector<std::string>{"10.99.0.13"}));
  EXPECT_EQ(records[0].port, 9444);
  EXPECT_EQ(records[0].ranking_value, "n-lan");
  // The same answer again tells nothing new.
  EXPECT_FALSE(heard.take(read(whole_answer(2)), now));
}

TEST_F(MdnsHeardAnswers, WhatAServiceLacksIsAskedUntilItsAnswersComeInAnyCase) {
  MdnsHeard heard(request());
  EXPECT_EQ(heard.questions().size(), 2u);  // each type's services
  // Names are compared without their case.
  auto first = ptr("Box");
  // Only the PTR's own name changes case; its target keeps the usual spelling. The type must still
  // be recognised as one that is browsed.
  first.name = mdns_name_of("_Korvel._TCP.local");
  EXPECT_TRUE(heard.take({1, {first}}, now));
  EXPECT_TRUE(heard.resolving());
  EXPECT_TRUE(heard.records().empty());
  auto asked = heard.questions();
  // The two questions for the types are still asked, followed by two for what the new service
  // lacks, its SRV first.
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[2].type, MdnsRecordType::srv);
  EXPECT_EQ(mdns_name_text(asked[2].name), "Box._korvel._tcp.local");
  // "BOX" has to find the service announced as "Box". With the host known, the next question asks
  // for its address in place of the SRV.
  heard.take({2, {srv("BOX", "Host.local")}}, now);
  asked = heard.questions();
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[2].type, MdnsRecordType::a);
  EXPECT_EQ(mdns_name_text(asked[2].name), "Host.local");
  // A link-local address names no host without its interface, which the answer does not tell.
  auto link_local = record("host.local", MdnsRecordType::aaaa);
  link_local.address = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_FALSE(heard.take({3, {link_local}}, now));
  // One response carries an address that is wanted and one of a host no service names. The first
  // makes the answer true, and the records below show that the second was not kept.
  EXPECT_TRUE(heard.take({3, {a("host.LOCAL", 5), a("other.local", 6)}}, now));
  // No TXT has come, yet the service counts as resolved: a host and an address are enough, and the
  // ranking value is left unset.
  EXPECT_FALSE(heard.resolving());
  const auto records = heard.records();
  ASSERT_EQ(records.size(), 1u);
  // The name keeps the spelling of the PTR that announced it, not that of the SRV.
  EXPECT_EQ(records[0].name, "Box");
  EXPECT_EQ(records[0].addresses, (std::vector<std::string>{"10.99.0.5"}));
  EXPECT_EQ(records[0].ranking_value, std::nullopt);
}

TEST_F(MdnsHeardAnswers, RecordsGoWithTheirTimeOrAGoodbyeAndOthersNamesAreNotTaken) {
  MdnsHeard heard(request());
  heard.take(read(whole_answer(1, 10)), now);
  ASSERT_EQ(heard.records().size(), 1u);
  EXPECT_FALSE(heard.expire(now + std::chrono::seconds(9)));
  // The end is inclusive: with a time to live of 10 seconds the records are held at 9 and gone at
  // exactly 10.
  EXPECT_TRUE(heard.expire(now + std::chrono::seconds(10)));
  EXPECT_TRUE(heard.records().empty());

  // A service that answers no more goes within the held limit, whatever its time to live; one
  // that answers again stays.
  heard.take(read(whole_answer(2, 4500)), now);
  // The second answer restarts the held time. Counted from the first alone, the service would be
  // gone at `now + kMdnsHeldLimit`; it goes 60 seconds after that instead.
  heard.take(read(whole_answer(3, 4500)), now + std::chrono::seconds(60));
  EXPECT_FALSE(heard.expire(now + kMdnsHeldLimit));
  EXPECT_TRUE(heard.expire(now + std::chrono::seconds(60) + kMdnsHeldLimit));
  EXPECT_TRUE(heard.records().empty());

  heard.take(read(whole_answer(2)), now);
  // The goodbye is for the PTR alone, and that is enough to take the whole service out of the
  // records though its SRV, TXT and address were not withdrawn.
  heard.take({3, {ptr("lanbox", 0)}}, now);
  EXPECT_TRUE(heard.records().empty());

  // A service of a type not browsed, an instance under another type's name, and an address of a
  // host no service names.
  MdnsResourceRecord stray = ptr("x");
  stray.name = mdns_name_of("_http._tcp.local");
  stray.target = mdns_name_of("x._http._tcp.local");
  MdnsResourceRecord crossed = ptr("y");
  // Both types are browsed, so this one is turned away only because the target does not lie under
  // the name that announced it.
  crossed.target = mdns_name_of("y._olmet._tcp.local");
  // "lanbox-host.local" was the host of the service that has just said goodbye. With no service
  // naming it any more, its address is nothing new.
  EXPECT_FALSE(heard.take({4, {stray, crossed, a("lanbox-host.local", 1)}}, now));
  EXPECT_FALSE(heard.resolving());
}

TEST_F(MdnsHeardAnswers, AFloodCostsNoMoreThanTheBrowsesBounds) {
  MdnsHeard heard(request());
  MdnsResponse flood{1, {}};
  // All hundred services share one host, so the bound on services and the bound on a host's
  // addresses are both put to the test by a single response.
  for (int k = 0; k < 100; ++k) {
    const std::string name = "f" + std::to_string(k);
    flood.records.push_back(ptr(name));
    flood.records.push_back(srv(name, "flood.local"));
  }
  for (std::uint8_t k = 1; k <= 20; ++k) flood.records.push_back(a("flood.local", k));
  heard.take(flood, now);
  // An address past the host's bound is nothing new heard.
  EXPECT_FALSE(heard.take({2, {a("flood.local", 99)}}, now));
  const auto records = heard.records();
  ASSERT_EQ(records.size(), 8u);               // services kept
  EXPECT_EQ(records[0].addresses.size(), 4u);  // addresses of each
  EXPECT_EQ(records[0].name, "f0");            // those heard first
  // The ceiling is 34 questions, the two browsed types included, however many services were
  // announced.
  EXPECT_LE(heard.questions().size(), 2u + 16u * 2u);
}

}  // namespace
}  // namespace korvel::platform
