// The discovery scan's pure parts: what Tailscale, Docker and the interface list give as
// candidates, the folding of the local machine's scans and of multicast DNS services, tunnel
// results, and the final merge with its order; and the identify request against loopback
// peers that answer too much, too slowly or not as a node.

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/discovery/findings.h"
#include "app/discovery/listed_addresses.h"
#include "app/discovery/mdns_browse.h"
#include "app/discovery/probes.h"
#include "app/discovery/scan_budget.h"
#include "app/discovery/source_inputs.h"
#include "protocol/codec/json_io.h"

namespace korvel::app::discovery {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Hand-built records go through the reading, folding and merging functions, and the resulting
// addresses are compared in order; parse, node, probed and tunnel build those records. The mDNS
// tests pass in their times instead of waiting. The identify tests run the request on an
// io_context against a ScriptedPeer that serves from its own thread. The gather and scheduler
// tests run one io_context on one thread, so their counters need no lock and the order of the
// spawns is the order in which places are asked for.
json::Value parse(std::string_view text) {
  auto value = json::parse_value(text);
  EXPECT_TRUE(value) << text;
  return value ? std::move(*value) : json::Value();
}

// The defaults describe a reachable daemon without names, so a test spells out only what it is
// about.
DiscoveredNode node(std::string address, std::string source, bool daemon = true,
                    std::optional<std::string> name = std::nullopt,
                    std::optional<std::string> hostname = std::nullopt, bool reachable = true) {
  DiscoveredNode n;
  n.address = std::move(address);
  n.source = std::move(source);
  n.is_korvel_daemon = daemon;
  n.reachable = reachable;
  n.display_name = std::move(name);
  n.hostname = std::move(hostname);
  return n;
}

// Keeps the list's order, so comparing the result checks the sorting as well as the contents.
std::vector<std::string> addresses(const std::vector<DiscoveredNode>& list) {
  std::vector<std::string> out;
  for (const auto& n : list) out.push_back(n.address);
  return out;
}

constexpr Ipv4 ip(unsigned a, unsigned b, unsigned c, unsigned d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

TEST(DiscoveryInputs, TailscaleStatus) {
  // k3's DNS name has an empty first label and falls back to HostName. k4 says online as a string,
  // which does not count. k5 has a number for its DNS name and no HostName, so it stays without a
  // name. k8 leads with k3's address and is dropped whole; its second address is not tried.
  const auto status = read_tailscale_status(parse(R"({
    "Self": {"HostName": "me", "TailscaleIPs": ["100.64.0.1", "fd7a::1"]},
    "Peer": {
      "k3": {"Online": true, "DNSName": ".odd.ts.net.", "HostName": "Third",
             "TailscaleIPs": ["100.64.0.3"]},
      "k1": {"Online": true, "DNSName": "alpha.tail.ts.net.", "TailscaleIPs": ["100.64.0.2"]},
      "k2": {"Online": false, "DNSName": "offline.ts.net.", "TailscaleIPs": ["100.64.0.9"]},
      "k4": {"Online": "true", "TailscaleIPs": ["100.64.0.4"]},
      "k5": {"Online": true, "DNSName": 7, "TailscaleIPs": ["100.64.0.5"]},
      "k6": {"Online": true, "DNSName": "noaddr.ts.net.", "TailscaleIPs": []},
      "k7": {"Online": true, "DNSName": "again.ts.net.", "TailscaleIPs": ["100.64.0.2"]},
      "k8": {"Online": true, "HostName": "more", "TailscaleIPs": ["100.64.0.3", "100.64.0.8"]}
    }})"));
  EXPECT_EQ(status.self_host_name, "me");
  EXPECT_EQ(status.self_ip, "100.64.0.1");
  // Key order; only online peers with an address, each address once (a peer listed under more
  // keys is its first key's); the DNS name's first label, else HostName.
  ASSERT_EQ(status.peers.size(), 3u);
  // k1 comes first although k3 is written before it in the text.
  EXPECT_EQ(status.peers[0].ip, "100.64.0.2");
  EXPECT_EQ(status.peers[0].name, "alpha");
  EXPECT_EQ(status.peers[1].name, "Third");
  EXPECT_EQ(status.peers[2].ip, "100.64.0.5");
  EXPECT_EQ(status.peers[2].name, std::nullopt);

  // Missing lists are read as empty, not as a failure.
  const auto bare = read_tailscale_status(parse(R"({"Self": {"HostName": "me"}})"));
  EXPECT_EQ(bare.self_ip, std::nullopt);
  EXPECT_TRUE(bare.peers.empty());
}

TEST(DiscoveryInputs, DockerContainers) {
  // Carriage returns are cut off, and a blank line is skipped without counting as dropped.
  const auto plain = docker_container_ids("abc\r\n\ndef\n", 8);
  EXPECT_EQ(plain.ids, (std::vector<std::string>{"abc", "def"}));
  EXPECT_EQ(plain.dropped, 0u);
  // What a docker on PATH that is not docker may print: options, an address, bytes of any kind,
  // an id too long, more ids than are inspected. None of it reaches docker's command line, where
  // the ids come after "--".
  std::string hostile = "--config=/tmp/x\n-H\ntcp://127.0.0.1:1\nC0FFEE\nc0ffee \n";
  hostile += std::string(65, 'a') + "\n" + std::string(64, 'b') + "\n";
  // The length is given because the text contains a zero byte, at which a plain literal would end.
  hostile += std::string("\x1b]0;t\x07\xff\x00\n", 9) + "c0ffee\r\n1\n2\n3\n";
  const auto listed = docker_container_ids(hostile, 3);
  EXPECT_EQ(listed.ids, (std::vector<std::string>{std::string(64, 'b'), "c0ffee", "1"}));
  // Dropped are the two options, the address, the upper-case id, the id with a trailing blank, the
  // one of 65 characters and the line of control bytes, which makes seven. "2" and "3" are over
  // the limit of three and bring it to nine.
  EXPECT_EQ(listed.dropped, 9u);
  EXPECT_EQ(docker_inspect_arguments(listed.ids),
            (std::vector<std::string>{"inspect", "--", std::string(64, 'b'), "c0ffee", "1"}));
  const auto containers = read_docker_inspect(parse(R"([
    {"Name": "//web", "NetworkSettings": {
       "Ports": {"9178/tcp": [{"HostIp": "0.0.0.0", "HostPort": "9178"},
                              {"HostIp": "10.0.0.5", "HostPort": "9300"},
                              {"HostPort": ""}],
                 "8080/tcp": [{"HostIp": "", "HostPort": "8080"}],
                 "9400/udp": [{"HostPort": "19400"}],
                 "9600/tcp": [{"HostPort": "9600"}]},
       "Networks": {"zeta": {"IPAddress": "172.17.0.9"}, "bridge": {"IPAddress": ""},
                    "host": {"IPAddress": "172.17.0.2"}}}},
    {"Name": "plain"},
    {"Name": "api", "NetworkSettings": {"Ports": {"8080/tcp": [{"HostPort": "8080"}]}}}
  ])"));
  // "plain" has no network settings and is not listed at all, unlike "api", which stays without
  // candidates.
  ASSERT_EQ(containers.size(), 2u);
  EXPECT_EQ(containers[0].name, "web");
  EXPECT_EQ(containers[0].candidates,
            (std::vector<std::string>{"127.0.0.1:9178", "10.0.0.5:9300", "127.0.0.1:19400"}));
  // The networks are gone through in key order: "bridge" has an empty address, so "host" gives its
  // own before "zeta" is reached.
  EXPECT_EQ(containers[0].network_address, "172.17.0.2");
  // Only a port outside 9000-9500: still probed through its own address (none here).
  EXPECT_EQ(containers[1].name, "api");
  EXPECT_TRUE(containers[1].candidates.empty());
  EXPECT_EQ(containers[1].network_address, std::nullopt);
}

// A tailnet peer and a container are other hosts, swept on 501 ports: an address of theirs that
// another machine cannot hold is left out before anything is sent, and a published port, bound
// on this machine, keeps loopback but no group address and none at all.
TEST(DiscoveryInputs, ListedAddressesOfEachKind) {
  struct Case {
    const char* host;
    // Why a peer's or a container's own address is refused, and why a published one is; empty
    // where it is probed.
    const char* as_host;
    const char* as_published;
  };
  // Loopback and link-local rows differ between the columns, since a published port is bound on
  // this machine while a peer's address must belong to another one. The last row's text holds a
  // terminal escape, and its reason does not quote the text.
  const Case cases[] = {
      {"100.64.0.2", "", ""},
      {"172.17.0.9", "", ""},
      {"fd7a:115c:a1e0::1", "", ""},
      {"224.0.0.251", "224.0.0.251: a multicast address", "224.0.0.251: a multicast address"},
      {"ff02::fb", "ff02::fb: a multicast address", "ff02::fb: a multicast address"},
      {"255.255.255.255", "255.255.255.255: a broadcast address",
       "255.255.255.255: a broadcast address"},
      {"0.0.0.0", "0.0.0.0: an unspecified address", "0.0.0.0: an unspecified address"},
      {"::", "::: an unspecified address", "::: an unspecified address"},
      {"127.0.0.1", "127.0.0.1: a loopback address, which a peer cannot mean", ""},
      {"::1", "::1: a loopback address, which a peer cannot mean", ""},
      {"169.254.169.254", "169.254.169.254: a link-local address, which a peer cannot mean", ""},
      {"fe80::1", "fe80::1: a link-local address, which a peer cannot mean", ""},
      {"nodes.example\x1b[2J", "a text that is not an IP address",
       "a text that is not an IP address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    LeftOutAddresses peers_left_out;
    // The second peer is fine in every row, which shows that a refusal removes its own entry and
    // leaves the others.
    const auto peers = sweepable_peers({{c.host, "peer"}, {"100.64.0.7", "kept"}}, peers_left_out);
    const bool peer_refused = std::string_view(c.as_host).size() > 0;
    EXPECT_EQ(peers.size(), peer_refused ? 1u : 2u);
    EXPECT_EQ(peers.back().ip, "100.64.0.7");
    EXPECT_EQ(peers_left_out.count, peer_refused ? 1u : 0u);
    // Keeps the reason of the first refusal; it is empty when nothing was left out.
    EXPECT_EQ(peers_left_out.first, c.as_host);

    const std::string host = c.host;
    // As Docker writes a binding: the host, a colon and the port, an IPv6 host unbracketed.
    const std::string published = host + ":9178";
    // The first container has the address under test twice, as a published binding and as its own
    // network address. The two are judged by different rules.
    std::vector<DockerContainer> containers{
        {{published, "127.0.0.1:9300"}, "web", host},
        {{}, "api", "172.17.0.3"},
    };
    LeftOutAddresses containers_left_out;
    judge_container_addresses(containers, containers_left_out);
    const bool published_refused = std::string_view(c.as_published).size() > 0;
    std::vector<std::string> kept{published, "127.0.0.1:9300"};
    if (published_refused) kept.erase(kept.begin());
    EXPECT_EQ(containers[0].candidates, kept);
    EXPECT_EQ(containers[0].network_address,
              peer_refused ? std::nullopt : std::optional<std::string>(host));
    EXPECT_EQ(containers[1].network_address, "172.17.0.3");
    EXPECT_EQ(containers_left_out.count,
              std::size_t(published_refused) + std::size_t(peer_refused));
    // Published bindings are judged before the network address, so theirs is the reason kept when
    // both are refused.
    EXPECT_EQ(containers_left_out.first, published_refused ? c.as_published : c.as_host);
  }
}

TEST(DiscoveryInputs, SubnetHosts) {
  // Two private networks remain, 192.168.1.x and 172.31.4.x. Loopback, link-local and public
  // addresses give no hosts to scan.
  const auto hosts =
      subnet_host_addresses({ip(127, 0, 0, 1), ip(192, 168, 1, 10), ip(169, 254, 3, 3),
                             ip(8, 8, 8, 8), ip(192, 168, 1, 20), ip(172, 31, 4, 1)});
  // Each network has the hosts 1 to 254 less this machine's address, which makes 253.
  ASSERT_EQ(hosts.size(), 253u * 2);
  EXPECT_EQ(hosts.front(), "192.168.1.1:9178");
  EXPECT_EQ(std::count(hosts.begin(), hosts.end(), "192.168.1.10:9178"), 0);
  // A second interface in the same network adds no second list, and its address is still scanned:
  // only the first one is left out.
  EXPECT_EQ(std::count(hosts.begin(), hosts.end(), "192.168.1.20:9178"), 1);
  EXPECT_EQ(std::count(hosts.begin(), hosts.end(), "192.168.1.255:9178"), 0);
  // The second network begins right after the first 253 entries, at .2 because .1 is this machine.
  EXPECT_EQ(hosts[253], "172.31.4.2:9178");
  EXPECT_TRUE(subnet_host_addresses({ip(172, 32, 0, 1), ip(100, 64, 0, 1)}).empty());
}

TEST(DiscoveryInputs, LocalNodeAddresses) {
  EXPECT_EQ(reachable_local_addresses(
                {ip(192, 168, 1, 5), ip(100, 101, 1, 2), ip(127, 0, 0, 1), ip(169, 254, 1, 1),
                 ip(8, 8, 4, 4), ip(192, 168, 1, 5), ip(10, 1, 2, 3), ip(100, 128, 0, 1)},
                "9178"),
            (std::vector<std::string>{"100.101.1.2:9178", "192.168.1.5:9178", "10.1.2.3:9178"}));
}

TEST(DiscoveryInputs, ConfigPortLine) {
  // Lines are read only up to the first table header, so a port under [daemon] does not count. A
  // value that is out of range, negative or quoted is passed over and a later line can still give
  // the port: the third row arrives at 9400. The key is matched in its exact case, and a comment
  // after the number makes the line unreadable.
  const std::pair<std::string_view, std::optional<std::uint16_t>> cases[] = {
      {"port = 9300\n[daemon]\nport = 9400\n", 9300},
      {"[daemon]\nport = 9300\n", std::nullopt},
      {"port = 70000\nport = -1\nport = \"9300\"\nport = 9400\n", 9400},
      {"  port   =  +9301  \r\n", 9301},
      {"Port = 9300\n", std::nullopt},
      {"port = 9300 # comment\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, port] : cases) EXPECT_EQ(config_port_line(text), port) << text;
}

TEST(DiscoveryFindings, IdentifyAnswer) {
  const std::string id(64, 'a');
  struct Case {
    std::string text;
    std::optional<IdentifyAnswer> answer;
  };
  // A version that is a non-empty string is what makes an answer. An empty name, or an identity
  // that is not 64 lower-case hex digits, is dropped while the rest of the answer stands.
  const Case cases[] = {
      {R"({"version":"1.2.3"})", IdentifyAnswer{"1.2.3", std::nullopt, std::nullopt}},
      {R"({"version":"1.2.3","name":"box","identity":")" + id + "\"}",
       IdentifyAnswer{"1.2.3", "box", id}},
      {R"({"version":"1","name":"","identity":")" + std::string(64, 'A') + "\"}",
       IdentifyAnswer{"1", std::nullopt, std::nullopt}},
      {R"({"version":"1","identity":")" + std::string(63, 'a') + "\"}",
       IdentifyAnswer{"1", std::nullopt, std::nullopt}},
      {R"({"version":"","name":"box"})", std::nullopt},
      {R"({"version":2})", std::nullopt},
      {R"({"name":"box"})", std::nullopt},
      {R"(["version"])", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = parse_identify_answer(parse(c.text));
    // Checked before the fields, since the comparisons below read both optionals.
    ASSERT_EQ(got.has_value(), c.answer.has_value()) << c.text;
    if (!got) continue;
    EXPECT_EQ(got->version, c.answer->version) << c.text;
    EXPECT_EQ(got->name, c.answer->name) << c.text;
    EXPECT_EQ(got->identity, c.answer->identity) << c.text;
  }
}

TEST(DiscoveryFindings, SelfScanMovesLoopbackToTheOwnAddress) {
  // The two scans disagree on purpose: port 9200 is a daemon on loopback only, and 9300 at the own
  // address only. Either one is enough.
  auto [list, ports] = merge_self_scan(
      "100.64.0.1",
      {node("127.0.0.1:9200", "tailscale"), node("127.0.0.1:9300", "tailscale", false)},
      {node("100.64.0.1:9300", "tailscale"), node("100.64.0.1:9200", "tailscale", false),
       node("100.64.0.1:9400", "tailscale", false)});
  EXPECT_EQ(addresses(list),
            (std::vector<std::string>{"100.64.0.1:9200", "100.64.0.1:9300", "100.64.0.1:9400"}));
  // On one port the daemon's record wins, whichever scan found it.
  EXPECT_TRUE(list[0].is_korvel_daemon);
  EXPECT_TRUE(list[1].is_korvel_daemon);
  EXPECT_FALSE(list[2].is_korvel_daemon);
  // Holds the ports where a daemon was found. 9400 is listed above but answered as something else,
  // so it is not here.
  EXPECT_EQ(ports, (std::set<std::uint16_t>{9200, 9300}));
  // An own IPv6 address: the loopback finding at the address, in brackets, as its sweep writes it.
  auto [six, six_ports] = merge_self_scan("fd7a:115c::1", {node("127.0.0.1:9200", "tailscale")},
                                          {node("[fd7a:115c::1]:9200", "tailscale", false)});
  EXPECT_EQ(addresses(six), (std::vector<std::string>{"[fd7a:115c::1]:9200"}));
  EXPECT_TRUE(six[0].is_korvel_daemon);
}

TEST(DiscoveryFindings, MdnsServicesFoldByNodeId) {
  // The addresses are sorted and the repeated one is written once, and the dots at the end of the
  // host name go.
  const auto a = mdns_service_to_node(
      {{"192.168.1.9", "192.168.1.2", "192.168.1.9"}, 9178, "box.local..", std::string("n1")});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->addresses, (std::vector<std::string>{"192.168.1.2:9178", "192.168.1.9:9178"}));
  EXPECT_EQ(a->hostname, "box.local");
  // A service without an address cannot be probed and gives no node; an empty node id counts as
  // none.
  EXPECT_FALSE(mdns_service_to_node({{}, 9178, "none", std::nullopt}));
  EXPECT_EQ(mdns_service_to_node({{"fe80::1"}, 9178, "v6", std::string()})->node_id, std::nullopt);

  // Both "n1" records become one. "seen" has no id and brings only addresses that n1 already
  // covers, so it vanishes. "partly" loses the covered address and keeps 192.168.1.7.
  const auto merged = merge_mdns_nodes({
      {{"192.168.1.9:9178"}, "plain", std::nullopt, {}},
      {{"192.168.1.5:9178"}, "first", "n1", {}},
      {{"192.168.1.3:9178", "192.168.1.5:9178"}, "second", "n1", {}},
      {{"192.168.1.5:9178", "192.168.1.3:9178"}, "seen", std::nullopt, {}},
      {{"192.168.1.3:9178", "192.168.1.7:9178"}, "partly", std::nullopt, {}},
  });
  ASSERT_EQ(merged.size(), 3u);
  // Nodes with an id are listed before those without one, so "first" comes ahead of "plain"
  // despite the input order.
  EXPECT_EQ(merged[0].hostname, "first");
  EXPECT_EQ(merged[0].addresses,
            (std::vector<std::string>{"192.168.1.3:9178", "192.168.1.5:9178"}));
  // Each address keeps the name of the instance that announced it.
  EXPECT_EQ(merged[0].announced_by,
            (std::map<std::string, std::string>{{"192.168.1.3:9178", "second"}}));
  EXPECT_EQ(merged[1].hostname, "plain");
  EXPECT_EQ(merged[2].hostname, "partly");
  EXPECT_EQ(merged[2].addresses, (std::vector<std::string>{"192.168.1.7:9178"}));
}

// When a scan reads the browse it shares: the first scan, which started it, waits for a daemon
// that takes it late and reads it while the scan's deadline leaves the probes their share; a
// later scan gives up on a daemon that does not answer as soon as before; neither reads a browse
// whose daemon has listed nothing yet, nor looks again past its limit.
TEST(DiscoveryMdnsRead, TheFirstScanWaitsForALateDaemonWithinItsDeadlineAndNoScanReadsAnEmptyList) {
  using platform::MdnsDaemon;
  // Fixed once as the zero of all offsets; the function is told the time, so no case has to wait.
  const auto began = std::chrono::steady_clock::now();
  struct Case {
    const char* what;
    MdnsDaemon daemon;
    bool first_scan;
    std::chrono::milliseconds now;          // from the scan's start
    std::chrono::milliseconds taken = 0ms;  // the daemon took the browse, from the scan's start
    bool listed = true;
    bool resolving = false;
    MdnsRead expected;
  };
  // A negative taking time stands for a browse an earlier scan left running. How long the daemon
  // has had the browse matters too: taken at 500 ms and read at 1000 it is too fresh, while taken
  // at 1500 and read at 4500 it has had three seconds. At its limit a scan reads what an answering
  // daemon has given, but gives up on one that is still being asked.
  const Case cases[] = {
      {"no daemon", MdnsDaemon::absent, true, 0ms, 0ms, false, false, MdnsRead::give_up},
      {"first scan, daemon asked 4 s", MdnsDaemon::asking, true, 4000ms, 0ms, false, false,
       MdnsRead::look_again},
      {"first scan, daemon asked to the limit", MdnsDaemon::asking, true, kMdnsFirstScanLimit, 0ms,
       false, false, MdnsRead::give_up},
      {"later scan, daemon asked 3 s", MdnsDaemon::asking, false, 3000ms, 0ms, false, false,
       MdnsRead::give_up},
      {"later scan, daemon asked 2 s", MdnsDaemon::asking, false, 2000ms, 0ms, false, false,
       MdnsRead::look_again},
      {"first scan, taken late, settled", MdnsDaemon::answered, true, 4500ms, 1500ms, true, false,
       MdnsRead::read},
      {"taken, nothing listed yet", MdnsDaemon::answered, false, 3500ms, -60000ms, false, false,
       MdnsRead::look_again},
      {"listed, still resolving", MdnsDaemon::answered, false, 4000ms, -60000ms, true, true,
       MdnsRead::look_again},
      {"listed, resolved, taken long before", MdnsDaemon::answered, false, 0ms, -60000ms, true,
       false, MdnsRead::read},
      {"listed, resolved, taken just now", MdnsDaemon::answered, true, 1000ms, 500ms, true, false,
       MdnsRead::look_again},
      {"later scan at its limit, nothing listed", MdnsDaemon::answered, false, kMdnsResolvingLimit,
       -60000ms, false, true, MdnsRead::read},
      {"first scan past the later one's limit, resolving", MdnsDaemon::answered, true,
       kMdnsResolvingLimit, 1000ms, true, true, MdnsRead::look_again},
      {"first scan at its limit, resolving", MdnsDaemon::answered, true, kMdnsFirstScanLimit,
       1000ms, true, true, MdnsRead::read},
  };
  for (const Case& c : cases) {
    platform::MdnsView seen;
    seen.daemon = c.daemon;
    seen.browsing_since = began + c.taken;
    seen.listed = c.listed;
    seen.resolving = c.resolving;
    // The start of the scan and the present time are separate arguments, as the limits count from
    // the scan and the settling from the taking.
    EXPECT_EQ(mdns_read_step(seen, c.first_scan, began, began + c.now), c.expected) << c.what;
  }
}

// When the browse has handed on all it will soon. The daemon's "all for now" is a hint only: a
// daemon busy announcing a flood says it before it hands the flood on, so the first scan reads on
// while services or resolves still arrive, and stops once they have been quiet a while (a later
// scan's browse, held from before, has heard its flood already).
TEST(DiscoveryMdnsRead, TheFirstScanReadsOnPastAllForNowWhileServicesStillArrive) {
  using platform::MdnsDaemon;
  const auto taken = std::chrono::steady_clock::now();
  struct Case {
    const char* what;
    bool first_scan;
    std::chrono::milliseconds now;    // from the daemon's taking the browse
    std::chrono::milliseconds heard;  // the last new service or resolve, from the same
    bool listed;
    bool resolving;
    bool settled;
  };
  // Listed and not resolving is required of both kinds of scan. The first scan also needs a quiet
  // interval, tested one millisecond short of kMdnsQuiet and exactly on it, and enough time since
  // the taking: 2000 ms is too little even when quiet, 3000 ms is enough.
  const Case cases[] = {
      {"first scan, listed, quiet since the start", true, 3000ms, 0ms, true, false, true},
      {"first scan, listed, a service heard just now", true, 3000ms, 2900ms, true, false, false},
      {"first scan, listed, quiet just short of the interval", true, 4000ms,
       4000ms - kMdnsQuiet + 1ms, true, false, false},
      {"first scan, listed, quiet for the interval", true, 4000ms, 4000ms - kMdnsQuiet, true, false,
       true},
      {"first scan, quiet, but not listed", true, 4000ms, 0ms, false, false, false},
      {"first scan, quiet, still resolving", true, 4000ms, 0ms, true, true, false},
      {"first scan, quiet and listed, taken too lately", true, 2000ms, 0ms, true, false, false},
      {"later scan, listed, a service heard just now", false, 60000ms, 59990ms, true, false, true},
      {"later scan, heard just now, not listed", false, 60000ms, 59990ms, false, false, false},
      {"later scan, heard just now, resolving", false, 60000ms, 59990ms, true, true, false},
  };
  for (const Case& c : cases) {
    platform::MdnsView seen;
    seen.daemon = MdnsDaemon::answered;
    seen.browsing_since = taken;
    seen.last_heard = taken + c.heard;
    seen.listed = c.listed;
    seen.resolving = c.resolving;
    EXPECT_EQ(mdns_browse_settled(seen, c.first_scan, taken + c.now), c.settled) << c.what;
  }
  // What keeps arriving never holds the first scan past its limit.
  platform::MdnsView flooding;
  flooding.daemon = MdnsDaemon::answered;
  flooding.browsing_since = taken;
  flooding.listed = true;
  for (const auto at : {kMdnsFirstScanLimit - 1ms, kMdnsFirstScanLimit}) {
    // The last service is heard at the very moment of reading, so the browse never becomes quiet
    // and the limit alone can end the reading.
    flooding.last_heard = taken + at;
    EXPECT_EQ(mdns_read_step(flooding, true, taken, taken + at),
              at < kMdnsFirstScanLimit ? MdnsRead::look_again : MdnsRead::read);
  }
}

// A service whose own resolves have not all answered is probed on the addresses other services
// of its host resolved to, after its own and within the bound; another host's, or a service with
// no host name, lends and borrows nothing.
TEST(DiscoveryFindings, AServiceIsGivenItsHostsAddressesThatOthersResolved) {
  const auto given = with_host_addresses(
      {
          {{"fe80::1%v0"}, 9444, "box.local", std::string("node")},
          {{"10.0.0.2", "fe80::1%v0"}, 9600, "box.local", std::string("f1")},
          {{"10.0.0.3", "10.0.0.4"}, 9600, "box.local", std::string("f2")},
          {{"10.0.0.9"}, 9178, "other.local", std::nullopt},
          {{"10.0.0.8"}, 9178, "", std::nullopt},
      },
      3);
  const std::vector<std::vector<std::string>> expected{
      {"fe80::1%v0", "10.0.0.2", "10.0.0.3"},
      {"10.0.0.2", "fe80::1%v0", "10.0.0.3"},
      {"10.0.0.3", "10.0.0.4", "fe80::1%v0"},
      {"10.0.0.9"},
      {"10.0.0.8"},
  };
  ASSERT_EQ(given.size(), expected.size());
  for (std::size_t at = 0; at < given.size(); ++at) {
    EXPECT_EQ(given[at].ips, expected[at]) << at;
  }
  // Only addresses are lent. The port and the node id remain the service's own.
  EXPECT_EQ(given[0].port, 9444);
  EXPECT_EQ(given[0].node_id, "node");
}

TEST(DiscoveryFindings, AnIpv6AddressIsBracketedWithItsZone) {
  const auto v6 = mdns_service_to_node(
      {{"fd77::1", "fe80::1%v1", "10.77.0.1"}, 34243, "six.local", std::nullopt});
  ASSERT_TRUE(v6);
  // "fd77::1:34243" would itself read as an IPv6 address, and cannot stand in a URL.
  EXPECT_EQ(v6->addresses,
            (std::vector<std::string>{"10.77.0.1:34243", "[fd77::1]:34243", "[fe80::1%v1]:34243"}));
  // The port must be found after the closing bracket even when the address in front is full of
  // colons.
  for (const auto& address : v6->addresses) EXPECT_EQ(address_port(address), 34243);
  // The brackets and the port go, but the zone stays, because a link-local address cannot be
  // reached without it.
  EXPECT_EQ(normalize_address_host("[fe80::1%v1]:34243"), "fe80::1%v1");
  EXPECT_EQ(address_with_port("100.101.1.2", 9178), "100.101.1.2:9178");
}

TEST(DiscoveryFindings, HostNamesAsTheDeviceAnnouncedThem) {
  // 226, 128 and 174 are the bytes E2 80 AE, which together are the one character U+202E, so
  // escapes have to be joined as bytes before the text is read as UTF-8. 256 does not fit a byte:
  // the backslash goes and the digits stay as they are.
  const std::pair<std::string_view, std::string_view> cases[] = {
      // Avahi's escapes: a byte as three decimal digits, any other character after a backslash.
      {"bidi\\226\\128\\174gnp\\.exe.local", "bidi\u202egnp.exe.local"},
      {"two\\032words.local.", "two words.local"},
      {"box.local..", "box.local"},
      {"back\\\\slash.local", "back\\slash.local"},
      {"dot\\..local", "dot..local"},
      // Not an escape of a byte: more than 255, too few digits, a backslash at the end.
      {"x\\256.local", "x256.local"},
      {"x\\12", "x12"},
      {"end\\", "end\\"},
      {"", ""},
  };
  for (const auto& [escaped, announced] : cases) {
    EXPECT_EQ(unescape_dns_name(escaped), announced) << escaped;
  }
  // A name that is not UTF-8 once unescaped is still written as JSON text.
  const auto node = mdns_service_to_node({{"10.0.0.1"}, 9178, "bad\\255\\000.local", {}});
  ASSERT_TRUE(node);
  // The length is given because of the zero byte inside: three letters, two unescaped bytes and
  // the six characters of ".local" make 11.
  EXPECT_EQ(node->hostname, std::string("bad\xff\0.local", 11));
  DiscoveredNode shown;
  shown.hostname = node->hostname;
  // The byte FF cannot stand in UTF-8 and becomes the replacement character, written EF BF BD. The
  // zero byte is valid and is written as a JSON escape.
  EXPECT_NE(codec::to_json_text(shown).find("\"hostname\":\"bad\xef\xbf\xbd\\u0000.local\""),
            std::string::npos)
      << codec::to_json_text(shown);
}

// Records of one node's addresses as its probes gave them.
DiscoveredNode probed(std::string address, std::string hostname, bool reachable,
                      std::optional<std::string> identity, bool daemon = true) {
  // An address that did not answer is not marked as a daemon, whatever the caller passes.
  DiscoveredNode n = node(std::move(address), "lan", daemon && reachable, std::nullopt,
                          std::move(hostname), reachable);
  n.identity = std::move(identity);
  return n;
}

TEST(DiscoveryFindings, AddressesAreOneFindingOnlyWhenTheirIdentitiesAgree) {
  const std::string real(64, 'a');
  const std::string other(64, 'b');
  struct Case {
    const char* what;
    std::vector<DiscoveredNode> probed;
    std::vector<std::string> listed;  // the findings' addresses, in order
  };
  // Records with different identities stay apart, and equal ones collapse into the first address.
  // Once one address gives an identity, those without any are dropped. With no identity at all the
  // first reachable address stands for the node, even where it is not a daemon, and if none is
  // reachable the last one does.
  const Case cases[] = {
      {"another host that announces the same node id is listed apart",
       {probed("10.77.0.10:9178", "impostor", true, other),
        probed("10.77.0.1:9178", "realhost", true, real)},
       {"10.77.0.10:9178", "10.77.0.1:9178"}},
      {"one identity at two addresses is one finding, its first address",
       {probed("10.77.0.1:9178", "a", true, real), probed("[fd77::1]:9178", "a", true, real)},
       {"10.77.0.1:9178"}},
      {"an address that answers no identity does not hide the one that does",
       {probed("10.77.0.10:9178", "impostor", true, std::nullopt),
        probed("10.77.0.1:9178", "realhost", true, real),
        probed("10.77.0.2:9178", "stale", false, std::nullopt)},
       {"10.77.0.1:9178"}},
      {"without identities: the first reachable address",
       {probed("10.77.0.1:9178", "a", false, std::nullopt),
        probed("10.77.0.2:9178", "a", true, std::nullopt, false),
        probed("10.77.0.3:9178", "a", true, std::nullopt)},
       {"10.77.0.2:9178"}},
      {"none reachable: the last address",
       {probed("10.77.0.1:9178", "a", false, std::nullopt),
        probed("10.77.0.2:9178", "a", false, std::nullopt)},
       {"10.77.0.2:9178"}},
      {"nothing probed", {}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> listed;
    for (const auto& found : lan_findings(c.probed)) listed.push_back(found.address);
    EXPECT_EQ(listed, c.listed) << c.what;
  }
  // The first case again, to see that the real host keeps its own name and identity beside the
  // other record.
  const auto apart = lan_findings(cases[0].probed);
  ASSERT_EQ(apart.size(), 2u);
  EXPECT_EQ(apart[1].hostname, "realhost");
  EXPECT_EQ(apart[1].identity, real);
}

TEST(DiscoveryFindings, AddressHosts) {
  // Hosts are lower-cased for comparison. A bare IPv6 address is not cut at its last colon, and a
  // missing closing bracket is tolerated.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"[FE80::1]:9178", "fe80::1"}, {"fe80::1", "fe80::1"}, {"[fe80::1", "fe80::1"},
      {"Node.LAN:9178", "node.lan"}, {"box", "box"},
  };
  for (const auto& [address, host] : cases) EXPECT_EQ(normalize_address_host(address), host);
  std::set<std::string> hosts;
  collect_address_hosts({node("[::1]:9178", "lan"), node("plain", "lan")}, hosts);
  // Here the brackets stay, unlike in normalize_address_host, and an address without a port adds
  // no host.
  EXPECT_EQ(hosts, (std::set<std::string>{"[::1]"}));
}

// A candidate the network lists goes in the known lane when a saved node has its host, by any of
// the forms an address is written in, or its node id.
TEST(DiscoveryFindings, KnownNodesAreTheSavedAddressesHostsAndIds) {
  proto::ConnectionProfile work;
  work.addresses = {"10.0.0.5:9178"};
  work.nodes.push_back({});
  work.nodes.back().node_id = "n1";
  work.nodes.back().address = "Box.Local:9178";
  work.nodes.back().addresses = {"[fd77::5]:9300"};
  const KnownNodes known = known_nodes_from_profiles({work});
  EXPECT_EQ(known.ids, (std::set<std::string>{"n1"}));
  // The port plays no part: a node saved at port 9300 is known at 9178 as well, and an address
  // without a port matches too.
  for (const char* address : {"10.0.0.5:9999", "10.0.0.5", "box.local:9178", "[fd77::5]:9178"}) {
    EXPECT_TRUE(known.knows_address(address)) << address;
  }
  for (const char* address : {"10.0.0.50:9178", "box.lan:9178", "[fd77::6]:9300", "n1"}) {
    EXPECT_FALSE(known.knows_address(address)) << address;
  }
}

TEST(DiscoveryFindings, TunnelTargetsAndTheirPeers) {
  proto::ConnectionProfile work;
  work.name = "work";
  work.token = "T1";
  work.cluster_token = "CT";
  work.nodes.push_back({});
  work.nodes.back().iroh_endpoint_id = "e1";
  work.nodes.back().display_name = "one";
  work.nodes.push_back({});
  work.nodes.back().iroh_endpoint_id = "";
  proto::ConnectionProfile home;
  home.name = "home";
  home.token = "T2";
  home.nodes.push_back({});
  home.nodes.back().iroh_endpoint_id = "e1";
  home.nodes.push_back({});
  home.nodes.back().iroh_endpoint_id = "e2";
  // "e1" is in both profiles and is taken from the first, with that profile's cluster token ahead
  // of its plain one. The node with an empty id gives no target. "home" has no cluster token, so
  // "e2" goes with T2.
  const auto targets = tunnel_targets_from_profiles({work, home});
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].token, "CT");
  EXPECT_EQ(targets[0].display_name, "one");
  EXPECT_EQ(targets[1].endpoint_id, "e2");
  EXPECT_EQ(targets[1].token, "T2");

