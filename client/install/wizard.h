#pragma once

// `korvel install`: the preflight that never creates a second daemon, then the wizard that
// collects the node's settings, places the daemon program, writes config.toml, registers the
// service, starts it and prints the summary and the pairing notice.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "client/install/pairing.h"
#include "client/install/prompts.h"
#include "core/files/file_use.h"
#include "core/result/result.h"
#include "platform/service.h"

namespace korvel::scope {
class CommandScope;
}

namespace korvel::install {

struct InstallOptions {
  bool non_interactive = false;
  std::optional<std::string> name;
  bool json = false;
  std::optional<std::uint16_t> port;
  std::optional<std::string> bind;
  std::optional<std::string> user_secret;  // a secret: never echoed or logged
  bool pairing_code = false;
  std::optional<std::filesystem::path> pairing_code_file;
  bool reinstall = false;
  bool user = false;
};

// `replace`: an existing install is to be replaced, as --reinstall or the user's yes said.
// `finish`: a user install a run before left with its settings written and no service yet, which
// this one finishes with those settings (their token) kept.
enum class Preflight { proceed, replace, done, finish };

// A machine-wide install's look at the node already there, before the install's turn; a user
// install's is made in the turn (run_install_wizard). Its repairs run in `scope`, which ends them.
Result<Preflight> check_existing_node_before_install(const InstallOptions& options, ConsoleIo& io,
                                                     platform::ServiceBackend& services,
                                                     scope::CommandScope& scope);

// Blocking (prompts, PBKDF2, child processes): run it off the event loop. From its look for an
// existing install to its report it holds the settings' turn, so that of two installs at once
// the later one sees the earlier's: without `replace` it is left alone in words (or, asked, on
// the user's yes replaced), and no run reports settings another run has already replaced.
// `pairing_code`: the --pairing-code-file judged, taken once the install is sure of its turn.
Status<> run_install_wizard(const InstallOptions& options, ConsoleIo& io,
                            platform::ServiceBackend& services, Preflight preflight,
                            std::optional<HandedPairingCode> pairing_code);

// The whole command: the --user-secret warning, the handed pairing code file judged before
// anything is made (a refused one leaves nothing made), the preflight, then the wizard.
Status<> run_install(const InstallOptions& options, ConsoleIo& io,
                     platform::ServiceBackend& services, scope::CommandScope& scope);

// Stops the service and stray daemons running `daemon` (terminal holders keep running).
Status<> stop_running_daemon(const std::filesystem::path& daemon,
                             platform::ServiceBackend& services);

// Copies the image to a stage of this run's own beside the target (StagedProgram: mode 0755,
// flushed) and renames it over the target; a missing folder is made for `folder` (its kind's
// access, whatever the umask). The caller holds the folder's turn (folder_turn.h).
Status<> install_program_image(const std::filesystem::path& target,
                               const std::filesystem::path& image, const files::FolderUse& folder);

}  // namespace korvel::install
