// The browse through Avahi's client, which talks to its daemon over the system bus with blocking
// calls (the client's start, each browser and resolver, each free). They are all made here, on
// the browse's thread, between short waits of Avahi's simple poll; the thread looks at its stop
// between them.
//
// Avahi's service resolver answers with one address of the host, whichever its daemon meets
// first: once a service resolves to a host, that host's address records (A and AAAA) are browsed
// on the interface it was seen on, and every address listed is added to the records of the
// services that resolved to it there.

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/simple-watch.h>
#include <avahi-common/strlst.h>
#include <net/if.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <set>
#include <system_error>
#include <tuple>
#include <utility>

#include "platform/mdns/mdns_browse.h"

namespace korvel::platform {

struct MdnsBrowse::Shared {
  explicit Shared(MdnsBrowseRequest browsed)
      : request(std::move(browsed)), records(request.services_kept, request.addresses_per_record) {}
  const MdnsBrowseRequest request;
  StopFlag stop = StopFlag::shared_flag();
  std::mutex lock;
  std::condition_variable asked;
  // Under the lock.
  MdnsDaemon daemon = MdnsDaemon::asking;
  std::chrono::steady_clock::time_point browsing_since{};
  std::chrono::steady_clock::time_point last_heard{};
  std::chrono::steady_clock::time_point absent_since{};
  bool start_again = false;
  bool listed = false;
  bool resolving = false;
  std::string failure;
  MdnsRecords records;
};

namespace {

// The services announced first whose every link is resolved in their turn, before the first
// sightings of the services announced after them.
constexpr std::size_t kFirstSeenWhole = 16;
// Avahi lists a host's addresses ("all for now") about 1 s after asking: twice ends a stuck one.
constexpr std::chrono::seconds kHostAddressesLimit{2};
// Resolves under way at once while a browser is still listing what the daemon holds: it lists
// the services it announced first last, and they must not wait behind a full round of resolves
// of those it listed first.
constexpr std::size_t kResolvesWhileListing = 8;
// How often the thread looks at its stop, between Avahi's own waits.
constexpr std::chrono::milliseconds kStopCheck{50};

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
struct RecordBrowserDeleter {
  void operator()(AvahiRecordBrowser* browser) const { avahi_record_browser_free(browser); }
};

MdnsServiceName service_of(const char* name, const char* type, const char* domain) {
  return {name ? name : "", type ? type : "", domain ? domain : ""};
}

std::optional<std::string> txt_value(AvahiStringList* txt, const std::string& key) {
  AvahiStringList* entry = avahi_string_list_find(txt, key.c_str());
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

// The address of an A or AAAA record's data.
std::optional<AvahiAddress> record_address(std::uint16_t type, const void* data, std::size_t size) {
  AvahiAddress address{};
  if (type == AVAHI_DNS_TYPE_A && size == sizeof address.data.ipv4.address) {
    address.proto = AVAHI_PROTO_INET;
    std::memcpy(&address.data.ipv4.address, data, size);
  } else if (type == AVAHI_DNS_TYPE_AAAA && size == sizeof address.data.ipv6.address) {
    address.proto = AVAHI_PROTO_INET6;
    std::memcpy(address.data.ipv6.address, data, size);
  } else {
    return std::nullopt;
  }
  return address;
}

// A resolve waiting for its turn: where the service was seen, and which.
struct Sighting {
  AvahiIfIndex interface;
  AvahiProtocol protocol;
  MdnsServiceName service;
};

// A host a service resolved to, on the interface it was seen on.
using HostKey = std::pair<std::string, AvahiIfIndex>;

// What the browse knows of one host there: the services that resolved to it (with the port and
// ranking value each answered with) and the addresses its records listed so far.
struct Host {
  struct Service {
    std::uint16_t port = 0;
    std::optional<std::string> ranking_value;
  };
  std::map<MdnsServiceName, Service> services;
  std::vector<std::string> addresses;
};

// A browse of one type of a host's address records, under way.
struct AddressBrowse {
  std::unique_ptr<AvahiRecordBrowser, RecordBrowserDeleter> browser;
  HostKey host;
  std::chrono::steady_clock::time_point until;
};

// What Avahi's callbacks see while one client runs, on the browse thread only.
struct Session {
  Session(MdnsBrowse::Shared& browsed, const MdnsBrowseRequest& asked)
      : shared(browsed), request(asked) {}
  MdnsBrowse::Shared& shared;
  const MdnsBrowseRequest& request;
  AvahiClient* client = nullptr;
  // Why the client's browse ended, once it has.
  std::optional<std::string> failed;
  std::map<AvahiServiceResolver*, std::unique_ptr<AvahiServiceResolver, ResolverDeleter>> resolvers;
  // Resolvers that have answered, freed once Avahi's call that answered returns.
  std::vector<AvahiServiceResolver*> answered;
  // Resolves waiting for their turn, by (place announced, sighting): a service's first sighting
  // goes before the other links of services already asked for, so that a flood seen on many
  // links does not hold back a service announced after it; but the few services announced first
  // (as a network's own nodes, announced before any flood) have every link asked in their turn.
  using Waiting = std::map<std::pair<std::size_t, std::size_t>, Sighting>;
  Waiting first_sightings;
  Waiting other_links;
  // The services seen and not gone: resolves asked for each (one per interface and protocol it
  // was seen on), the links it is still seen on, its place in the order announced, and the
  // hosts it resolved to (at most one per resolve).
  struct Seen {
    std::size_t resolves = 0;
    std::size_t links = 0;
    std::size_t at = 0;
    std::set<HostKey> hosts;
  };
  std::map<MdnsServiceName, Seen> seen;
  // The places of the services seen, and of the next one.
  std::set<std::size_t> places;
  MdnsAnnouncedOrder order;
  // The hosts the services seen resolved to, at most `services_browsed`; each host's address
  // records are browsed once, and what they listed is kept for the services that resolve to it
  // later, until no service seen resolves to it.
  std::map<HostKey, Host> hosts;
  // Browses of address records waiting for their turn, by (place announced of the service that
  // asked, host, record type), and those under way, which count in `resolves_at_once` with the
  // resolvers.
  std::set<std::tuple<std::size_t, HostKey, std::uint16_t>> addresses_waiting;
  std::map<AvahiRecordBrowser*, AddressBrowse> address_browses;
  // Browses of address records that have listed what they hold, freed once Avahi's call returns.
  std::vector<AvahiRecordBrowser*> addresses_listed;
  // The browsers that have said they listed what the daemon holds for now.
  std::set<AvahiServiceBrowser*> listed_by;
};

// Adds an answer to the records; what adds an address to them is something new heard.
void add_to_records(Session& session, const MdnsServiceName& service, std::size_t seen_at,
                    MdnsAnswer answer) {
  const std::lock_guard held(session.shared.lock);
  if (session.shared.records.add(service, seen_at, std::move(answer))) {
    session.shared.last_heard = std::chrono::steady_clock::now();
  }
}

void on_resolved(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol,
                 AvahiResolverEvent event, const char* name, const char* type, const char* domain,
                 const char* host_name, const AvahiAddress* address, uint16_t port,
                 AvahiStringList* txt, AvahiLookupResultFlags, void* data) {
  auto& session = *static_cast<Session*>(data);
  session.answered.push_back(resolver);
  if (event != AVAHI_RESOLVER_FOUND || !address) return;
  const MdnsServiceName service = service_of(name, type, domain);
  const auto seen = session.seen.find(service);
  if (seen == session.seen.end()) return;
  auto text = address_text(*address, interface);
  if (!text) return;
  MdnsAnswer answer{host_name ? host_name : "", std::move(*text), port,
                    txt_value(txt, session.request.ranking_key)};
  HostKey key{answer.host_name, interface};
  Host::Service answered{port, answer.ranking_value};
  add_to_records(session, service, seen->second.at, std::move(answer));
  if (key.first.empty()) return;
  auto host = session.hosts.find(key);
  if (host == session.hosts.end()) {
    if (session.hosts.size() >= session.request.services_browsed) return;
    host = session.hosts.emplace(key, Host{}).first;
    for (const std::uint16_t type : {AVAHI_DNS_TYPE_A, AVAHI_DNS_TYPE_AAAA}) {
      session.addresses_waiting.emplace(seen->second.at, key, type);
    }
  }
  // What the host's records listed for the services that resolved to it before.
  for (const std::string& known : host->second.addresses) {
    add_to_records(session, service, seen->second.at,
                   MdnsAnswer{key.first, known, answered.port, answered.ranking_value});
  }
  host->second.services.insert_or_assign(service, std::move(answered));
  seen->second.hosts.insert(std::move(key));
}

// A host's address, listed by its records: added to the record of every service seen that
// resolved to it there.
void on_address_record(AvahiRecordBrowser* browser, AvahiIfIndex interface, AvahiProtocol,
                       AvahiBrowserEvent event, const char*, std::uint16_t, std::uint16_t type,
                       const void* data, std::size_t size, AvahiLookupResultFlags, void* user) {
  auto& session = *static_cast<Session*>(user);
  const auto browse = session.address_browses.find(browser);
  if (browse == session.address_browses.end()) return;
  if (event == AVAHI_BROWSER_ALL_FOR_NOW || event == AVAHI_BROWSER_FAILURE) {
    session.addresses_listed.push_back(browser);
    return;
  }
  if (event != AVAHI_BROWSER_NEW) return;
  const auto host = session.hosts.find(browse->second.host);
  if (host == session.hosts.end()) return;
  auto& addresses = host->second.addresses;
  const auto address = record_address(type, data, size);
  auto text = address ? address_text(*address, interface) : std::nullopt;
  if (!text || addresses.size() >= session.request.addresses_per_record ||
      std::find(addresses.begin(), addresses.end(), *text) != addresses.end()) {
    return;
  }
  addresses.push_back(*text);
  for (const auto& [service, answered] : host->second.services) {
    const auto seen = session.seen.find(service);
    if (seen == session.seen.end()) continue;
    add_to_records(session, service, seen->second.at,
                   MdnsAnswer{host->first.first, *text, answered.port, answered.ranking_value});
  }
}

// Starts the browse of one type of a host's address records.
void browse_addresses(Session& session, const HostKey& host, std::uint16_t type) {
  AvahiRecordBrowser* browser = avahi_record_browser_new(
      session.client, host.second, AVAHI_PROTO_UNSPEC, host.first.c_str(), AVAHI_DNS_CLASS_IN, type,
      AvahiLookupFlags(0), on_address_record, &session);
  if (!browser) return;
  session.address_browses.emplace(
      browser, AddressBrowse{std::unique_ptr<AvahiRecordBrowser, RecordBrowserDeleter>(browser),
                             host, std::chrono::steady_clock::now() + kHostAddressesLimit});
}

// A service is gone: the hosts it resolved to forget it, and those no service resolves to any
// more are forgotten.
void forget_hosts_of(Session& session, const Session::Seen& seen, const MdnsServiceName& service) {
  for (const HostKey& key : seen.hosts) {
    const auto host = session.hosts.find(key);
    if (host == session.hosts.end()) continue;
    host->second.services.erase(service);
    if (host->second.services.empty()) session.hosts.erase(host);
  }
}

// Whether fewer than kFirstSeenWhole services seen were announced before the one at `place`.
bool among_first_announced(const Session& session, std::size_t place) {
  std::size_t earlier = 0;
  for (const std::size_t seen_at : session.places) {
    if (seen_at >= place) break;
    if (++earlier >= kFirstSeenWhole) return false;
  }
  return true;
}

// The resolve whose turn it is: by place announced, a first sighting or a link of the services
// announced first; then the other links.
Session::Waiting& next_turn(Session& session) {
  Session::Waiting& links = session.other_links;
  Session::Waiting& firsts = session.first_sightings;
  if (firsts.empty()) return links;
  if (links.empty()) return firsts;
  const std::size_t link_at = links.begin()->first.first;
  return link_at < firsts.begin()->first.first && among_first_announced(session, link_at) ? links
                                                                                          : firsts;
}

// Frees the resolvers that answered and the address browses that have listed what they hold or
// ran past their bound, then starts those waiting while there is room: the address browses first,
// which finish what a resolve began.
void take_turns(Session& session) {
  for (AvahiServiceResolver* done : std::exchange(session.answered, {})) {
    session.resolvers.erase(done);
  }
  for (AvahiRecordBrowser* done : std::exchange(session.addresses_listed, {})) {
    session.address_browses.erase(done);
  }
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(session.address_browses,
                [&](const auto& browse) { return browse.second.until <= now; });
  const std::size_t at_once =
      session.listed_by.size() < session.request.service_types.size()
          ? std::min(kResolvesWhileListing, session.request.resolves_at_once)
          : session.request.resolves_at_once;
  const auto room = [&] {
    return session.resolvers.size() + session.address_browses.size() < at_once &&
           !session.shared.stop.requested();
  };
  while (room() && !session.addresses_waiting.empty()) {
    const auto next = session.addresses_waiting.extract(session.addresses_waiting.begin());
    const HostKey& host = std::get<1>(next.value());
    if (session.hosts.contains(host)) browse_addresses(session, host, std::get<2>(next.value()));
  }
  while (room() && !(session.first_sightings.empty() && session.other_links.empty())) {
    Session::Waiting& turn = next_turn(session);
    Sighting next = std::move(turn.begin()->second);
    turn.erase(turn.begin());
    if (!session.seen.contains(next.service)) continue;
    AvahiServiceResolver* resolver = avahi_service_resolver_new(
        session.client, next.interface, next.protocol, next.service.name.c_str(),
        next.service.type.c_str(), next.service.domain.c_str(), AVAHI_PROTO_UNSPEC,
        AvahiLookupFlags(0), on_resolved, &session);
    if (resolver) session.resolvers.emplace(resolver, resolver);
  }
  const std::lock_guard held(session.shared.lock);
  session.shared.resolving = !session.resolvers.empty() || !session.first_sightings.empty() ||
                             !session.other_links.empty() || !session.address_browses.empty() ||
                             !session.addresses_waiting.empty();
}

void on_browsed(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                AvahiLookupResultFlags, void* data) {
  auto& session = *static_cast<Session*>(data);
  if (event == AVAHI_BROWSER_ALL_FOR_NOW) {
    session.listed_by.insert(browser);
    const std::lock_guard held(session.shared.lock);
    session.shared.listed = session.listed_by.size() >= session.request.service_types.size();
    return;
  }
  if (event == AVAHI_BROWSER_FAILURE) {
    session.failed =
        std::string("a browser failed: ") + avahi_strerror(avahi_client_errno(session.client));
    return;
  }
  if (event == AVAHI_BROWSER_REMOVE) {
    // Seen once per interface and protocol: gone once gone from every link.
    const MdnsServiceName service = service_of(name, type, domain);
    const auto seen = session.seen.find(service);
    if (seen == session.seen.end() || --seen->second.links > 0) return;
    forget_hosts_of(session, seen->second, service);
    session.places.erase(seen->second.at);
    session.seen.erase(seen);
    const std::lock_guard held(session.shared.lock);
    session.shared.records.remove(service);
    return;
  }
  if (event != AVAHI_BROWSER_NEW || session.shared.stop.requested()) return;
  // The bound counts services, not announcements: each service is seen once per interface and
  // protocol, and a flood of services must not crowd out a real node's other links.
  MdnsServiceName service = service_of(name, type, domain);
  auto seen = session.seen.find(service);
  if (seen == session.seen.end()) {
    if (session.seen.size() >= session.request.services_browsed) return;
    const std::size_t place = session.order.place_of_new(!session.listed_by.contains(browser));
    seen = session.seen.emplace(std::move(service), Session::Seen{0, 0, place, {}}).first;
    session.places.insert(place);
    const std::lock_guard held(session.shared.lock);
    session.shared.last_heard = std::chrono::steady_clock::now();
  }
  ++seen->second.links;
  if (seen->second.resolves >= session.request.addresses_per_record ||
      session.first_sightings.size() + session.other_links.size() >=
          session.request.services_browsed) {
    return;
  }
  const std::size_t sighting = seen->second.resolves++;
  (sighting == 0 ? session.first_sightings : session.other_links)
      .emplace(std::make_pair(seen->second.at, sighting),
               Sighting{interface, protocol, seen->first});
}

void on_client_state(AvahiClient* client, AvahiClientState state, void* data) {
  if (state == AVAHI_CLIENT_FAILURE) {
    static_cast<Session*>(data)->failed =
        std::string("the daemon went away: ") + avahi_strerror(avahi_client_errno(client));
  }
}

void set_daemon(MdnsBrowse::Shared& shared, MdnsDaemon daemon, std::string failure = {}) {
  const std::lock_guard held(shared.lock);
  shared.daemon = daemon;
  if (!failure.empty()) shared.failure = std::move(failure);
  const auto now = std::chrono::steady_clock::now();
  if (daemon == MdnsDaemon::answered) shared.browsing_since = shared.last_heard = now;
  if (daemon == MdnsDaemon::absent) {
    shared.absent_since = now;
    shared.listed = false;
    shared.resolving = false;
    shared.records.clear();
  }
}

// One client's browse, from its start until the daemon goes away or the stop; why it ended.
std::string browse_with_one_client(MdnsBrowse::Shared& shared, const MdnsBrowseRequest& request) {
  std::unique_ptr<AvahiSimplePoll, PollDeleter> poll(avahi_simple_poll_new());
  if (!poll) return "no poll could be made";
  Session session{shared, request};
  int error = 0;
  // Resolvers and browsers are freed (below) before the client they belong to, which would
  // otherwise free them itself.
  std::unique_ptr<AvahiClient, ClientDeleter> client(avahi_client_new(
      avahi_simple_poll_get(poll.get()), AvahiClientFlags(0), on_client_state, &session, &error));
  if (!client) return std::string("the daemon did not take the browse: ") + avahi_strerror(error);
  if (shared.stop.requested()) return {};
  session.client = client.get();
  std::vector<std::unique_ptr<AvahiServiceBrowser, BrowserDeleter>> browsers;
  for (const std::string& type : request.service_types) {
    if (shared.stop.requested()) break;
    AvahiServiceBrowser* browser = avahi_service_browser_new(
        client.get(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.c_str(), request.domain.c_str(),
        AvahiLookupFlags(0), on_browsed, &session);
    // A browse that misses a type would list nothing of it for the rest of the run.
    if (!browser) {
      session.failed = std::string("the daemon refused a browser: ") +
                       avahi_strerror(avahi_client_errno(client.get()));
      break;
    }
    browsers.emplace_back(browser);
  }
  // Each browser is a call the daemon answers in its turn: the browse runs once it has taken all.
  if (!session.failed && !shared.stop.requested()) set_daemon(shared, MdnsDaemon::answered);
  while (!shared.stop.requested() && !session.failed) {
    if (avahi_simple_poll_iterate(poll.get(), static_cast<int>(kStopCheck.count())) != 0) {
      session.failed = "the poll failed";
    }
    take_turns(session);
  }
  session.address_browses.clear();
  session.resolvers.clear();
  browsers.clear();
  return session.failed.value_or(std::string());
}

// The browse thread's whole work: a client's browse, and again once a look asks for it after the
// daemon was absent.
void browse_until_stopped(MdnsBrowse::Shared& shared) {
  while (!shared.stop.requested()) {
    std::string failure = browse_with_one_client(shared, shared.request);
    set_daemon(shared, MdnsDaemon::absent, std::move(failure));
    std::unique_lock held(shared.lock);
    while (!shared.stop.requested() && !shared.start_again) {
      shared.asked.wait_for(held, kStopCheck);
    }
    shared.start_again = false;
  }
}

}  // namespace

Result<MdnsBrowse> MdnsBrowse::start(MdnsBrowseRequest request) {
  auto shared = std::make_shared<Shared>(std::move(request));
  try {
    OffThread thread(
        shared->stop, [shared](const StopFlag&) { browse_until_stopped(*shared); }, kMdnsLetGo);
    return MdnsBrowse(std::move(shared), std::move(thread));
  } catch (const std::system_error& error) {
    return Error{"no thread for the multicast DNS browse", error.what()};
  }
}

MdnsView MdnsBrowse::look() const {
  const std::lock_guard held(shared_->lock);
  if (shared_->daemon == MdnsDaemon::absent &&
      std::chrono::steady_clock::now() - shared_->absent_since >= kMdnsRetryPause) {
    shared_->daemon = MdnsDaemon::asking;
    shared_->start_again = true;
    shared_->asked.notify_one();
  }
  return MdnsView{shared_->daemon,    shared_->browsing_since, shared_->listed,
                  shared_->resolving, shared_->last_heard,     shared_->records.in_order(),
                  shared_->failure};
}

}  // namespace korvel::platform