  std::set<std::string> known{"e1", "e2"};
  std::vector<TunnelProbeResult> first(2);
  first[0].peers = {{"e2", "x", {}, {}}, {"e3", "x", {}, {}}};
  first[1].peers = {{"e3", "y", {}, {}}, {"e4", "y", {}, {}}};
  // "e2" is known already, and "e3" is reported by two peers but becomes one target.
  const auto further = unknown_peer_targets(first, known);
  ASSERT_EQ(further.size(), 2u);
  EXPECT_EQ(further[0].endpoint_id, "e3");
  EXPECT_EQ(further[1].endpoint_id, "e4");
}

TunnelProbeResult tunnel(std::string id, std::vector<std::string> reported,
                         std::optional<std::string> name = std::nullopt) {
  TunnelProbeResult r;
  r.node = node("iroh:" + id, "tunnel", true, std::move(name));
  r.addresses = std::move(reported);
  return r;
}

TEST(DiscoveryFindings, TunnelResultsJoinWhereNoDaemonStandsForThem) {
  // The second record is not a daemon and hides no tunnel result. The last two look alike at a
  // glance, but one is loopback in mapped form and the other is an ordinary name that begins with
  // the same digits.
  const std::vector<DiscoveredNode> before{
      node("10.0.0.5:9178", "subnet", true, "five", "five-host"),
      node("10.0.0.6:9178", "subnet", false, "plain"),
      node("[::ffff:127.0.0.1]:9178", "localhost", true),
      node("127.0.0.1.nodes.example:9178", "lan", true),
  };
  struct Case {
    const char* what;
    std::vector<TunnelProbeResult> results;
    std::vector<std::string> appended;
  };
  const Case cases[] = {
      {"a reported host that is a daemon's",
       {tunnel("a", {"10.0.0.5:9178", "127.0.0.1:9178"})},
       {}},
      {"that host in two results counts for neither",
       {tunnel("a", {"10.0.0.5:9178"}), tunnel("b", {"[10.0.0.5]:1"})},
       {"iroh:a", "iroh:b"}},
      {"loopback addresses are passed over",
       {tunnel("a", {"127.0.0.1:9178", "[::1]:9", "localhost"})},
       {"iroh:a"}},
      {"so are their mapped, long and upper-case forms",
       {tunnel("a", {"[::ffff:127.0.0.1]:9178", "[0:0:0:0:0:0:0:1]:9", "LOCALHOST"})},
       {"iroh:a"}},
      {"a name that only begins like a loopback address is a daemon's host",
       {tunnel("a", {"127.0.0.1.nodes.example:9178"})},
       {}},
      {"a daemon's display name or host name",
       {tunnel("a", {}, "five"), tunnel("b", {}, "five-host"), tunnel("c", {}, "plain")},
       {"iroh:c"}},
      {"a host that only a plain record has", {tunnel("a", {"10.0.0.6:9178"})}, {"iroh:a"}},
      {"no results", {}, {}},
  };
  for (const auto& c : cases) {
    // A copy, because the merge changes the list and every case needs the same start.
    auto list = before;
    merge_tunnel_results(list, c.results);
    const auto all = addresses(list);
    // New results go to the end, so whatever follows the original length is what was added.
    const std::vector<std::string> appended(all.begin() + std::ssize(before), all.end());
    EXPECT_EQ(appended, c.appended) << c.what;
  }
}

