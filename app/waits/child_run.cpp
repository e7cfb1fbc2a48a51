/*
 * Ties blocking platform calls to a wait scope. Each function makes a ScopeStop for the scope,
 * hands its token to the platform call, moves that call off the worker and turns an end of the
 * scope into the scope's closing error. The two program runs share one template, while the service
 * functions make their backend with the token and look at the scope again afterwards.
 */
#include "app/waits/child_run.h"

#include "app/waits/off_worker.h"
#include "app/waits/scope_stop.h"

namespace korvel::app {

namespace {

// The application's closing text stands in when the scope has no end text of its own, as can
// happen where `ending()` is already true but the end has not reached this scope.
Error closing(const WaitScope& scope) {
  return Error{scope.end_text().value_or(std::string(kApplicationClosingText))};
}

// The two overloads let run_in_scope read `stopped` from either result type, so a new kind of run
// needs an overload here.
const platform::ChildResult& end_of(const platform::ChildResult& ended) {
  return ended;
}

const platform::ChildResult& end_of(const platform::ElevatedEnd& ended) {
  return ended.run;
}

// `run(options, may_start)` off the worker, stopped at the scope's end; `name` names what runs.
template <class Run>
auto run_in_scope(WaitScope& scope, std::string_view name, platform::RunOptions& options,
                  const Run& run) -> decltype(run(options, std::function<bool()>())) {
  // Declared before the run so that it outlives it: the token in `options` and in the backends
  // comes from this object.
  const ScopeStop stop(scope);
  if (!stop.token().can_stop())
    return Error{"running " + std::string(name), "no descriptor for its stop was had"};
  if (scope.ended()) return closing(scope);
  options.stop = stop.token();
  // Once the end of the application (or of any scope this one is in) has begun, nothing starts,
  // though the end may not have reached this scope yet.
  const std::function<bool()> may_start = [&scope] { return !scope.ending(); };
  auto ran = off_worker([&] { return run(options, may_start); });
  // Only a run that was stopped becomes the closing error; one that finished by itself keeps its
  // result even if the scope has ended since.
  if (ran && end_of(*ran).stopped) return closing(scope);
  return ran;
}

}  // namespace

Result<platform::ChildResult> run_program_in_scope(WaitScope& scope,
                                                   const platform::local_boundary::Program& program,
                                                   const std::vector<std::string>& arguments,
                                                   platform::RunOptions options) {
  return run_in_scope(scope, program.name(), options,
                      [&](const platform::RunOptions& chosen, const std::function<bool()>& may) {
                        return platform::run_program(program, arguments, chosen, may);
                      });
}

Result<platform::ElevatedEnd> run_elevated_in_scope(WaitScope& scope,
                                                    const std::filesystem::path& program,
                                                    const std::vector<std::string>& arguments,
                                                    platform::RunOptions options) {
  return run_in_scope(scope, platform::elevation_asker(), options,
                      [&](const platform::RunOptions& chosen, const std::function<bool()>& may) {
                        return platform::run_elevated(program, arguments, chosen, may);
                      });
}

Result<std::vector<platform::ServiceState>> query_services_in_scope(
    WaitScope& scope, const std::vector<std::string>& names) {
  const ScopeStop stop(scope);
  if (!stop.token().can_stop())
    return Error{"asking for services", "no descriptor for its stop was had"};
  if (scope.ending()) return closing(scope);
  // The backend is made, used and dropped inside the call, so its queries hold no worker.
  auto states = off_worker([&]() -> Result<std::vector<platform::ServiceState>> {
    auto services = platform::make_service_backend(stop.token());
    std::vector<platform::ServiceState> found;
    for (const auto& name : names) found.push_back(services->query(name).state);
    return found;
  });
  // A systemctl run the scope's end cut short tells nothing of its service.
  if (scope.ended()) return closing(scope);
  return states;
}

Status<> with_services_in_scope(WaitScope& scope,
                                const std::function<Status<>(platform::ServiceBackend&)>& work) {
  const ScopeStop stop(scope);
  if (!stop.token().can_stop())
    return Error{"changing a service", "no descriptor for its stop was had"};
  if (scope.ending()) return closing(scope);
  auto done = off_worker([&]() -> Status<> {
    auto services = platform::make_service_backend(stop.token());
    return work(*services);
  });
  // Answers the closing error even when `work` succeeded, so this error does not tell that no
  // service was changed.
  if (scope.ended()) return closing(scope);
  return done;
}

}  // namespace korvel::app
