// The multicast DNS door: what its records keep of a flood of announcements, in which order, and
// a browse that is looked at and dropped while its daemon is absent or its bus never answers.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/mdns/mdns_browse.h"
#include "platform/mdns/mdns_records.h"

namespace korvel::platform {
namespace {

MdnsServiceName service(const std::string& name) {
  return {name, "_korvel._tcp", "local"};
}

// One step of a case: a resolve's answer for the service `name` (the `seen_at`th seen), with a
// ranking value or none, or its going away.
struct Step {
  std::string name;
  std::size_t seen_at = 0;
  const char* ranking = nullptr;
  bool gone = false;
  std::string host = "host.local";
  std::string address = "10.0.0.1";
};

std::vector<std::string> names_in_order(const MdnsRecords& records) {
  std::vector<std::string> out;
  for (const auto& record : records.in_order()) out.push_back(record.name);
  return out;
}

TEST(MdnsRecords, KeepsWhatWasAnnouncedFirstAndRankedBeforeAFloodWhateverResolvedFirst) {
  struct Case {
    const char* what;
    std::size_t kept;
    std::vector<Step> steps;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"the order first seen, not the order resolved",
       8,
       {{"c", 2}, {"a", 0}, {"b", 1}},
       {"a", "b", "c"}},
      {"a node seen first outlives a flood of nodes that resolved before it",
       2,
       {{"f1", 1, "x"}, {"f2", 2, "y"}, {"f3", 3, "z"}, {"node", 0, "n"}},
       {"node", "f1"}},
      {"a flood seen before the node, none of it ranked, gives way to the node",
       2,
       {{"o1", 0}, {"o2", 1}, {"o3", 2}, {"node", 3, "n"}},
       {"o1", "node"}},
      {"an empty ranking value ranks nothing", 1, {{"o1", 0}, {"empty", 1, ""}}, {"o1"}},
      {"ranked services seen first keep their places from a later ranked one",
       2,
       {{"n1", 0, "a"}, {"n2", 1, "b"}, {"n3", 2, "c"}},
       {"n1", "n2"}},
      {"a service ranked by a later host's answer is worth a ranked one",
       2,
       {{"s", 0}, {"s", 0, "n", false, "other.local"}, {"t", 1}, {"u", 2, "m"}},
       {"s", "u"}},
      {"a service gone leaves room for one seen after it",
       2,
       {{"a", 0}, {"b", 1}, {"a", 0, nullptr, true}, {"c", 2}},
       {"b", "c"}},
      {"a service gone and announced again is listed in its new place",
       4,
       {{"a", 0}, {"b", 1}, {"a", 0, nullptr, true}, {"a", 2}},
       {"b", "a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MdnsRecords records(c.kept, 4);
    for (const auto& step : c.steps) {
      if (step.gone) {
        records.remove(service(step.name));
        continue;
      }
      std::optional<std::string> ranking;
      if (step.ranking) ranking = step.ranking;
      records.add(service(step.name), step.seen_at, {step.host, step.address, 9178, ranking});
    }
    std::vector<std::string> distinct;
    for (const auto& name : names_in_order(records)) {
      if (distinct.empty() || distinct.back() != name) distinct.push_back(name);
    }
    EXPECT_EQ(distinct, c.expected);
    EXPECT_LE(records.services(), c.kept);
  }
}

TEST(MdnsAnnouncedOrder, WhatTheDaemonHeldComesInTheOrderAnnouncedBeforeWhatItHearsAfter) {
  // The daemon lists what it holds newest first, then what it hears as it comes.
  struct Sighting {
    const char* name;
    bool held;
  };
  struct Case {
    const char* what;
    std::vector<Sighting> seen;
    std::size_t kept;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"a node announced before the flood the daemon lists first",
       {{"f3", true}, {"f2", true}, {"f1", true}, {"node", true}},
       2,
       {"node", "f1"}},
      {"what is heard after the list comes after all of it",
       {{"b", true}, {"a", true}, {"c", false}, {"d", false}},
       8,
       {"a", "b", "c", "d"}},
      {"a flood heard after a held node cannot push it out",
       {{"node", true}, {"f1", false}, {"f2", false}, {"f3", false}},
       1,
       {"node"}},
      {"nothing held: the order heard", {{"x", false}, {"y", false}}, 8, {"x", "y"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MdnsAnnouncedOrder order;
    MdnsRecords records(c.kept, 4);
    for (const auto& sighting : c.seen) {
      records.add(service(sighting.name), order.place_of_new(sighting.held),
                  {"host.local", "10.0.0.1", 9178, std::string("id-") + sighting.name});
    }
    EXPECT_EQ(names_in_order(records), c.expected);
  }
}

TEST(MdnsRecords, BoundsTheHostsAndAddressesOfOneServiceAndKeepsEachOnce) {
  MdnsRecords records(8, 2);
  const auto node = service("node");
  // Each add says whether its address was new to the record: what the browse counts as heard.
  std::vector<bool> added;
  for (const char* address : {"10.0.0.1", "10.0.0.1", "fe80::1%v0", "10.0.0.3"}) {
    added.push_back(records.add(node, 0, {"a.local", address, 9178, std::nullopt}));
  }
  EXPECT_EQ(added, (std::vector<bool>{true, false, true, false}));
  EXPECT_TRUE(records.add(node, 0, {"b.local", "10.0.0.9", 9444, std::string("n-b")}));
  EXPECT_FALSE(records.add(node, 0, {"c.local", "10.0.0.8", 9444, std::nullopt}));
  const auto out = records.in_order();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].host_name, "a.local");
  EXPECT_EQ(out[0].addresses, (std::vector<std::string>{"10.0.0.1", "fe80::1%v0"}));
  EXPECT_EQ(out[0].ranking_value, std::nullopt);
  EXPECT_EQ(out[1].host_name, "b.local");
  EXPECT_EQ(out[1].port, 9444);
  EXPECT_EQ(out[1].ranking_value, "n-b");
}

TEST(MdnsRecords, AFloodFarPastTheBoundCostsNoMoreThanTheBound) {
  MdnsRecords records(16, 4);
  records.add(service("node"), 0, {"node.local", "10.0.0.2", 9178, std::string("n")});
  for (std::size_t k = 1; k <= 20000; ++k) {
    records.add(service("flood-" + std::to_string(k)), k,
                {"flood.local", "10.1.0.1", 9600, "f" + std::to_string(k)});
  }
  const auto out = records.in_order();
  ASSERT_EQ(out.size(), 16u);
  EXPECT_EQ(out.front().name, "node");
  EXPECT_EQ(out.back().name, "flood-15");
}

// A browse looked at with no daemon to ask, or a bus that takes the connection and never says a
// word: every look answers at once and the browse is dropped whatever its thread waits on.
class MdnsBrowseWithoutADaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ =
        std::filesystem::temp_directory_path() / ("korvel-mdns-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    saved_ = getenv("DBUS_SYSTEM_BUS_ADDRESS") ? getenv("DBUS_SYSTEM_BUS_ADDRESS") : "";
  }
  void TearDown() override {
    if (listener_ >= 0) ::close(listener_);
    if (saved_.empty()) {
      unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    } else {
      setenv("DBUS_SYSTEM_BUS_ADDRESS", saved_.c_str(), 1);
    }
    std::filesystem::remove_all(folder_);
  }
  void bus_at(const std::filesystem::path& socket) {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + socket.string()).c_str(), 1);
  }
  // A bus that accepts and never answers: its connections wait in the backlog.
  void silent_bus(const std::filesystem::path& socket) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener_, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socket.string().size(), sizeof address.sun_path);
    socket.string().copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener_, 8), 0);
    bus_at(socket);
  }
  static MdnsBrowseRequest request() { return {{"_korvel._tcp"}, "local", "node_id", 8, 4, 16, 4}; }
  // Looks until the browse leaves `asking`, or for at most `rounds` looks 10 ms apart.
  static MdnsView look_while_asking(const MdnsBrowse& browse, int rounds) {
    MdnsView view = browse.look();
    for (int k = 0; k < rounds && view.daemon == MdnsDaemon::asking; ++k) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      view = browse.look();
    }
    return view;
  }

  std::filesystem::path folder_;
  std::string saved_;
  int listener_ = -1;
};

