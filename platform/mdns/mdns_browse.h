#pragma once

// A multicast DNS browse through the machine's resolver daemon (Avahi on Linux), held for as long
// as its owner holds it: the services of some types announced on the local network, resolved
// with their addresses and TXT, kept as they come and go. A service's addresses are every address
// its host's records list on the link it was seen on (a host may announce several there, and a
// resolve gives one), up to `addresses_per_record`.
//
// Every call into the daemon's library is made on the browse's own thread and may block for as
// long as the daemon's bus lets it (for ever on a bus that took the connection and never
// answers). So nothing else ever waits on it: `look` reads what has resolved so far under the
// browse's own lock and returns at once, whatever the daemon does, and the owner's end waits for
// the thread at most kMdnsLetGo before it lets it go to end by itself. What the thread shares is
// owned by it and the owner together.
//
// A browse whose daemon is absent, or went away, starts again when it is looked at, at most
// once every kMdnsRetryPause.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result/result.h"
#include "core/threads/off_thread.h"
#include "platform/mdns/mdns_records.h"

namespace korvel::platform {

inline constexpr std::chrono::milliseconds kMdnsLetGo{250};
inline constexpr std::chrono::seconds kMdnsRetryPause{1};

// What is browsed, and its bounds.
struct MdnsBrowseRequest {
  std::vector<std::string> service_types;  // as "_name._tcp"
  std::string domain;                      // as "local"
  // The TXT key whose value a record hands on, and which ranks it (mdns_records.h).
  std::string ranking_key;
  // Distinct services kept resolved, and addresses (and hosts) kept for each (mdns_records.h).
  std::size_t services_kept = 0;
  std::size_t addresses_per_record = 0;
  // Distinct services looked at to find those, sightings waiting for their resolve, and hosts
  // (on one link each) whose address records are looked up.
  std::size_t services_browsed = 0;
  // Resolves and browses of a resolved host's address records (one per record type) under way at
  // once, each freed once it answers (a browse once it has listed what it holds, or at a short
  // bound of its own): with the browser of each type, all the daemon holds for the browse at
  // once, however many services are announced. Fewer while the daemon is still listing what it
  // holds, so that the services it lists last (announced first) take their turn before a round
  // of those it listed first. Resolves take turns in the order the services were announced
  // (MdnsAnnouncedOrder).
  std::size_t resolves_at_once = 0;
};

enum class MdnsDaemon : std::uint8_t {
  asking,    // the browse is starting, or its thread waits on the daemon
  answered,  // the browse runs
  absent,    // no daemon answered, or it went away
};

struct MdnsView {
  MdnsDaemon daemon = MdnsDaemon::asking;
  // When the daemon took the browse's every type (answered only): announcements come in over the
  // seconds after. A busy daemon takes a client well before it takes its types.
  std::chrono::steady_clock::time_point browsing_since{};
  // Whether the daemon has said of every type that it has listed what it holds for now (answered
  // only): until then a busy daemon may have handed on none of what it holds.
  bool listed = false;
  // Whether resolves of services seen, or browses of their hosts' addresses, wait or are under
  // way.
  bool resolving = false;
  // When the browse last heard something new (answered only): a service it had not seen, or an
  // address added to its records (by a resolve or a host's address records). A daemon busy
  // announcing may hand on services long after it said it has listed what it holds.
  std::chrono::steady_clock::time_point last_heard{};
  // MdnsRecords::in_order().
  std::vector<MdnsRecord> records;
  // Why the last browse of the daemon ended (absent only), in words.
  std::string failure;
};

class MdnsBrowse {
 public:
  struct Shared;

  // Starts the browse on its own thread; an error when no thread can be had.
  static Result<MdnsBrowse> start(MdnsBrowseRequest request);

  MdnsBrowse(MdnsBrowse&&) noexcept = default;
  MdnsBrowse& operator=(MdnsBrowse&&) = delete;
  // Stops the thread, and waits for it at most kMdnsLetGo.
  ~MdnsBrowse() = default;

  // Never waits on the daemon.
  MdnsView look() const;

 private:
  MdnsBrowse(std::shared_ptr<Shared> shared, OffThread thread)
      : shared_(std::move(shared)), thread_(std::move(thread)) {}
  std::shared_ptr<Shared> shared_;
  OffThread thread_;
};

// The one browse a program holds across the scans that read it, started by the first that asks.
class HeldMdnsBrowse {
 public:
  struct Held {
    // None when no thread could be had.
    const MdnsBrowse* browse = nullptr;
    // Started by this call: its daemon is being asked for the first time.
    bool started = false;
  };
  // The browse of `request` (every caller asks for the same).
  Held browse(const MdnsBrowseRequest& request);

 private:
  std::mutex lock_;
  std::optional<MdnsBrowse> browse_;
};

}  // namespace korvel::platform
