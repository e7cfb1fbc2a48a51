// The multicast DNS browse in a build for Windows: the system has no resolver daemon the build can
// ask (Avahi's client is Linux's), so the browse is answered as one whose daemon is absent, with
// the reason in words; discovery goes on with its other sources, as on a Linux machine with no
// daemon running.
#include "platform/mdns/mdns_browse.h"

namespace korvel::platform {

struct MdnsBrowse::Shared {};

namespace {

constexpr const char* kNoDaemon =
    "this build has no multicast DNS browse: Windows has no resolver daemon it can ask";

}  // namespace

Result<MdnsBrowse> MdnsBrowse::start(MdnsBrowseRequest) {
  try {
    OffThread thread(
        StopFlag{}, [](const StopFlag&) {}, kMdnsLetGo);
    return MdnsBrowse(std::make_shared<Shared>(), std::move(thread));
  } catch (const std::system_error& error) {
    return Error{"no thread for the multicast DNS browse", error.what()};
  }
}

MdnsView MdnsBrowse::look() const {
  MdnsView view;
  view.daemon = MdnsDaemon::absent;
  view.failure = kNoDaemon;
  return view;
}

}  // namespace korvel::platform
