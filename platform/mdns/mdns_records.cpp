#include "platform/mdns/mdns_records.h"

#include <algorithm>
#include <utility>

namespace korvel::platform {

bool MdnsRecords::add(const MdnsServiceName& service, std::size_t seen_at, MdnsAnswer answer) {
  const bool ranked = answer.ranking_value && !answer.ranking_value->empty();
  auto entry = entries_.find(service);
  if (entry == entries_.end()) {
    const Entry incoming{ranked, seen_at, {}};
    if (entries_.size() >= services_kept_) {
      if (by_worth_.empty() || !(*by_worth_.begin() < worth_of(service, incoming))) return false;
      const MdnsServiceName least = std::get<2>(*by_worth_.begin());
      by_worth_.erase(by_worth_.begin());
      entries_.erase(least);
    }
    entry = entries_.emplace(service, incoming).first;
    by_worth_.insert(worth_of(service, entry->second));
  } else if (ranked && !entry->second.ranked) {
    by_worth_.erase(worth_of(service, entry->second));
    entry->second.ranked = true;
    by_worth_.insert(worth_of(service, entry->second));
  }
  auto& hosts = entry->second.hosts;
  auto host = std::find_if(hosts.begin(), hosts.end(), [&](const MdnsRecord& record) {
    return record.host_name == answer.host_name;
  });
  if (host == hosts.end()) {
    if (hosts.size() >= addresses_per_record_) return false;
    host = hosts.insert(hosts.end(), MdnsRecord{service.name,
                                                service.type,
                                                service.domain,
                                                std::move(answer.host_name),
                                                {},
                                                0,
                                                std::nullopt});
  }
  const bool added = host->addresses.size() < addresses_per_record_ &&
                     std::find(host->addresses.begin(), host->addresses.end(), answer.address) ==
                         host->addresses.end();
  if (added) host->addresses.push_back(std::move(answer.address));
  host->port = answer.port;
  if (!host->ranking_value) host->ranking_value = std::move(answer.ranking_value);
  return added;
}

void MdnsRecords::remove(const MdnsServiceName& service) {
  const auto entry = entries_.find(service);
  if (entry == entries_.end()) return;
  by_worth_.erase(worth_of(service, entry->second));
  entries_.erase(entry);
}

void MdnsRecords::clear() {
  entries_.clear();
  by_worth_.clear();
}

std::vector<MdnsRecord> MdnsRecords::in_order() const {
  std::vector<const Entry*> order;
  order.reserve(entries_.size());
  for (const auto& [service, entry] : entries_) order.push_back(&entry);
  std::sort(order.begin(), order.end(),
            [](const Entry* a, const Entry* b) { return a->seen_at < b->seen_at; });
  std::vector<MdnsRecord> out;
  for (const Entry* entry : order) {
    for (const MdnsRecord& host : entry->hosts) {
      if (!host.addresses.empty()) out.push_back(host);
    }
  }
  return out;
}

}  // namespace korvel::platform
