#pragma once

// The background check for a newer release of this program, started when a connected command
// begins and joined, briefly, after it succeeded. The check itself belongs to the update code; this
// is the place it plugs into.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "client/commands/context.h"

namespace korvel::entry {

using commands::kUpdateCheckWait;
using commands::UpdateCheck;

// One running check. Dropping the task abandons the check; the runtime's end ends it (a check
// that waits on a thread of its own stops and joins it there).
class UpdateCheckTask {
 public:
  UpdateCheckTask() = default;  // no check: join gives none at once

  // Runs `check` as a task of its own on `executor`; an empty check starts nothing.
  static UpdateCheckTask start(const boost::asio::any_io_executor& executor, UpdateCheck check);

  // The newer version when the check finished within `limit` of now and found one.
  boost::asio::awaitable<std::optional<std::string>> join(std::chrono::milliseconds limit);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The real check: the newer command-line release that the manifest the local node follows offers
// this platform, looked up on a thread of its own; none on any failure.
UpdateCheck release_check();

// The notice, written in one go: an empty line, the two versions, the command that upgrades.
std::string update_notice(std::string_view newer, std::string_view current);

}  // namespace korvel::entry
