#include "app/discovery/mdns_browse.h"

#include <utility>

namespace korvel::app::discovery {

platform::MdnsBrowseRequest node_service_browse() {
  return platform::MdnsBrowseRequest{{"_olmet._tcp", "_korvel._tcp"},
                                     "local",
                                     "node_id",
                                     kMdnsServicesLimit,
                                     kMdnsAddressesPerService,
                                     kMdnsServicesBrowsed,
                                     kMdnsResolvesAtOnce};
}

std::vector<MdnsService> node_services(std::vector<platform::MdnsRecord> records) {
  std::vector<MdnsService> services;
  services.reserve(records.size());
  for (auto& record : records) {
    services.push_back(MdnsService{std::move(record.addresses), record.port,
                                   std::move(record.host_name), std::move(record.ranking_value)});
  }
  return with_host_addresses(std::move(services), kMdnsAddressesPerService);
}

}  // namespace korvel::app::discovery