TEST(DiscoveryFindings, MergeKeepsEachNodeOnceInOrder) {
  DiscoveryResults results;
  results.tailscale = {node("100.64.0.2:9178", "tailscale", true, std::nullopt, "peer"),
                       node("100.64.0.1:9250", "tailscale", true, std::nullopt, "me")};
  // Port 9250 was found at this machine's own Tailscale address, which is why the loopback record
  // on that port is taken as the same daemon.
  results.tailscale_daemon_ports = {9250};
  // The first record has another port than the Tailscale one but the same host, and that is enough
  // to hide it. "nocolon" has no port and does not reach the result either.
  results.lan = {node("100.64.0.2:9999", "lan"), node("nocolon", "lan"),
                 node("192.168.1.4:9178", "lan", true, "dup", "lanbox")};
  results.loopback = {node("127.0.0.1:9250", "localhost", true, std::nullopt, "localhost"),
                      node("127.0.0.1:9260", "localhost", true, std::nullopt, "localhost")};
  results.docker = {node("127.0.0.1:9260", "docker", true, std::nullopt, "web"),
                    node("127.0.0.1:9401", "docker", false, std::nullopt, "web", false)};
  results.subnets = {
      node("192.168.1.4:9178", "subnet"), node("192.168.1.8:9178", "subnet", true, "dup"),
      node("192.168.1.9:9178", "subnet"), node("192.168.1.10:9178", "subnet", false)};
  const auto list = merge_discovery_results(std::move(results));
  // The LAN record on a Tailscale host, the loopback one on a self port, the Docker and subnet
  // records at addresses already listed are gone; the second "dup", at another address and
  // with no identity, may be another node and stays; daemons first, by source, then by host
  // name.
  EXPECT_EQ(addresses(list),
            (std::vector<std::string>{"100.64.0.1:9250", "100.64.0.2:9178", "192.168.1.4:9178",
                                      "127.0.0.1:9260", "192.168.1.8:9178", "192.168.1.9:9178",
                                      "192.168.1.10:9178", "127.0.0.1:9401"}));
  // The subnet scan found this address too; the record of the earlier source is the one kept.
  EXPECT_EQ(list[2].source, "lan");
}

