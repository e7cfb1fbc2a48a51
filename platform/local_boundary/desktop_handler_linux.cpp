/*
 * Hands the uri to xdg-open as its sole argument, with its three standard streams null, so that
 * what it prints goes nowhere; start_child's result goes back to the caller unchanged.
 */
#include "platform/local_boundary/desktop_handler.h"

namespace korvel::platform::local_boundary {

Result<ChildProcess, StartFailure> start_desktop_handler(const std::string& uri) {
  return start_child({
      .program = Program::on_path("xdg-open"),
      .arguments = {uri},
      .environment = {.search_path = PathEntries::of_checked_folders},
      .streams = {ChildStream::null(), ChildStream::null(), ChildStream::null()},
      .folder = std::nullopt,
      .group = ChildGroup::own_session,
      .end = ChildEnd::on_its_own,
  });
}

}  // namespace korvel::platform::local_boundary
