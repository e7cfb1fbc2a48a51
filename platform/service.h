#pragma once

// The node daemon as a service of this machine or of the user's log-in: a definition (what runs,
// for whom, restarted or not) registered with the system, started, stopped and asked after by
// name. How a definition is kept is the body's: a systemd unit file on Linux (kept as the
// registration even where systemd does not run, and its command line then run by a supervised
// process this program tracks), a service of the service manager on Windows.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/files/handle.h"
#include "core/result/result.h"
#include "platform/local_boundary/owned_child.h"
#include "platform/processes.h"
#include "platform/registration_place.h"

namespace korvel::platform {

// What a service runs and for whom.
struct ServiceDefinition {
  std::string description;
  std::filesystem::path program;
  std::vector<std::string> arguments;
  // The user's service, started at log-in, rather than the machine's, started at boot.
  bool user = false;
  // After a failure it is started again this long after; none: it stays ended.
  std::optional<std::chrono::seconds> restart_after_failure = std::chrono::seconds(5);
  // Windows' service manager takes its restarts one after another: the first after
  // `restart_after_failure`, the next after these (the last for every failure after), and counts
  // the failures anew once the service has run this long without one. systemd restarts after
  // `restart_after_failure` each time.
  std::vector<std::chrono::seconds> later_restarts{std::chrono::seconds(10),
                                                   std::chrono::seconds(30)};
  std::chrono::seconds failures_counted_for{60};
};

// The delays of the service's restarts after its failures, one after another, as Windows' service
// manager takes them: `restart_after_failure`, then each of `later_restarts`; none when it
// stays ended.
std::vector<std::chrono::milliseconds> restart_delays(const ServiceDefinition& service);

// The name the system shows for the service of that name: "Korvel Daemon" for the node's
// "korveld" (its Windows service's display name and firewall rule, and its Run value's name),
// else the service's own name.
std::string service_display_name(const std::string& name);

// Refuses text holding a control character (U+0000 to U+001F, U+007F): "{what} holds a control
// character (0x0a); refusing to write it". For every text put into a definition or a script, so
// that a newline can never add a setting of its own.
Status<> refuse_control_characters(std::string_view text, std::string_view what);

// A service of a user's sign-in on Windows is a value under the current user's Run key
// (HKCU\Software\Microsoft\Windows\CurrentVersion\Run), which the system runs as its data says at
// each sign-in: its name ("Korvel Daemon" for the node's "korveld", else the service's own name)
// and its data, the program and each argument in double quotes, joined by single blanks
// (`"C:\K\korveld.exe" "--config" "C:\K\config.toml"`), each quoted so that the program splitting
// it gets the word back (a quote escaped, the backslashes before it or the closing quote
// doubled). A word holding a control character, or a program holding a quote, is refused.
std::string sign_in_value_name(const std::string& name);
Result<std::string> sign_in_command_line(std::string_view program,
                                         const std::vector<std::string>& arguments);

struct ServiceState {
  enum class Kind { missing, stopped, running, other };
  Kind kind = Kind::missing;
  std::string other;  // the state word when kind is other ("unknown" without a usable one)

