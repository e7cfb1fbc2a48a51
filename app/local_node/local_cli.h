#pragma once

// The command-line program beside the application ("korvel"), run for the local node's set-up
// and hand-over; its failures reach the user as the last line of its error output.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result/result.h"

namespace korvel::app {

class AppLog;
class WaitScope;

// The program beside this application's executable when it is a non-empty regular file.
std::optional<std::filesystem::path> locate_local_cli();

// The last line of `err` that is not blank, trimmed; "no error output" when there is none.
std::string last_error_line(std::string_view err);

inline constexpr std::chrono::seconds kLocalCliLimit{120};

// Runs the program as a wait of `scope` (its process group ended when it has not ended within
// `limit`, or at once when the scope ends, the run then answering the scope's text) and gives
// its standard output; any other error is "{what} failed: ...".
Result<std::string> run_local_cli(WaitScope& scope, const std::filesystem::path& cli,
                                  const std::vector<std::string>& arguments,
                                  const std::string& what, AppLog& log,
                                  std::chrono::seconds limit = kLocalCliLimit);

// Nothing answers on 127.0.0.1 at the port and a listener can be bound there.
bool local_port_is_free(std::uint16_t port);

// Chooses the port (the configured one, else 9178 with 9179, else the first free pair of
// 9180-9500) and runs "korvel local-node setup" as a wait of `scope`.
Status<> set_up_local_node(WaitScope& scope, const std::filesystem::path& cli,
                           const std::filesystem::path& dir,
                           const std::optional<std::filesystem::path>& pairing_file, AppLog& log);

}  // namespace korvel::app
