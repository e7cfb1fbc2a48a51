#pragma once

// The node program as a child of the application, started as the local boundary starts a child:
// /dev/null for its standard streams, in its folder, with the application's environment less the
// product's own variables; tied to the application's end; asked without
// waiting whether it has ended, and ended by force.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/files/process_id.h"
#include "core/result/result.h"

namespace korvel::app {

struct NodeCommand {
  std::filesystem::path program;
  std::vector<std::string> arguments;
  std::filesystem::path folder;
};

// "korveld --config DIR/config/config.toml" in DIR.
NodeCommand local_node_command(const std::filesystem::path& dir);

// A started node process, ended with the application: killed by the system however the
// application ends (a SIGKILL included), so that no node of a killed application lives on holding
// its folder and port. It is started, and waited for, by a keeper thread of its own that lives
// exactly as long as it runs (PR_SET_PDEATHSIG follows the starting thread, not the process), and
// ended (killed and reaped) when its handle goes.
class NodeProcess {
 public:
  static Result<NodeProcess> start(const NodeCommand& command);
  NodeProcess(NodeProcess&&) noexcept;
  NodeProcess& operator=(NodeProcess&&) noexcept;
  ~NodeProcess();

  // Its number, for words and logs.
  files::ProcessId pid() const;
  // None while it runs; else how it ended ("exit code: 1", "signal: 9") or the query's error.
  std::optional<std::string> poll_end();
  // Forced termination, then the wait for its end (bounded at 10 s).
  Status<> kill_and_wait();

  // The thread that starts a node ending with the application and waits for its end.
  class Keeper;

 private:
  explicit NodeProcess(std::unique_ptr<Keeper> keeper);
  std::unique_ptr<Keeper> keeper_;
};

}  // namespace korvel::app
