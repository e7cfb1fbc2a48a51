#include "app/discovery/mdns_browse.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/simple-watch.h>
#include <avahi-common/strlst.h>

#include <algorithm>
#include <map>
#include <memory>
#include <tuple>

namespace korvel::app::discovery {

namespace {

constexpr const char* kServiceTypes[] = {"_olmet._tcp", "_korvel._tcp"};
constexpr const char* kDomain = "local";
// More resolvers than this at once are not started: a flood of announcements cannot make the
// browse hold unbounded resources.
constexpr std::size_t kMaxResolvers = 256;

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

using Key = std::tuple<std::string, std::string, std::string>;  // name, type, domain

struct Browse {
  AvahiClient* client = nullptr;
  std::vector<std::unique_ptr<AvahiServiceResolver, ResolverDeleter>> resolvers;
  std::map<Key, MdnsService> services;
  std::vector<Key> order;
};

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

void on_resolved(AvahiServiceResolver*, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                 const char* name, const char* type, const char* domain, const char* host_name,
                 const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                 AvahiLookupResultFlags, void* data) {
  if (event != AVAHI_RESOLVER_FOUND || !address) return;
  auto& browse = *static_cast<Browse*>(data);
  Key key{name ? name : "", type ? type : "", domain ? domain : ""};
  auto [at, fresh] = browse.services.try_emplace(key);
  if (fresh) browse.order.push_back(key);
  MdnsService& service = at->second;
  char text[AVAHI_ADDRESS_STR_MAX];
  avahi_address_snprint(text, sizeof text, address);
  if (std::find(service.ips.begin(), service.ips.end(), text) == service.ips.end()) {
    service.ips.emplace_back(text);
  }
  service.port = port;
  service.host_name = host_name ? host_name : "";
  if (!service.node_id) service.node_id = txt_value(txt, "node_id");
}

void on_browsed(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                AvahiLookupResultFlags, void* data) {
  auto& browse = *static_cast<Browse*>(data);
  if (event != AVAHI_BROWSER_NEW || browse.resolvers.size() >= kMaxResolvers) return;
  AvahiServiceResolver* resolver =
      avahi_service_resolver_new(browse.client, interface, protocol, name, type, domain,
                                 AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0), on_resolved, data);
  if (resolver) browse.resolvers.emplace_back(resolver);
}

void on_client_state(AvahiClient*, AvahiClientState, void*) {}

}  // namespace

std::optional<std::vector<MdnsService>> browse_node_services(
    std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* stopped) {
  constexpr std::chrono::milliseconds kStopCheck{50};
  std::unique_ptr<AvahiSimplePoll, PollDeleter> poll(avahi_simple_poll_new());
  if (!poll) return std::nullopt;
  Browse browse;
  int error = 0;
  // Resolvers and browsers are freed (below) before the client they belong to, which would
  // otherwise free them itself.
  std::unique_ptr<AvahiClient, ClientDeleter> client(avahi_client_new(
      avahi_simple_poll_get(poll.get()), AvahiClientFlags(0), on_client_state, nullptr, &error));
  if (!client) return std::nullopt;
  browse.client = client.get();
  std::vector<std::unique_ptr<AvahiServiceBrowser, BrowserDeleter>> browsers;
  for (const char* type : kServiceTypes) {
    AvahiServiceBrowser* browser =
        avahi_service_browser_new(client.get(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type, kDomain,
                                  AvahiLookupFlags(0), on_browsed, &browse);
    if (browser) browsers.emplace_back(browser);
  }
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || (stopped && *stopped)) break;
    const auto slice = stopped ? std::min(left, kStopCheck) : left;
    if (avahi_simple_poll_iterate(poll.get(), static_cast<int>(slice.count())) != 0) break;
  }
  browse.resolvers.clear();
  browsers.clear();
  std::vector<MdnsService> out;
  for (const auto& key : browse.order) out.push_back(std::move(browse.services[key]));
  return out;
}

}  // namespace korvel::app::discovery
