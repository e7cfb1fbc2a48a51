/*
 * Decides when a scan may read the multicast DNS browse, and turns its records into services.
 * mdns_read_step judges one view at one moment: the daemon's state comes first, then the time
 * limit and mdns_browse_settled. The functions here keep no state and take the time as an
 * argument, so the caller's clock readings drive them.
 */
#include "app/discovery/mdns_browse.h"

#include <utility>

namespace korvel::app::discovery {

platform::MdnsBrowseRequest node_service_browse() {
  // The values are given by position, so their order must follow the fields of MdnsBrowseRequest.
  return platform::MdnsBrowseRequest{{"_olmet._tcp", "_korvel._tcp"},
                                     "local",
                                     "node_id",
                                     kMdnsServicesLimit,
                                     kMdnsAddressesPerService,
                                     kMdnsServicesBrowsed,
                                     kMdnsResolvesAtOnce};
}

std::chrono::milliseconds mdns_read_limit(bool first_scan) {
  return first_scan ? kMdnsFirstScanLimit : std::chrono::milliseconds(kMdnsResolvingLimit);
}

MdnsRead mdns_read_step(const platform::MdnsView& seen, bool first_scan,
                        std::chrono::steady_clock::time_point began,
                        std::chrono::steady_clock::time_point now) {
  const bool past_limit = now >= began + mdns_read_limit(first_scan);
  switch (seen.daemon) {
    case platform::MdnsDaemon::absent:
      return MdnsRead::give_up;
    case platform::MdnsDaemon::asking:
      // While the daemon has not answered, a later scan waits 3 s, the first one until
      // mdns_read_limit.
      if (past_limit || (!first_scan && now >= began + kMdnsBrowseLimit)) return MdnsRead::give_up;
      return MdnsRead::look_again;
    case platform::MdnsDaemon::answered:
      break;
  }
  // At the limit an unsettled browse is read too: a later scan at 5 s takes whatever the browse
  // holds.
  return past_limit || mdns_browse_settled(seen, first_scan, now) ? MdnsRead::read
                                                                  : MdnsRead::look_again;
}

bool mdns_browse_settled(const platform::MdnsView& seen, bool first_scan,
                         std::chrono::steady_clock::time_point now) {
  if (!seen.listed || seen.resolving || now < seen.browsing_since + kMdnsBrowseLimit) {
    return false;
  }
  // With the browse running since 0 s and last heard at 2.5 s, a later scan may read at 3 s, the
  // first one at 3.5 s.
  return !first_scan || now >= seen.last_heard + kMdnsQuiet;
}

std::vector<MdnsService> node_services(std::vector<platform::MdnsRecord> records) {
  std::vector<MdnsService> services;
  services.reserve(records.size());
  for (auto& record : records) {
    services.push_back(MdnsService{std::move(record.addresses), record.port,
                                   std::move(record.host_name), std::move(record.ranking_value)});
  }
  // This comes after the loop because a service can gain addresses from any other service of its
  // host.
  return with_host_addresses(std::move(services), kMdnsAddressesPerService);
}

}  // namespace korvel::app::discovery