TEST(DiscoveryFindings, OneDisplayNameHidesOnlyTheSameNode) {
  // All records carry one display name, so only addresses, sources and identities can make a
  // difference.
  const auto named = [](std::string address, std::string source,
                        std::optional<std::string> identity) {
    auto n = node(std::move(address), std::move(source), true, std::string("worknode"));
    n.identity = std::move(identity);
    return n;
  };
  const std::string a(64, 'a');
  const std::string b(64, 'b');
  const std::string real = "10.99.0.9:9178";
  struct Case {
    const char* what;
    std::vector<DiscoveredNode> loopback;
    std::vector<DiscoveredNode> lan;
    std::vector<DiscoveredNode> subnets;
    std::vector<std::string> listed;
  };
  const std::vector<Case> cases = {
      {"another account's listener on loopback says the name, without an identity",
       {named("127.0.0.1:9001", "localhost", std::nullopt)},
       {},
       {named(real, "subnet", a)},
       {"127.0.0.1:9001", real}},
      {"an announced host says the name, without an identity",
       {},
       {named("10.99.0.5:9178", "lan", std::nullopt)},
       {named(real, "subnet", a)},
       {"10.99.0.5:9178", real}},
      {"a listener on loopback claims the real node's identity too",
       {named("127.0.0.1:9001", "localhost", a)},
       {},
       {named(real, "subnet", a)},
       {"127.0.0.1:9001", real}},
      {"two records without an identity on two hosts",
       {},
       {named("10.99.0.5:9178", "lan", std::nullopt)},
       {named(real, "subnet", std::nullopt)},
       {"10.99.0.5:9178", real}},
      {"another node that calls itself so",
       {},
       {named("10.99.0.9:9300", "lan", b)},
       {named(real, "subnet", a)},
       {"10.99.0.9:9300", real}},
      {"the same node on another port of its host",
       {},
       {named("10.99.0.9:9300", "lan", a)},
       {named(real, "subnet", a)},
       {"10.99.0.9:9300"}},
      {"the same node at its port on loopback too",
       {named("127.0.0.1:9178", "localhost", a)},
       {},
       {named(real, "subnet", a)},
       {"127.0.0.1:9178"}},
  };
  for (const auto& c : cases) {
    DiscoveryResults results;
    results.loopback = c.loopback;
    results.lan = c.lan;
    results.subnets = c.subnets;
    EXPECT_EQ(addresses(merge_discovery_results(std::move(results))), c.listed) << c.what;
  }
}

