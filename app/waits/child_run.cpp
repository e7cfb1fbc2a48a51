#include "app/waits/child_run.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <memory>

#include "app/waits/off_worker.h"
#include "core/files/os_error.h"

namespace korvel::app {

Result<platform::ChildResult> run_program_in_scope(WaitScope& scope, const std::string& program,
                                                   const std::vector<std::string>& arguments,
                                                   platform::RunOptions options) {
  const auto closing = [&scope] {
    return Error{scope.end_text().value_or(std::string(kApplicationClosingText))};
  };
  // Shared with the scope's callback, which may still be under way once the watch is dropped.
  auto stop = std::make_shared<files::UniqueFd>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop->valid()) return Error{"running " + program, "no descriptor for its stop was had"};
  WaitScope::Watch watch = scope.on_end([stop] {
    const std::uint64_t one = 1;
    (void)!::write(stop->get(), &one, sizeof one);
  });
  if (scope.ended()) return closing();
  options.stop_fd = stop->get();
  auto ran = off_worker([&] { return platform::run_program(program, arguments, options); });
  if (ran && ran->stopped) return closing();
  return ran;
}

}  // namespace korvel::app
