#pragma once

// The doctor's part in moving an Olmet-era node to korveld: this release's daemon program put in
// place of the olmetd program (so that its code runs the cutover), a stalled cutover rolled back
// through the daemon's recovery mode, and the wait for korveld to take over.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

#include "client/node_doctor/local_node.h"
#include "core/result/result.h"

namespace korvel::scope {
class CommandScope;
}

namespace korvel::node_doctor {

// What the repairs need from outside: the scope they run in, the services, where the daemon image
// this program carries lies, and how long to pause between looks.
struct CutoverContext {
  scope::CommandScope& scope;
  platform::ServiceBackend& services;
  std::ostream& out;
  std::filesystem::path daemon_image;
  std::string this_version;
  std::chrono::milliseconds poll = std::chrono::seconds(2);
};

// Writes the daemon image to "{target stem}.korvel-new" beside the target, then renames it over
// the target; a failed rename leaves no temporary file.
Status<> replace_with_daemon_image(const std::filesystem::path& image,
                                   const std::filesystem::path& target);

// Why the daemon program would not cut over, from its own dry run.
std::optional<std::string> cutover_dry_run_blocker(const platform::ServiceInfo& olmetd,
                                                   scope::CommandScope& scope);

// Until korveld runs and olmetd does not, or the limit; a failure says why the node stays.
Status<> wait_for_cutover(std::chrono::milliseconds limit, const CutoverContext& context);

// The daemon image run as "korveld-recovery" beside the olmetd program in its recovery mode.
Status<> roll_back_cutover(const LocalNodeState& state, const CutoverContext& context);

// This release's daemon in place of the olmetd program, then the olmetd service restarted.
Status<> replace_old_program(const LocalNodeState& state, const CutoverContext& context);

// The answer of "GET /identify" on 127.0.0.1 at the port, within `limit`.
Result<std::string> probe_local_identify(std::uint16_t port, std::chrono::milliseconds limit);
std::optional<std::string> identify_response_version(std::string_view answer);

}  // namespace korvel::node_doctor
