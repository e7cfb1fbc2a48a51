#include "app/discovery/mdns_browse.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/simple-watch.h>
#include <avahi-common/strlst.h>
#include <net/if.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>

namespace korvel::app::discovery {

namespace {

constexpr const char* kServiceTypes[] = {"_olmet._tcp", "_korvel._tcp"};
constexpr const char* kDomain = "local";
// The services first seen whose every link is resolved in their turn, before the first sightings
// of the services seen after them.
constexpr std::size_t kMdnsFirstSeenWhole = 16;
// How often the thread looks whether it was left, between Avahi's own waits.
constexpr std::chrono::milliseconds kStopCheck{50};

// The browse threads under way in this process. The one count of its kind: the threads outlive
// every scope that started them, so nothing narrower than the process can hold it.
std::atomic<std::size_t>& browses_under_way() {
  static std::atomic<std::size_t> count{0};
  return count;
}

struct PollDeleter {
  void operator()(AvahiSimplePoll* poll) const { avahi_simple_poll_free(poll); }
};
struct ClientDeleter {
  void operator()(AvahiClient* client) const { avahi_client_free(client); }
};
struct BrowserDeleter {
  void operator()(AvahiServiceBrowser* browser) const { avahi_service_browser_free(browser); }
};
struct ResolverDeleter {
  void operator()(AvahiServiceResolver* resolver) const { avahi_service_resolver_free(resolver); }
};

using Service = std::tuple<std::string, std::string, std::string>;  // name, type, domain
// One announcing host of a service: two hosts may announce one instance name.
using Record = std::tuple<std::string, std::string, std::string, std::string>;  // + host name

std::optional<std::string> txt_value(AvahiStringList* txt, const char* key) {
  AvahiStringList* entry = avahi_string_list_find(txt, key);
  if (!entry) return std::nullopt;
  char* name = nullptr;
  char* value = nullptr;
  if (avahi_string_list_get_pair(entry, &name, &value, nullptr) < 0) return std::nullopt;
  std::optional<std::string> out;
  if (value) out = std::string(value);
  avahi_free(name);
  avahi_free(value);
  return out;
}

bool is_link_local(const AvahiAddress& address) {
  return address.proto == AVAHI_PROTO_INET6 && address.data.ipv6.address[0] == 0xfe &&
         (address.data.ipv6.address[1] & 0xc0) == 0x80;
}

// The address as text; a link-local IPv6 address with the zone of the interface it was seen on,
// without which it names no host.
std::optional<std::string> address_text(const AvahiAddress& address, AvahiIfIndex interface) {
  char text[AVAHI_ADDRESS_STR_MAX];
  if (!avahi_address_snprint(text, sizeof text, &address)) return std::nullopt;
  std::string out(text);
  if (is_link_local(address)) {
    char name[IF_NAMESIZE];
    if (interface < 0 || !if_indextoname(static_cast<unsigned>(interface), name)) {
      return std::nullopt;
    }
    out += '%';
    out += name;
  }
  return out;
}

}  // namespace

struct MdnsBrowse::Shared {
  // Requested when the browse is left: its thread looks at it between Avahi's waits.
  StopFlag stop = StopFlag::shared_flag();
  std::atomic<bool> over{false};
  std::atomic<bool> resolving{false};
  std::mutex lock;
  // Under the lock: what resolved, in the order first seen, and whether the daemon answered.
  bool daemon_answered = false;
  std::map<Record, std::size_t> index;
  std::vector<MdnsService> services;
  // The services kept: whether each announced a node id, and its place in the order the browse
  // first saw the services.
  struct Kept {
    bool names_a_node = false;
    std::size_t seen_at = 0;
  };
  std::map<Service, Kept> kept;
};

namespace {

// A resolve waiting for its turn: where the service was seen, and which.
struct Sighting {
  AvahiIfIndex interface;
  AvahiProtocol protocol;
  std::string name, type, domain;
};

// What Avahi's callbacks see, on the browse thread only.
struct Browse {
  MdnsBrowse::Shared& shared;
  AvahiClient* client = nullptr;
  std::map<AvahiServiceResolver*, std::unique_ptr<AvahiServiceResolver, ResolverDeleter>> resolvers;
  // Resolvers that have answered, freed once Avahi's call that answered returns.
  std::vector<AvahiServiceResolver*> answered;
  // Resolves waiting for their turn, by (tier, place first seen, sighting): a service's first
  // sighting goes before the other links of services already asked for, so that a flood seen on
  // many links does not hold back a service seen after it; but the few services seen first (as a
  // network's own nodes, announced before any flood) have every link asked in their turn.
  std::map<std::tuple<int, std::size_t, std::size_t>, Sighting> waiting;
  // Resolves asked for each distinct service (one per interface and protocol it was seen on),
  // and its place in the order first seen.
  struct Seen {
    std::size_t resolves = 0;
    std::size_t at = 0;
  };
  std::map<Service, Seen> resolves;
};

// Whether a kept service is worth less than another: one that announced no node id is worth less
// than one that did, and of two alike the one the browse saw later. Resolves answer in any order;
// what was announced first is kept, whatever answered first.
bool worth_less(const MdnsBrowse::Shared::Kept& a, const MdnsBrowse::Shared::Kept& b) {
  if (a.names_a_node != b.names_a_node) return !a.names_a_node;
  return a.seen_at > b.seen_at;
}

// Lets the kept service worth least go, with its records, when `incoming` is worth more.
bool make_room_for(MdnsBrowse::Shared& shared, const MdnsBrowse::Shared::Kept& incoming) {
  auto least = shared.kept.begin();
  for (auto it = shared.kept.begin(); it != shared.kept.end(); ++it) {
    if (worth_less(it->second, least->second)) least = it;
  }
  if (least == shared.kept.end() || !worth_less(least->second, incoming)) return false;
  const Service gone = least->first;
  shared.kept.erase(least);
  std::vector<MdnsService> services;
  std::map<Record, std::size_t> index;
  for (const auto& [record, at] : shared.index) {
    if (Service{std::get<0>(record), std::get<1>(record), std::get<2>(record)} == gone) continue;
    index.emplace(record, at);
  }
  std::vector<std::pair<std::size_t, Record>> order;
  for (const auto& [record, at] : index) order.emplace_back(at, record);
  std::sort(order.begin(), order.end());
  index.clear();
  for (const auto& [at, record] : order) {
    index.emplace(record, services.size());
    services.push_back(std::move(shared.services[at]));
  }
  shared.services = std::move(services);
  shared.index = std::move(index);
  return true;
}

void on_resolved(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol,
                 AvahiResolverEvent event, const char* name, const char* type, const char* domain,
                 const char* host_name, const AvahiAddress* address, uint16_t port,
                 AvahiStringList* txt, AvahiLookupResultFlags, void* data) {
  auto& browse = *static_cast<Browse*>(data);
  browse.answered.push_back(resolver);
  if (event != AVAHI_RESOLVER_FOUND || !address) return;
  const auto seen =
      browse.resolves.find(Service{name ? name : "", type ? type : "", domain ? domain : ""});
  if (seen == browse.resolves.end()) return;
  auto text = address_text(*address, interface);
  if (!text) return;
  auto& shared = browse.shared;
  const std::lock_guard held(shared.lock);
  Record key{name ? name : "", type ? type : "", domain ? domain : "", host_name ? host_name : ""};
  const Service service{std::get<0>(key), std::get<1>(key), std::get<2>(key)};
  const std::optional<std::string> node_id = txt_value(txt, "node_id");
  const bool names_a_node = node_id && !node_id->empty();
  auto kept = shared.kept.find(service);
  if (kept == shared.kept.end()) {
    const MdnsBrowse::Shared::Kept incoming{names_a_node, seen->second.at};
    if (shared.kept.size() >= kMdnsServicesLimit && !make_room_for(shared, incoming)) return;
    kept = shared.kept.emplace(service, incoming).first;
  }
  kept->second.names_a_node = kept->second.names_a_node || names_a_node;
  auto at = shared.index.find(key);
  if (at == shared.index.end()) {
    if (shared.services.size() >= kMdnsServicesLimit * kMdnsAddressesPerService) return;
    at = shared.index.emplace(key, shared.services.size()).first;
    shared.services.emplace_back();
    shared.services.back().host_name = std::get<3>(key);
  }
  MdnsService& found = shared.services[at->second];
  if (found.ips.size() < kMdnsAddressesPerService &&
      std::find(found.ips.begin(), found.ips.end(), *text) == found.ips.end()) {
    found.ips.push_back(std::move(*text));
  }
  found.port = port;
  if (!found.node_id) found.node_id = node_id;
}

// Frees the resolvers that answered and starts those waiting, while there is room.
void take_turns(Browse& browse) {
  for (AvahiServiceResolver* done : std::exchange(browse.answered, {})) {
    browse.resolvers.erase(done);
  }
  while (browse.resolvers.size() < kMdnsResolvesAtOnce && !browse.shared.stop.requested()) {
    if (browse.waiting.empty()) break;
    Sighting next = std::move(browse.waiting.begin()->second);
    browse.waiting.erase(browse.waiting.begin());
    AvahiServiceResolver* resolver = avahi_service_resolver_new(
        browse.client, next.interface, next.protocol, next.name.c_str(), next.type.c_str(),
        next.domain.c_str(), AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0), on_resolved, &browse);
    if (resolver) browse.resolvers.emplace(resolver, resolver);
  }
  browse.shared.resolving = !browse.resolvers.empty() || !browse.waiting.empty();
}

void on_browsed(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                AvahiLookupResultFlags, void* data) {
  auto& browse = *static_cast<Browse*>(data);
  if (event != AVAHI_BROWSER_NEW || browse.shared.stop.requested()) return;
  // The bound counts services, not announcements: each service is seen once per interface and
  // protocol, and a flood of services must not crowd out a real node's other links.
  Service service{name ? name : "", type ? type : "", domain ? domain : ""};
  auto seen = browse.resolves.find(service);
  if (seen == browse.resolves.end()) {
    if (browse.resolves.size() >= kMdnsServicesBrowsed) return;
    const std::size_t at = browse.resolves.size();
    seen = browse.resolves.emplace(std::move(service), Browse::Seen{0, at}).first;
  }
  if (seen->second.resolves >= kMdnsAddressesPerService ||
      browse.waiting.size() >= kMdnsServicesBrowsed) {
    return;
  }
  const std::size_t sighting = seen->second.resolves++;
  const int tier = sighting == 0 || seen->second.at < kMdnsFirstSeenWhole ? 0 : 1;
  browse.waiting.emplace(std::make_tuple(tier, seen->second.at, sighting),
                         Sighting{interface, protocol, std::get<0>(seen->first),
                                  std::get<1>(seen->first), std::get<2>(seen->first)});
}

void on_client_state(AvahiClient*, AvahiClientState, void*) {}

// The browse thread's whole work. Every call into Avahi may block for as long as the bus lets
// it; between them, the thread gives up as soon as it was left or its deadline passed.
void browse_until(MdnsBrowse::Shared& shared, std::chrono::steady_clock::time_point deadline) {
  std::unique_ptr<AvahiSimplePoll, PollDeleter> poll(avahi_simple_poll_new());
  if (!poll) return;
  Browse browse{shared, nullptr, {}, {}, {}, {}};
  int error = 0;
  // Resolvers and browsers are freed (below) before the client they belong to, which would
  // otherwise free them itself.
  std::unique_ptr<AvahiClient, ClientDeleter> client(avahi_client_new(
      avahi_simple_poll_get(poll.get()), AvahiClientFlags(0), on_client_state, nullptr, &error));
  if (!client || shared.stop.requested()) return;
  {
    const std::lock_guard held(shared.lock);
    shared.daemon_answered = true;
  }
  browse.client = client.get();
  std::vector<std::unique_ptr<AvahiServiceBrowser, BrowserDeleter>> browsers;
  for (const char* type : kServiceTypes) {
    if (shared.stop.requested()) break;
    AvahiServiceBrowser* browser =
        avahi_service_browser_new(client.get(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type, kDomain,
                                  AvahiLookupFlags(0), on_browsed, &browse);
    if (browser) browsers.emplace_back(browser);
  }
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || shared.stop.requested()) break;
    const auto slice = std::min(left, kStopCheck);
    if (avahi_simple_poll_iterate(poll.get(), static_cast<int>(slice.count())) != 0) break;
    take_turns(browse);
  }
  shared.over = true;
  browse.resolvers.clear();
  browsers.clear();
}

}  // namespace