TEST(DiscoveryFindings, FinalOrder) {
  DiscoveryResults results;
  // Being reachable outranks the source: this is a Tailscale daemon, yet it ends up behind the
  // subnet ones.
  results.tailscale = {node("100.64.0.9:9178", "tailscale", true, std::nullopt, "far", false)};
  // Within one source the host names are sorted, and a record without a name comes before "a",
  // "ab" and "b".
  results.subnets = {node("10.0.0.3:9178", "subnet", true, std::nullopt, std::string("b")),
                     node("10.0.0.4:9178", "subnet", true, std::nullopt, std::string("ab")),
                     node("10.0.0.5:9178", "subnet", true, std::nullopt, std::string("a")),
                     node("10.0.0.6:9178", "subnet", true)};
  const auto list = merge_discovery_results(std::move(results));
  EXPECT_EQ(addresses(list),
            (std::vector<std::string>{"10.0.0.6:9178", "10.0.0.5:9178", "10.0.0.4:9178",
                                      "10.0.0.3:9178", "100.64.0.9:9178"}));
}

// ---- the identify request against loopback peers ----

// A loopback listener that answers each connection with `reply`, written in pieces `delay`
// apart, then closes it.
class ScriptedPeer {
 public:
  // The port is read before the thread starts, so address() and port() are valid as soon as the
  // peer exists.
  ScriptedPeer(std::vector<std::string> pieces, std::chrono::milliseconds delay,
               const char* host = "127.0.0.1")
      : acceptor_(io_, {asio::ip::make_address(host), 0}),
        pieces_(std::move(pieces)),
        delay_(delay) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { serve(); });
  }
  // The thread may be blocked in accept, so the destructor connects to its own listener to wake
  // it. stop_ is set first; otherwise the thread would serve that connection and block again, and
  // the join would not return.
  ~ScriptedPeer() {
    stop_ = true;
    asio::ip::tcp::socket poke(io_);
    boost::system::error_code ec;
    poke.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }
  // Written for the default host. A peer on ::1 is addressed through port() instead.
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::uint16_t port() const { return port_; }
  // The last request received.
  std::string request() {
    const std::lock_guard held(lock_);
    return request_;
  }

 private:
  // Serves one connection at a time. The socket belongs to the loop's body, so leaving an
  // iteration closes it, which ends the answer for the client.
  void serve() {
    for (;;) {
      asio::ip::tcp::socket s(io_);
      boost::system::error_code ec;
      acceptor_.accept(s, ec);
      if (stop_ || ec) return;
      char request[4096];
      // A single read is taken as the whole request, up to 4096 bytes; a failed one leaves an
      // empty text.
      const std::size_t got = s.read_some(asio::buffer(request), ec);
      {
        const std::lock_guard held(lock_);
        request_.assign(request, got);
      }
      for (const auto& piece : pieces_) {
        if (stop_) return;
        asio::write(s, asio::buffer(piece), ec);
        // The client has hung up, as it does after its time limit; the peer goes on to the next
        // connection.
        if (ec) break;
        std::this_thread::sleep_for(delay_);
      }
    }
  }

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::vector<std::string> pieces_;
  std::chrono::milliseconds delay_;
  std::uint16_t port_ = 0;
  // Set by the test's thread and read by the serving one.
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::string request_;
  std::thread thread_;
};

