/*
 * Joins the records of multicast DNS answers into services and the hosts they name, in two maps
 * keyed by lower-cased name text. An answer goes through take(), which puts each record where its
 * name fits an entry already made: a PTR makes a service, an SRV gives it a host and makes the
 * host's entry, and addresses fill that entry. expire() undoes this as times run out, and an entry
 * emptied that way makes questions() ask for it again. records() joins the two maps into one list.
 * Nothing here locks, so calls on one object must not overlap.
 */
#include "platform/mdns/mdns_heard.h"

#include <algorithm>
#include <utility>

namespace korvel::platform {

namespace {

// Matches fe80::/10: the mask keeps the second byte's top two bits, so fe9a passes (0x9a & 0xc0 is
// 0x80) and fec0 does not. An IPv4 address has 4 bytes and is never matched.
bool is_link_local(const std::vector<std::uint8_t>& address) {
  return address.size() == 16 && address[0] == 0xfe && (address[1] & 0xc0) == 0x80;
}

// The value of `key` in a TXT record's texts ("key=value"; the key's case ignored), when it has
// one.
std::optional<std::string> txt_value(const std::vector<std::string>& texts,
                                     const std::string& key) {
  for (const std::string& text : texts) {
    // Only the first "=" splits, so "a=b=c" gives "b=c" for "a". "a=" gives an empty value, which
    // differs from none, and a text without "=" is passed over.
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos) continue;
    if (same_mdns_name({text.substr(0, equals)}, {key})) return text.substr(equals + 1);
  }
  return std::nullopt;
}

}  // namespace

// types_ runs parallel to request_.service_types, and Service::type is an index into both, so
// neither may be reordered or filtered alone. Each entry is the type's labels followed by the
// domain's: "_ipp._tcp" in "local" becomes three labels.
MdnsHeard::MdnsHeard(MdnsBrowseRequest request) : request_(std::move(request)) {
  for (const std::string& type : request_.service_types) {
    MdnsName name = mdns_name_of(type);
    for (std::string& label : mdns_name_of(request_.domain)) name.push_back(std::move(label));
    types_.push_back(std::move(name));
  }
}

