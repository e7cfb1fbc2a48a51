#pragma once

// `korvel update`: this program replaced by the signed command-line release for its platform,
// never by an older one.

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

#include "core/result/result.h"

namespace korvel::scope {
class CommandScope;
}

namespace korvel::update {

struct SelfUpdateRequest {
  std::string manifest_url;
  std::optional<std::string> token;
  bool dry_run = false;
  std::string running_version;
  // The program file to replace; none: the running program.
  std::optional<std::filesystem::path> target;
};

// What the run did: only `replaced` changed the disk.
enum class SelfUpdateOutcome { dry_run, already_current, replaced };

// Every outcome but a replacement leaves the disk untouched. Its fetches are waits of
// `command_scope`: its end (a signal, a failed output) stops them and the command goes no further.
boost::asio::awaitable<Result<SelfUpdateOutcome>> run_cli_self_update(
    const SelfUpdateRequest& request, std::ostream& out, scope::CommandScope& command_scope);

}  // namespace korvel::update