TEST_F(MdnsBrowseWithoutADaemon, NoBusIsAbsentAndAskedAgainOnlyAfterItsPause) {
  bus_at(folder_ / "no_bus_here");
  auto browse = MdnsBrowse::start(request());
  ASSERT_TRUE(browse) << browse.error().full_text();
  const MdnsView first = look_while_asking(*browse, 500);
  EXPECT_EQ(first.daemon, MdnsDaemon::absent);
  EXPECT_TRUE(first.records.empty());
  EXPECT_FALSE(first.resolving);
  // Within the pause, a look does not start it again.
  EXPECT_EQ(browse->look().daemon, MdnsDaemon::absent);
  std::this_thread::sleep_for(kMdnsRetryPause + std::chrono::milliseconds(100));
  EXPECT_EQ(browse->look().daemon, MdnsDaemon::asking);
  EXPECT_EQ(look_while_asking(*browse, 500).daemon, MdnsDaemon::absent);
}

TEST_F(MdnsBrowseWithoutADaemon, ABusThatNeverAnswersHoldsNeitherALookNorTheEnd) {
  silent_bus(folder_ / "bus");
  std::optional<MdnsBrowse> browse;
  {
    auto started = MdnsBrowse::start(request());
    ASSERT_TRUE(started) << started.error().full_text();
    browse.emplace(std::move(*started));
  }
  // The thread waits on the bus; every look answers that it is still asking.
  for (int k = 0; k < 20; ++k) {
    EXPECT_EQ(browse->look().daemon, MdnsDaemon::asking);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  browse.reset();
}

TEST_F(MdnsBrowseWithoutADaemon, EveryCallerOfTheHeldBrowseReadsTheOneBrowse) {
  bus_at(folder_ / "no_bus_here");
  HeldMdnsBrowse held;
  const MdnsBrowseRequest request{{"_korvel._tcp"}, "local", "node_id", 8, 4, 16, 4};
  const HeldMdnsBrowse::Held first = held.browse(request);
  ASSERT_NE(first.browse, nullptr);
  EXPECT_TRUE(first.started);
  const HeldMdnsBrowse::Held again = held.browse(request);
  EXPECT_EQ(again.browse, first.browse);
  EXPECT_FALSE(again.started);
}

}  // namespace
}  // namespace korvel::platform