std::optional<IdentifyAnswer> identify(const std::string& address) {
  asio::io_context io;
  ScanScheduler scheduler(nullptr);
  auto answer = asio::co_spawn(
      io, fetch_identify(address, ProbeTurn{&scheduler, ProbeSource::mdns, Lane::rest, 0}),
      asio::use_future);
  // Runs the request to its end on this thread. It has to come before get(), which would otherwise
  // wait for a coroutine that nobody drives.
  io.run();
  return answer.get();
}

// The length is taken from the body, so an answer built here is complete and only its status or
// content can be wrong.
std::string http(std::string_view status, std::string_view body) {
  return std::string("HTTP/1.1 ") + std::string(status) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

TEST(DiscoveryIdentify, OnlyANodesAnswerWithinItsBounds) {
  const std::string node_body = R"({"version":"1.15.71","name":"box"})";
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    std::chrono::milliseconds delay;
    bool answers;
  };
  // Blanks after the object keep the JSON valid, so the size alone is what gets this answer
  // refused.
  const std::string big(65 * 1024, ' ');
  // The chunk sizes 5 and 1d (29) cut the body inside the key "version", and the cut between the
  // two writes falls right after the first chunk. The 404 row carries a proper node body, so the
  // status decides there. In the last row the pieces leave at about 0, 1.1, 2.2 and 3.3 seconds,
  // the body after the 3 second limit.
  const Case cases[] = {
      {"a node", {http("200 OK", node_body)}, 0ms, true},
      {"in pieces",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n{\"ver\r\n",
        "1d\r\nsion\":\"1.15.71\",\"name\":\"box\"}\r\n0\r\n\r\n"},
       50ms,
       true},
      {"not found", {http("404 Not Found", node_body)}, 0ms, false},
      {"an HTML page", {http("200 OK", "<html></html>")}, 0ms, false},
      {"no content", {"HTTP/1.1 204 No Content\r\n\r\n"}, 0ms, false},
      {"a body over 64 KiB", {http("200 OK", node_body + big)}, 0ms, false},
      {"a slow drip past 3 s",
       {"HTTP/1.1 200 OK\r\n", "Content-Length: 9\r\n", "\r\n", "{}"},
       1100ms,
       false},
  };
  for (const auto& c : cases) {
    ScriptedPeer peer(c.pieces, c.delay);
    const auto answer = identify(peer.address());
    EXPECT_EQ(answer.has_value(), c.answers) << c.what;
    if (answer) {
      EXPECT_EQ(answer->name, "box") << c.what;
    }
  }
}

