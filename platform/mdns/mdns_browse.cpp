/*
 * Starts one browse under a lock and lends it to later callers.
 */
#include "platform/mdns/mdns_browse.h"

namespace korvel::platform {

HeldMdnsBrowse::Held HeldMdnsBrowse::browse(const MdnsBrowseRequest& request) {
  const std::lock_guard held(lock_);
  if (browse_) return Held{&*browse_, false};
  auto started = MdnsBrowse::start(request);
  // Nothing is kept, so the next call tries again.
  if (!started) return Held{};
  browse_.emplace(std::move(*started));
  return Held{&*browse_, true};
}

}  // namespace korvel::platform
