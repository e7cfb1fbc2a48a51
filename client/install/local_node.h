#pragma once

// The node the desktop application runs itself under a folder DIR (`korvel local-node`):
// its config as data, setup, and the hand-over to running on its own (promote) and back (demote).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

#include "client/install/pairing.h"
#include "core/result/result.h"
#include "core/threads/named_path_calls.h"
#include "platform/service.h"

namespace korvel::install {

// The first look at the node's folder: a healthy file system answers in milliseconds.
inline constexpr std::chrono::milliseconds kNodeFolderLookLimit{3000};

Result<std::string> render_app_node_config(const std::string& name, std::uint16_t port,
                                           const std::string& claude,
                                           const std::optional<PairingVerifier>& pairing);
Result<bool> is_local_node_promoted(const std::filesystem::path& config);
Result<std::string> replace_pairing_section(std::string_view config_text,
                                            const PairingVerifier& pairing);
// The edits, on the whole text: parsed, changed, written out with keys sorted.
Result<std::string> promote_config_text(std::string_view config_text, bool network);
Result<std::string> demote_config_text(std::string_view config_text);

// Stages the copy under a name of this run's own (StagedProgram), moves an existing target aside
// to "{target}.old-{ms}" and renames the stage into place. The caller holds the folder's turn.
Status<> install_program_file(const std::filesystem::path& target,
                              const std::filesystem::path& source);

struct LocalNodeSetupOutput {
  std::filesystem::path daemon;
  std::filesystem::path config;
  bool config_written = false;
};
// The one JSON line each command prints.
std::string setup_output_json(const LocalNodeSetupOutput& output);

// Sets up or refreshes the node in `dir`. Its folders and the one holding it are opened first, as
// the desktop opens them before it runs the node (files::open_node_folders): a missing one is
// made 0700; one that another account made, that others may write (folder_writers.h), or that is
// not a folder fails the set-up in words before anything there is read or written. The whole set-up
// holds the turn of the program folder and then of the settings: a second one at once waits for it,
// or is refused in words ("another set-up of {dir} is under way ..."). The first look at `dir` is a
// call through `calls`, refused in words past kNodeFolderLookLimit.
Result<LocalNodeSetupOutput> run_local_node_setup(
    const std::filesystem::path& dir, std::uint16_t port,
    const std::optional<std::filesystem::path>& pairing_file, NamedPathCalls& calls,
    std::ostream& err);
// Prints {"autostart":...,"started":false}; on a failed registration the config is restored
// byte for byte. Promote and demote hold the settings' turn for the whole change.
Status<> run_local_node_promote(const std::filesystem::path& dir, bool network,
                                const std::optional<std::filesystem::path>& pairing_file,
                                platform::ServiceBackend& services, std::ostream& out,
                                std::ostream& err);
Status<> run_local_node_demote(const std::filesystem::path& dir,
                               platform::ServiceBackend& services);

}  // namespace korvel::install
