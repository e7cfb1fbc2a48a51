#include "platform/mdns/mdns_browse.h"

namespace korvel::platform {

const MdnsBrowse* HeldMdnsBrowse::browse(const MdnsBrowseRequest& request) {
  const std::lock_guard held(lock_);
  if (!browse_) {
    auto started = MdnsBrowse::start(request);
    if (!started) return nullptr;
    browse_.emplace(std::move(*started));
  }
  return &*browse_;
}

}  // namespace korvel::platform
