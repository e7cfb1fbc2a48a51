#pragma once

// The unit file as both Linux backends find and write it, where units live, and the backends.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/service.h"

namespace korvel::platform {

// Where units live: /etc/systemd/system, or $XDG_CONFIG_HOME/systemd/user (~/.config/...).
std::filesystem::path unit_folder(bool user);
std::filesystem::path unit_path(const std::string& name, bool user);
// Where the supervised backend keeps its pid file and the daemon's output.
std::filesystem::path supervised_state_folder(bool user);

// Whether systemd runs this machine (its runtime folder is there).
bool systemd_is_running();

// Once `stop` is ready (a command's end), a systemctl run still going is ended and the step
// fails; the default never stops one.
std::unique_ptr<ServiceBackend> make_systemd_backend(files::StopToken stop = {});
std::unique_ptr<ServiceBackend> make_supervised_backend();

// systemctl show's "LoadState=" and "ActiveState=" lines as a state; an unknown shape is
// Other("unknown") or Other(word).
ServiceState parse_systemctl_show(std::string_view output);

// Reads a unit's ExecStart into program and the word after "--config".
void fill_from_unit(ServiceInfo& info, std::string_view unit_text);

}  // namespace korvel::platform

namespace korvel::platform::detail {

struct FoundUnit {
  bool user = false;
  std::string text;
};

// The system unit of that name, else the user unit; none when neither is there. A unit file that
// is there but refused (another account's, or in a folder another account may write) is the error
// when no other unit is found.
Result<std::optional<FoundUnit>> read_unit(const std::string& name);
// The same, a refused unit taken as none (for a query, which has no words to give).
std::optional<FoundUnit> find_unit(const std::string& name);
// The unit that start and stop use: the refusal, or "the {name} service is not installed".
Result<FoundUnit> installed_unit(const std::string& name);

// Names `info` and, when the unit is found, fills in what its file says (where it is installed,
// the program and its config); gives the unit found.
std::optional<FoundUnit> describe_unit(const std::string& name, ServiceInfo& info);

// The unit written atomically into its folder (created when missing).
Status<> write_unit(const std::string& name, const ServiceDefinition& service);
// The same with the unit's text as given (the user's unit or the machine's).
Status<> write_unit_text(const std::string& name, bool user, std::string_view text);

// The unit of that name against this release's (ServiceBackend::review_definition): one an
// earlier release wrote, with `rewrite`, written anew in place. Telling systemd is the caller's.
struct UnitReview {
  DefinitionReview review;
  std::string text_before;  // the unit as it was found
};
Result<UnitReview> review_unit(const std::string& name, const DefinitionRelease& release,
                               bool rewrite);

}  // namespace korvel::platform::detail