TEST(DiscoveryIdentify, AnIpv6AddressIsAskedInBrackets) {
  ScriptedPeer peer({http("200 OK", R"({"version":"1.15.71","name":"six"})")}, 0ms, "::1");
  const std::string port = std::to_string(peer.port());
  const auto answer = identify("[::1]:" + port);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->name, "six");
  EXPECT_NE(peer.request().find("Host: [::1]:" + port + "\r\n"), std::string::npos)
      << peer.request();
  // A zone reaches the connection and stays out of the Host line.
  ASSERT_TRUE(identify("[::1%lo]:" + port));
  // By now request() holds the second request, the one sent to the address with a zone.
  EXPECT_NE(peer.request().find("Host: [::1]:" + port + "\r\n"), std::string::npos)
      << peer.request();
  // Without brackets the port cannot be told from the address.
  EXPECT_FALSE(identify("::1:" + port));
}

TEST(DiscoveryIdentify, NothingListening) {
  std::uint16_t port = 0;
  {
    asio::io_context io;
    asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
    // Leaving the block closes the listener, so the port was free a moment ago and nothing answers
    // on it.
    port = a.local_endpoint().port();
  }
  EXPECT_FALSE(identify("127.0.0.1:" + std::to_string(port)));
  EXPECT_FALSE(identify("fe80::1:9178"));
}

TEST(DiscoveryIdentify, TheBudgetBoundsSocketsInFlight) {
  asio::io_context io;
  // The second argument is the number of places, three here.
  ScanScheduler scheduler(nullptr, 3);
  const ProbeTurn turn{&scheduler, ProbeSource::loopback, Lane::rest, 0};
  // Two sweeps of 1,002 checks through three places.
  std::array<asio::awaitable<std::vector<DiscoveredNode>>, 2> sweeps{
      sweep_host_ports("127.0.0.2", "localhost", std::nullopt, turn),
      sweep_host_ports("127.0.0.2", "localhost", std::nullopt, turn)};
  auto done = asio::co_spawn(io, gather_fixed(std::move(sweeps)), asio::use_future);
  io.run();
  // One result for each sweep, in whatever way its checks ended.
  EXPECT_EQ(done.get().size(), 2u);
  // Equality checks both directions: the limit is not exceeded, and the sweeps really fill it.
  EXPECT_EQ(scheduler.peak(), 3u);
}

TEST(DiscoveryGather, AtMostSoManyAtOnceEachMadeWhenItStarts) {
  asio::io_context io;
  std::size_t made = 0;
  std::size_t under_way = 0;
  std::size_t most = 0;
  // The coroutine reads its captures through the closure, so make must live until io.run()
  // returns.
  const std::function<asio::awaitable<int>(std::size_t)> make =
      [&](std::size_t at) -> asio::awaitable<int> {
    ++made;
    // Made only when a place is free: what waits to start holds nothing.
    EXPECT_LE(made, at + 1);
    // Counts this piece in before the pause. The pause then lets the others start, so the highest
    // value shows how many overlap.
    most = std::max(most, ++under_way);
    asio::steady_timer pause(co_await asio::this_coro::executor, 1ms);
    co_await pause.async_wait(asio::use_awaitable);
    --under_way;
    // This hits 3, 10, 17, 24, 31, 38 and 45, seven of the fifty, which leaves the 43 results
    // expected below.
    if (at % 7 == 3) throw std::runtime_error("a piece that fails is left out");
    co_return static_cast<int>(at);
  };
  auto done = asio::co_spawn(io, gather_at_most<int>(4, 50, make), asio::use_future);
  io.run();
  const auto results = done.get();
  EXPECT_EQ(most, 4u);
  EXPECT_EQ(made, 50u);
  ASSERT_EQ(results.size(), 43u);
  // Results stand in the order of their index with the failed ones closed up, not in the order of
  // finishing.
  EXPECT_TRUE(std::is_sorted(results.begin(), results.end()));
}

