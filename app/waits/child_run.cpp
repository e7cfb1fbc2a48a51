#include "app/waits/child_run.h"

#include "app/waits/off_worker.h"
#include "app/waits/scope_stop.h"

namespace korvel::app {

Result<platform::ChildResult> run_program_in_scope(WaitScope& scope, const std::string& program,
                                                   const std::vector<std::string>& arguments,
                                                   platform::RunOptions options) {
  const auto closing = [&scope] {
    return Error{scope.end_text().value_or(std::string(kApplicationClosingText))};
  };
  const ScopeStop stop(scope);
  if (stop.fd() < 0) return Error{"running " + program, "no descriptor for its stop was had"};
  if (scope.ended()) return closing();
  options.stop_fd = stop.fd();
  // Once the end of the application (or of any scope this one is in) has begun, nothing starts,
  // though the end may not have reached this scope yet.
  const auto may_start = [&scope] { return !scope.ending(); };
  auto ran =
      off_worker([&] { return platform::run_program(program, arguments, options, may_start); });
  if (ran && ran->stopped) return closing();
  return ran;
}

}  // namespace korvel::app
