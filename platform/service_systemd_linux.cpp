// The systemd backend: `systemctl` (found on PATH) for state and control, the unit file for the
// command line.

#include <fmt/format.h>

#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/result/result_try.h"
#include "platform/child_process.h"
#include "platform/detail/systemd_unit.h"
#include "platform/detail/unit_files.h"
#include "platform/service.h"

namespace korvel::platform {

namespace {

constexpr auto kSystemctlDeadline = std::chrono::seconds(90);
constexpr const char* kStoppedText = "the program is ending";

std::string trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return std::string(text);
}

std::string reason(const ChildResult& result) {
  std::string text = trimmed(result.err);
  if (text.empty()) text = trimmed(result.out);
  if (text.empty()) text = result.timed_out ? "no answer in time" : result.status_text();
  return text;
}

Status<> systemctl(bool user, std::vector<std::string> words, files::StopToken stop) {
  if (user) words.insert(words.begin(), "--user");
  KORVEL_ASSIGN_OR_RETURN(auto result,
                          run_program(local_boundary::Program::on_path("systemctl"), words,
                                      RunOptions{.deadline = kSystemctlDeadline, .stop = stop}));
  if (result.stopped) return Error{kStoppedText};
  if (!result.success()) {
    std::string joined;
    for (const auto& word : words) joined += (joined.empty() ? "" : " ") + word;
    return Error{fmt::format("systemctl {} failed: {}", joined, reason(result))};
  }
  return Unit{};
}

}  // namespace

// systemctl show's "ActiveState=" and "LoadState=" lines as a service state.
ServiceState parse_systemctl_show(std::string_view output) {
  auto load = unit_setting(output, "LoadState");
  if (load && *load == "not-found") return ServiceState::missing();
  auto active = unit_setting(output, "ActiveState");
  if (!active || active->empty()) return ServiceState::other_state("unknown");
  if (*active == "active") return ServiceState::running();
  if (*active == "inactive" || *active == "failed") return ServiceState::stopped();
  return ServiceState::other_state(*active);
}

namespace {

class SystemdBackend final : public ServiceBackend {
 public:
  explicit SystemdBackend(files::StopToken stop) : stop_(stop) {}

  ServiceInfo query(const std::string& name) override {
    ServiceInfo info;
    auto unit = detail::describe_unit(name, info);
    if (!unit) return info;
    std::vector<std::string> words{"show", name + ".service", "--property=LoadState,ActiveState"};
    if (unit->user) words.insert(words.begin(), "--user");
    auto result = run_program(local_boundary::Program::on_path("systemctl"), words,
                              RunOptions{.deadline = std::chrono::seconds(30), .stop = stop_});
    if (!result || !result->success()) {
      info.state = ServiceState::other_state("unknown");
      return info;
    }
    info.state = parse_systemctl_show(result->out);
    return info;
  }

  Status<> register_service(const std::string& name, const ServiceDefinition& service) override {
    if (auto written = detail::write_unit(name, service); !written) return written;
    if (auto reloaded = systemctl(service.user, {"daemon-reload"}, stop_); !reloaded)
      return reloaded;
    return systemctl(service.user, {"enable", name + ".service"}, stop_);
  }

  // systemd keeps the units it loaded: one rewritten is reloaded before anything else is asked
  // of it, so that a stop after it ends what the new unit says.
  Result<DefinitionReview> review_definition(const std::string& name,
                                             const DefinitionRelease& release,
                                             bool rewrite) override {
    KORVEL_ASSIGN_OR_RETURN(auto found, detail::review_unit(name, release, rewrite));
    DefinitionReview review = std::move(found.review);
    if (!review.rewritten) return review;
    const bool user = review.user;
    if (auto reloaded = systemctl(user, {"daemon-reload"}, stop_); !reloaded) {
      // Put back as systemd holds it: the next command finds an earlier release's unit again,
      // and tries the rewrite and the reload anew, where a unit left rewritten would look
      // current to it while systemd stops by the earlier one.
      const auto put_back = detail::write_unit_text(name, user, found.text_before);
      return with_context(put_back ? "systemd was not told of the rewrite of " + review.place +
                                         ", which was put back as it was"
                                   : "systemd was not told of the rewrite of " + review.place +
                                         ", which could not be put back (" +
                                         put_back.error().full_text() + ")",
                          reloaded.error());
    }
    review.reloaded = user ? "systemctl --user daemon-reload" : "systemctl daemon-reload";
    return review;
  }

  Status<> start(const std::string& name) override { return control(name, "start"); }
  Status<> stop(const std::string& name) override { return control(name, "stop"); }
  Status<> disable(const std::string& name) override { return control(name, "disable"); }

  Status<> remove(const std::string& name) override {
    auto unit = detail::find_unit(name);
    if (!unit) return Unit{};
    (void)systemctl(unit->user, {"disable", "--now", name + ".service"}, stop_);
    KORVEL_TRY(
        files::remove_named_file(unit_path(name, unit->user), files::uses::kServiceUnitFolder));
    return systemctl(unit->user, {"daemon-reload"}, stop_);
  }

  std::string kind() const override { return "systemd"; }

 private:
  Status<> control(const std::string& name, const std::string& verb) {
    KORVEL_ASSIGN_OR_RETURN(const auto unit, detail::installed_unit(name));
    return systemctl(unit.user, {verb, name + ".service"}, stop_);
  }

  files::StopToken stop_;
};

}  // namespace

std::unique_ptr<ServiceBackend> make_systemd_backend(files::StopToken stop) {
  return std::make_unique<SystemdBackend>(stop);
}

}  // namespace korvel::platform