// mdns_name_text escapes dots inside labels, so the single label "a.b" and the two labels "a", "b"
// get different keys.
MdnsHeard::Key MdnsHeard::key_of(const MdnsName& name) {
  std::string text = mdns_name_text(name);
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// True only for something new; an answer that merely renews what is held returns false.
bool MdnsHeard::take(const MdnsResponse& response, Clock::time_point now) {
  const std::size_t services_before = services_.size();
  bool new_address = false;
  // Services first, then their hosts, then the hosts' addresses, whatever order the records came
  // in.
  for (const auto type : {MdnsRecordType::ptr, MdnsRecordType::srv, MdnsRecordType::txt,
                          MdnsRecordType::a, MdnsRecordType::aaaa}) {
    for (const MdnsResourceRecord& record : response.records) {
      if (record.type != type) continue;
      // A time to live of 4500 seconds is held for 75, one of 30 for 30. Zero gives `until` equal
      // to `now`, which the expire() below removes at once.
      const Clock::time_point until =
          now + std::min<std::chrono::seconds>(std::chrono::seconds(record.ttl), kMdnsHeldLimit);
      switch (type) {
        case MdnsRecordType::ptr:
          take_ptr(record, until);
          break;
        case MdnsRecordType::srv:
          take_srv(record, until);
          break;
        case MdnsRecordType::txt:
          take_txt(record);
          break;
        case MdnsRecordType::a:
        case MdnsRecordType::aaaa:
          // take_address stands first so that it runs even when an earlier address was already
          // new.
          new_address = take_address(record, until) || new_address;
          break;
      }
    }
  }
  expire(now);
  return new_address || services_.size() > services_before;
}

// Takes only a target one label longer than the browsed type. The size is tested before the labels
// are copied, so begin() + 1 is valid even for an empty target.
void MdnsHeard::take_ptr(const MdnsResourceRecord& record, Clock::time_point until) {
  for (std::size_t type = 0; type < types_.size(); ++type) {
    const MdnsName& browsed = types_[type];
    // The service's name is its instance's label before the type's name.
    if (!same_mdns_name(record.name, browsed) || record.target.size() != browsed.size() + 1 ||
        !same_mdns_name(MdnsName(record.target.begin() + 1, record.target.end()), browsed)) {
      continue;
    }
    const Key key = key_of(record.target);
    auto found = services_.find(key);
    if (found == services_.end()) {
      // The bound stops new services only; one already held is still renewed.
      if (services_.size() >= request_.services_browsed) return;
      found = services_.emplace(key, Service{}).first;
      found->second.type = type;
      found->second.instance = record.target.front();
      // Set once, when the service is first held, so later answers do not move it.
      found->second.seen_at = order_.place_of_new(false);
    }
    found->second.until = until;
    return;
  }
}

// A record for a service no PTR has told is dropped, as is one with the empty root name for its
// target; the host held before then stays.
void MdnsHeard::take_srv(const MdnsResourceRecord& record, Clock::time_point until) {
  const auto found = services_.find(key_of(record.name));
  if (found == services_.end() || record.target.empty()) return;
  found->second.host = record.target;
  found->second.port = record.port;
  found->second.host_until = until;
  const Key host = key_of(record.target);
  // The empty entry is what lets take_address accept this host's addresses and questions() ask for
  // them. Services on the same host share it.
  if (!hosts_.contains(host) && hosts_.size() < request_.services_browsed) hosts_[host];
}

// A TXT without the ranking key clears the value held. The value has no time of its own and lasts
// until the next TXT or the service's end.
void MdnsHeard::take_txt(const MdnsResourceRecord& record) {
  const auto found = services_.find(key_of(record.name));
  if (found == services_.end()) return;
  found->second.ranking_value = txt_value(record.texts, request_.ranking_key);
}

bool MdnsHeard::take_address(const MdnsResourceRecord& record, Clock::time_point until) {
  const auto host = hosts_.find(key_of(record.name));
  // A link-local IPv6 address names no host without the interface it was heard on, which an
  // answer to a query does not tell.
  if (host == hosts_.end() || is_link_local(record.address)) return false;
  std::string text = mdns_address_text(record.address);
  auto& addresses = host->second;
  const auto known = std::find_if(addresses.begin(), addresses.end(),
                                  [&](const Address& held) { return held.text == text; });
  // A known address is renewed, not added twice. With a time to live of zero, "renewed" means
  // ending now.
  if (known != addresses.end()) {
    known->until = until;
    return false;
  }
  if (record.ttl == 0 || addresses.size() >= request_.addresses_per_record) return false;
  addresses.push_back(Address{std::move(text), until});
  return true;
}

// Services go before hosts, since a host is kept only while a remaining service names it.
bool MdnsHeard::expire(Clock::time_point now) {
  const std::size_t before = services_.size();
  std::erase_if(services_, [&](const auto& entry) { return entry.second.until <= now; });
  bool went = services_.size() != before;
  for (auto& [key, service] : services_) {
    if (service.host && service.host_until <= now) {
      service.host.reset();
      went = true;
    }
  }
  for (auto& [key, addresses] : hosts_) {
    // The erase comes before `went` in the expression, so it is not skipped once something has
    // gone.
    went = std::erase_if(addresses, [&](const Address& held) { return held.until <= now; }) > 0 ||
           went;
  }
  // Hosts no service names any more.
  std::erase_if(hosts_, [&](const auto& entry) {
    return std::none_of(services_.begin(), services_.end(), [&](const auto& service) {
      return service.second.host && key_of(*service.second.host) == entry.first;
    });
  });
  // Dropped hosts are not counted: records() reaches hosts only through services, so its list is
  // the same without them.
  return went;
}

// The types come first because mdns_query leaves out what no longer fits the packet, and finding
// services matters before completing them.
std::vector<MdnsQuestion> MdnsHeard::questions() const {
  std::vector<MdnsQuestion> out;
  for (const MdnsName& type : types_) out.push_back({type, MdnsRecordType::ptr});
  for (const auto& [key, service] : services_) {
    MdnsName name = types_[service.type];
    name.insert(name.begin(), service.instance);
    if (!service.host) {
      out.push_back({name, MdnsRecordType::srv});
      out.push_back({std::move(name), MdnsRecordType::txt});
      continue;
    }
    const auto host = hosts_.find(key_of(*service.host));
    // One address of either family is enough; after that neither A nor AAAA is asked until the
    // host has none left.
    if (host != hosts_.end() && host->second.empty()) {
      out.push_back({*service.host, MdnsRecordType::a});
      out.push_back({*service.host, MdnsRecordType::aaaa});
    }
  }
  return out;
}

bool MdnsHeard::resolving() const {
  return std::any_of(services_.begin(), services_.end(), [&](const auto& entry) {
    if (!entry.second.host) return true;
    const auto host = hosts_.find(key_of(*entry.second.host));
    return host == hosts_.end() || host->second.empty();
  });
}

std::vector<MdnsRecord> MdnsHeard::records() const {
  MdnsRecords records(request_.services_kept, request_.addresses_per_record);
  for (const auto& [key, service] : services_) {
    if (!service.host) continue;
    const auto host = hosts_.find(key_of(*service.host));
    if (host == hosts_.end()) continue;
    // The type and domain are given as the request spells them, not as the responder did.
    const MdnsServiceName name{service.instance, request_.service_types[service.type],
                               request_.domain};
    for (const Address& address : host->second) {
      records.add(name, service.seen_at,
                  MdnsAnswer{mdns_name_text(*service.host), address.text, service.port,
                             service.ranking_value});
    }
  }
  return records.in_order();
}

}  // namespace korvel::platform
