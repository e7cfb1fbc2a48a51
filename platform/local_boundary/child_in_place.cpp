// A program run in this one's stead: started as any child, waited for, and this program ended as
// it ended.

#include "platform/local_boundary/child_start.h"
#include "platform/local_boundary/detail/in_place_end.h"

namespace korvel::platform::local_boundary {

StartFailure run_in_this_programs_place(const Program& program,
                                        const std::vector<std::string>& arguments,
                                        const ChildEnvironment& environment) {
  auto started = start_child({
      .program = program,
      .arguments = arguments,
      .environment = environment,
      .streams = {ChildStream::inherited(), ChildStream::inherited(), ChildStream::inherited()},
      .folder = std::nullopt,
      .group = ChildGroup::this_group,
      .end = ChildEnd::with_the_starting_thread,
  });
  if (!started) return std::move(started.error());
  detail::leave_terminal_signals_to_the_child();
  detail::end_as_the_child_ended(started->reap());
}

}  // namespace korvel::platform::local_boundary
