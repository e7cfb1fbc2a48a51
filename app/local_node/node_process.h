#pragma once

// The node program as a child of the application, started as the local boundary starts a child:
// /dev/null for its standard streams, in its folder, with the application's environment less the
// product's own variables;
// asked without waiting whether it has ended, and ended by force.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result/result.h"

namespace korvel::app {

struct NodeCommand {
  std::filesystem::path program;
  std::vector<std::string> arguments;
  std::filesystem::path folder;
};

// "korveld --config DIR/config/config.toml" in DIR.
NodeCommand local_node_command(const std::filesystem::path& dir);

// A started node process; the handle never ends the process on its own.
class NodeProcess {
 public:
  static Result<NodeProcess> start(const NodeCommand& command);
  pid_t pid() const { return pid_; }
  // None while it runs; else how it ended ("exit code: 1", "signal: 9") or the query's error.
  std::optional<std::string> poll_end();
  // Forced termination, then the wait for its end (bounded at 10 s).
  Status<> kill_and_wait();

 private:
  explicit NodeProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_ = 0;
};

}  // namespace korvel::app