std::optional<MdnsBrowse> MdnsBrowse::start(std::chrono::steady_clock::time_point deadline) {
  auto& count = browses_under_way();
  if (count.fetch_add(1) >= kMdnsBrowsesAtOnce) {
    --count;
    return std::nullopt;
  }
  auto shared = std::make_shared<Shared>();
  try {
    // Let go at once: a call on the bus may never come back, and the scan has read what resolved.
    OffThread thread(
        shared->stop,
        [shared, deadline](const StopFlag&) {
          browse_until(*shared, deadline);
          shared->over = true;
          --browses_under_way();
        },
        std::chrono::milliseconds{0});
    return MdnsBrowse(std::move(shared), std::move(thread));
  } catch (const std::system_error&) {
    --count;
    return std::nullopt;
  }
}

bool MdnsBrowse::over() const {
  return shared_->over;
}

bool MdnsBrowse::resolving() const {
  return shared_->resolving;
}

std::optional<std::vector<MdnsService>> MdnsBrowse::take() {
  thread_.request_stop();
  return look();
}

std::optional<std::vector<MdnsService>> MdnsBrowse::look() const {
  const std::lock_guard held(shared_->lock);
  if (!shared_->daemon_answered) return std::nullopt;
  // In the order the browse first saw the services, each service's hosts as they resolved.
  std::vector<std::pair<std::pair<std::size_t, std::size_t>, std::size_t>> order;
  for (const auto& [record, at] : shared_->index) {
    const auto kept =
        shared_->kept.find(Service{std::get<0>(record), std::get<1>(record), std::get<2>(record)});
    const std::size_t seen_at = kept == shared_->kept.end() ? 0 : kept->second.seen_at;
    order.push_back({{seen_at, at}, at});
  }
  std::sort(order.begin(), order.end());
  std::vector<MdnsService> out;
  out.reserve(order.size());
  for (const auto& entry : order) out.push_back(shared_->services[entry.second]);
  return with_host_addresses(std::move(out), kMdnsAddressesPerService);
}

}  // namespace korvel::app::discovery