TEST(DiscoveryGather, NoPieceStartsOnceCancelled) {
  asio::io_context io;
  std::size_t made = 0;
  const std::function<asio::awaitable<int>(std::size_t)> make =
      [&](std::size_t) -> asio::awaitable<int> {
    ++made;
    // Far longer than the run below, so a piece can end here only by being cancelled.
    asio::steady_timer pause(co_await asio::this_coro::executor, 1h);
    co_await pause.async_wait(asio::use_awaitable);
    co_return 0;
  };
  asio::cancellation_signal cancel;
  // Stays empty until the handler runs, which tells a gather that did not end from one that ended
  // without results.
  std::optional<std::vector<int>> answer;
  asio::co_spawn(
      io, gather_at_most<int>(3, 1000, make),
      asio::bind_cancellation_slot(
          cancel.slot(), [&](std::exception_ptr, std::vector<int> r) { answer = std::move(r); }));
  asio::steady_timer later(io, 20ms);
  later.async_wait([&](auto) { cancel.emit(asio::cancellation_type::terminal); });
  io.run_for(10s);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->empty());
  // The three that were under way are all that was made; the places they gave back started none of
  // the other 997.
  EXPECT_EQ(made, 3u);
}

// Places go to what already answered, then to what the user knows, then to each source in turn,
// and within a source to its candidates in their listed order: a flood listed by one source, or
// after a node, does not go first. A wait cut short by the scan's end gets no place and passes
// the place on.
TEST(DiscoveryScheduler, TurnsGoByLaneThenSourceInTurnThenListedOrder) {
  asio::io_context io;
  // A single place puts all the probes in one line, so the order in which they are served is the
  // order of the scheduler's choices.
  ScanScheduler scheduler(nullptr, 1);
  std::vector<std::string> served;
  auto probe = [&](std::string label, ProbeSource source, Lane lane,
                   std::size_t order) -> asio::awaitable<void> {
    // The slot lives until the coroutine ends, so the place stays taken during the pause below.
    auto slot = co_await scheduler.acquire(source, lane, order);
    served.push_back(slot ? label : label + " (none)");
    asio::steady_timer hold(co_await asio::this_coro::executor, 1ms);
    co_await hold.async_wait(asio::use_awaitable);
  };
  // Spawned first, it gets the free place at once whatever its lane, and the rest have to queue
  // behind it.
  asio::co_spawn(io, probe("first", ProbeSource::subnet, Lane::rest, 0), asio::detached);
  asio::co_spawn(io, probe("docker 3", ProbeSource::docker, Lane::rest, 3), asio::detached);
  asio::co_spawn(io, probe("docker 1", ProbeSource::docker, Lane::rest, 1), asio::detached);
  asio::co_spawn(io, probe("mdns 5", ProbeSource::mdns, Lane::rest, 5), asio::detached);
  asio::co_spawn(io, probe("mdns 0", ProbeSource::mdns, Lane::rest, 0), asio::detached);
  asio::co_spawn(io, probe("saved", ProbeSource::tunnel, Lane::known, 9), asio::detached);
  asio::co_spawn(io, probe("answered", ProbeSource::subnet, Lane::answered, 7), asio::detached);
  asio::cancellation_signal end;
  asio::co_spawn(io, probe("ended", ProbeSource::tailscale, Lane::known, 0),
                 asio::bind_cancellation_slot(end.slot(), asio::detached));
  // Fires once the spawned probes are queued, while "first" still holds the place for its
  // millisecond, so "ended" is cut short while waiting.
  asio::steady_timer later(io, 0ms);
  later.async_wait([&](auto) { end.emit(asio::cancellation_type::terminal); });
  io.run();
  // The cancelled wait reports at once. Then the lanes go in order: "answered" and "saved" are
  // served despite their high order numbers. In the last lane mdns and docker alternate, each with
  // its lowest number first: 0, 1, 5, 3.
  EXPECT_EQ(served, (std::vector<std::string>{"first", "ended (none)", "answered", "saved",
                                              "mdns 0", "docker 1", "mdns 5", "docker 3"}));
  EXPECT_EQ(scheduler.peak(), 1u);
}

// A host heard from has its waiting checks go on before those of hosts not heard from yet,
// wherever they stood in their turn; one of them cut short after the move passes its place on.
TEST(DiscoveryScheduler, TheWaitingProbesOfACandidateThatAnsweredGoFirst) {
  asio::io_context io;
  ScanScheduler scheduler(nullptr, 1);
  const std::uint64_t heard = scheduler.new_candidate();
  const std::uint64_t silent = scheduler.new_candidate();
  std::vector<std::string> served;
  auto probe = [&](std::string label, ProbeSource source, std::size_t order,
                   std::uint64_t candidate) -> asio::awaitable<void> {
    auto slot = co_await scheduler.acquire(source, Lane::rest, order, candidate);
    served.push_back(slot ? label : label + " (none)");
    asio::steady_timer hold(co_await asio::this_coro::executor, 1ms);
    co_await hold.async_wait(asio::use_awaitable);
  };
  asio::co_spawn(io, probe("first", ProbeSource::docker, 0, heard), asio::detached);
  asio::co_spawn(io, probe("silent 0", ProbeSource::docker, 1, silent), asio::detached);
  // The order number puts it far behind "silent 0", which has 1, so without the move it would be
  // served after that one.
  asio::co_spawn(io, probe("heard 9", ProbeSource::docker, 9 * kProbesInAll, heard),
                 asio::detached);
  asio::co_spawn(io, probe("other source", ProbeSource::tailscale, 0, heard), asio::detached);
  asio::cancellation_signal end;
  asio::co_spawn(io, probe("heard 8, ended", ProbeSource::docker, 8 * kProbesInAll, heard),
                 asio::bind_cancellation_slot(end.slot(), asio::detached));
  asio::steady_timer later(io, 0ms);
  later.async_wait([&](auto) {
    // The move comes before the cancellation, so the probe that is cut short has already been
    // placed among the preferred ones.
    scheduler.answered(ProbeSource::docker, heard);
    end.emit(asio::cancellation_type::terminal);
  });
  io.run();
  // "heard 9" takes the place when "first" is done, although an ended probe was moved ahead with
  // it. "silent 0" goes last despite its low order number.
  EXPECT_EQ(served, (std::vector<std::string>{"first", "heard 8, ended (none)", "heard 9",
                                              "other source", "silent 0"}));
  EXPECT_EQ(scheduler.peak(), 1u);
}

TEST(DiscoveryScheduler, EachListIsCutAtItsCapAndAllAtTheProbesInAll) {
  // The last argument limits what all lists together may admit, here 10.
  ScanScheduler scheduler(nullptr, kSocketsInFlight, 10);
  EXPECT_EQ(scheduler.admit(ListCap{"small", 4}, 6), 4u);
  EXPECT_EQ(scheduler.admit(ListCap{"large", 100}, 3), 3u);
  // The cap of 100 would allow 50 more, but 4 + 3 are already spent of the 10 in all, so 3 remain.
  // After that even a single probe is refused.
  EXPECT_EQ(scheduler.admit(ListCap{"large", 100}, 50), 3u);
  EXPECT_EQ(scheduler.admit(ListCap{"large", 100}, 1), 0u);
}

}  // namespace
}  // namespace korvel::app::discovery
