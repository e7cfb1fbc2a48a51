#pragma once

// The node daemon as a service of this machine. On Linux a service is a systemd unit; where
// systemd is not running (containers, test machines) the same unit file is kept as the
// registration and a supervised-process backend runs its command line, tracking it by a pid file
// and stopping it with signals.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/files/handle.h"
#include "core/result/result.h"
#include "platform/local_boundary/owned_child.h"
#include "platform/systemd_unit.h"

namespace korvel::platform {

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

// Where units live: /etc/systemd/system, or $XDG_CONFIG_HOME/systemd/user (~/.config/...).
std::filesystem::path unit_folder(bool user);
std::filesystem::path unit_path(const std::string& name, bool user);
// Where the supervised backend keeps its pid file and the daemon's output.
std::filesystem::path supervised_state_folder(bool user);

// Whether systemd runs this machine (its runtime folder is there).
bool systemd_is_running();

// Why the unit of that name is there but not used ("the korveld unit was not used: … belongs to
// another user …"); none when it is usable or not there at all.
Status<> check_service_unit(const std::string& name);

class ServiceBackend {
 public:
  virtual ~ServiceBackend() = default;
  // The service by name: the system unit first, then the user unit. Never fails: a service that
  // cannot be read is Missing, one of an unknown state Other.
  virtual ServiceInfo query(const std::string& name) = 0;
  // Writes the unit and enables it to start at boot (system) or log-in (user).
  virtual Status<> register_service(const std::string& name, const UnitDefinition& unit) = 0;
  // Start and stop do not wait for the new state; starting a running service and stopping a
  // stopped one succeed.
  virtual Status<> start(const std::string& name) = 0;
  virtual Status<> stop(const std::string& name) = 0;
  // Keeps the unit but stops it from starting at boot.
  virtual Status<> disable(const std::string& name) = 0;
  // Stops and deletes the unit.
  virtual Status<> remove(const std::string& name) = 0;
  // The service's process this backend started itself (the supervised backend's), handed to the
  // caller, who owns its end from then on (its reap once it ends); none where the backend started
  // none, or it was handed over already.
  virtual std::optional<local_boundary::ChildProcess> take_started(const std::string&) {
    return std::nullopt;
  }
  // "systemd" or "supervised", for messages.
  virtual std::string kind() const = 0;
};

// Once `stop` is ready (a command's end), a systemctl run still going is ended and the step
// fails; the default never stops one.
std::unique_ptr<ServiceBackend> make_systemd_backend(files::StopToken stop = {});
std::unique_ptr<ServiceBackend> make_supervised_backend();
// systemd when it runs (stopping its systemctl runs at `stop`), else the supervised backend.
std::unique_ptr<ServiceBackend> make_service_backend(files::StopToken stop = {});

// systemctl show's "LoadState=" and "ActiveState=" lines as a state; an unknown shape is
// Other("unknown") or Other(word).
ServiceState parse_systemctl_show(std::string_view output);

// Reads a unit's ExecStart into program and the word after "--config".
void fill_from_unit(ServiceInfo& info, std::string_view unit_text);

}  // namespace korvel::platform