  static ServiceState missing() { return {}; }
  static ServiceState stopped() { return {Kind::stopped, {}}; }
  static ServiceState running() { return {Kind::running, {}}; }
  static ServiceState other_state(std::string word) { return {Kind::other, std::move(word)}; }
  bool operator==(const ServiceState&) const = default;
};

// "missing", "stopped", "running" or the other word: the state in JSON.
std::string state_json_text(const ServiceState& state);
// "Missing", "Stopped", "Running" or Other("WORD"): the state in messages.
std::string state_debug_text(const ServiceState& state);

struct ServiceInfo {
  std::string name;
  ServiceState state;
  std::optional<std::filesystem::path> program;
  std::optional<std::filesystem::path> config;
  bool user_install = false;
};

// Machine-wide paths, each under KORVEL_SYSTEM_ROOT when it is set (tests never touch the real
// system).
std::filesystem::path system_path(std::string_view absolute);

// Where the definition of the service of that name is kept (the user's or the machine's), as
// messages name it: its unit file on Linux, its key in the machine's registry on Windows (which
// keeps the machine's services alone, whatever `user` says).
RegistrationPlace service_definition_place(const std::string& name, bool user);
// Whether a definition of the service of that name is registered (the user's or the machine's),
// usable or not.
bool service_is_registered(const std::string& name, bool user);
// Removes that definition and nothing more: a service that runs is left running, and one not
// registered is nothing to remove.
Status<> remove_service_definition(const std::string& name, bool user);

// Why the definition of that name is there but not used ("the korveld unit was not used: …
// belongs to another user …"); none when it is usable or not there at all.
Status<> check_service_definition(const std::string& name);

// A process of the node's program started to hold a terminal (the word "pty-hold" among the words
// it was started with): it keeps the user's session through a stop, a restart and a reinstall,
// and is never one of the node's daemons. One whose words cannot be read is taken for a daemon.
bool is_terminal_holder(const ProcessEntry& process);

// This account's processes that run `program` as the node's daemon (the program file compared as
// the system compares paths), its terminal holders left out; each as the list found it.
std::vector<ProcessEntry> node_daemon_processes(const std::filesystem::path& program);

// What this release writes into a service's definition that its caller gives (the description),
// and what earlier releases gave there instead. With the values the registration itself names
// (its program and words, whose service it is) they make every definition this program has
// written: the fields of the release.
struct DefinitionRelease {
  std::string description;
  std::vector<std::string> earlier_descriptions;
};

// The node daemon's service as this release describes it (the description systemd and Windows
// show), and as earlier releases did.
inline constexpr std::string_view kNodeServiceDescription =
    "Korvel daemon - manages coding-agent sessions remotely";
DefinitionRelease node_service_release();

// How a registered definition stands against this release's.
struct DefinitionReview {
  enum class Standing {
    none,       // nothing registered, or a registration this account does not take
    current,    // as this release writes it
    earlier,    // as an earlier release wrote it: this release's to rewrite
    users_own,  // holding what no release of this program wrote: the user's, kept as it is
  };
  Standing standing = Standing::none;
  // Where it is kept, as messages name it, and whether it is the user's registration rather
  // than the machine's.
  std::string place;
  bool user = false;
  // What this release writes otherwise, each as it then reads ("KillMode=process").
  std::vector<std::string> changes;
  // The user's own: the first thing in it that no release wrote (`the line "Nice=5"`).
  std::string beyond;
  // Rewritten in place, and how the service manager was told of it, where one had to be
  // ("systemctl --user daemon-reload").
  bool rewritten = false;
  std::string reloaded;
};

// "Updated the {name} service's definition at {place} to v{version}'s: {change}; {change},
// then ran {reload}." for a rewritten definition.
std::string definition_update_line(const std::string& name, const DefinitionReview& review,
                                   std::string_view version);

class ServiceBackend {
 public:
  virtual ~ServiceBackend() = default;
  // The service by name: the system unit first, then the user unit. Never fails: a service that
  // cannot be read is Missing, one of an unknown state Other.
  virtual ServiceInfo query(const std::string& name) = 0;
  // Registers the definition and enables it to start at boot (the machine's) or log-in (the
  // user's).
  virtual Status<> register_service(const std::string& name, const ServiceDefinition& service) = 0;
  // Start and stop do not wait for the new state; starting a running service and stopping a
  // stopped one succeed.
  virtual Status<> start(const std::string& name) = 0;
  virtual Status<> stop(const std::string& name) = 0;
  // Keeps the definition but stops it from starting at boot.
  virtual Status<> disable(const std::string& name) = 0;
  // Stops it and deletes its definition.
  virtual Status<> remove(const std::string& name) = 0;
  // The service's process this backend started itself (the supervised backend's), handed to the
  // caller, who owns its end from then on (its reap once it ends); none where the backend started
  // none, or it was handed over already.
  virtual std::optional<local_boundary::ChildProcess> take_started(const std::string&) {
    return std::nullopt;
  }
  // The definition registered under `name` against this release's, which keeps the program, its
  // words and whose service it is as the registration names them (the machine's first, then the
  // user's, as `query` finds them). With `rewrite`, one an earlier release wrote is rewritten in
  // place where it differs and the service manager told, before this returns, so that a stop
  // after it takes the new definition; the user's own is kept as it is. A service not
  // registered, or one this account does not take, stands as none.
  virtual Result<DefinitionReview> review_definition(const std::string& name,
                                                     const DefinitionRelease& release,
                                                     bool rewrite) {
    (void)name, (void)release, (void)rewrite;
    return DefinitionReview{};
  }
  // The system's service manager this backend speaks to ("systemd", or "supervised" where this
  // program runs the service itself), for messages.
  virtual std::string kind() const = 0;
};

// The system's service manager where it runs, else this program's own supervision of the
// service. Once `stop` is ready (a command's end), a call to the manager still going is ended
// and the step fails; the default never stops one.
std::unique_ptr<ServiceBackend> make_service_backend(files::StopToken stop = {});

}  // namespace korvel::platform
