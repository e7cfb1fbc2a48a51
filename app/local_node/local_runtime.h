#pragma once

// The node the application keeps on its own machine: started as a supervised child when the
// application starts (if it is set up and managed by the application), restarted after 1, 2, 4
// and 8 s when it exits, given up at the fifth exit within 120 s, stopped on request and when
// the application exits. One lock guards its state; a generation counter tells a watcher
// whether the process it watches is still the current one.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "app/local_node/node_process.h"
#include "core/result/result.h"

namespace korvel::app {

class AppLog;

enum class LocalNodeState { unavailable, not_set_up, stopped, starting, running, failed, promoted };
std::string_view local_node_state_text(LocalNodeState state);

struct LocalRuntimeStatus {
  LocalNodeState state = LocalNodeState::unavailable;
  std::uint32_t pid = 0;
  std::string error;
  std::optional<std::string> dir;
  std::optional<std::uint16_t> port;

  std::string to_json() const;
};

struct RestartPolicy {
  std::chrono::milliseconds watch_interval{500};
  std::chrono::seconds exit_window{120};
  std::size_t exit_limit = 5;
};

class LocalRuntime {
 public:
  // The runtime of this application's "local-node" folder; none when there is no local data
  // folder (logged).
  static std::unique_ptr<LocalRuntime> create(AppLog& log);
  LocalRuntime(std::filesystem::path dir, std::optional<std::filesystem::path> cli, AppLog& log);
  ~LocalRuntime();
  LocalRuntime(const LocalRuntime&) = delete;
  LocalRuntime& operator=(const LocalRuntime&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  const std::optional<std::filesystem::path>& cli() const { return cli_; }
  // Whether the first state asked for a start.
  bool wants_start() const { return wants_start_; }

  Status<> ensure_running();
  // Stops the node and runs "korvel local-node setup"; does not start it.
  Status<> run_setup(const std::optional<std::filesystem::path>& pairing_file);
  Status<> stop();
  LocalRuntimeStatus snapshot();
  // The start at the application's set-up, in the background, when the first state asked for it.
  void start_in_background();
  // Ends the node the application started; called when the application exits.
  void stop_on_exit();
  // Hands the node over to run on its own ("korvel local-node promote"); on a failure the
  // application's own node is brought back.
  Status<> promote(bool network, const std::optional<std::filesystem::path>& pairing_file);
  // Takes a node that runs on its own back ("korvel local-node demote") and starts it.
  Status<> demote();

 private:
  Status<> spawn_locked();
  void mark(LocalNodeState state);
  void supervise(std::stop_token stop, std::uint64_t generation);
  template <typename F>
  void add_worker(F&& body);
  bool sleep_for(std::stop_token stop, std::chrono::milliseconds pause);

  const std::filesystem::path dir_;
  const std::optional<std::filesystem::path> cli_;
  AppLog& log_;
  RestartPolicy policy_;
  bool wants_start_ = false;

  std::mutex mutex_;
  std::optional<NodeProcess> child_;
  std::deque<std::chrono::steady_clock::time_point> recent_exits_;
  LocalNodeState status_ = LocalNodeState::unavailable;
  std::uint32_t pid_ = 0;
  std::string error_;
  std::uint64_t generation_ = 0;

  std::mutex sleep_mutex_;
  std::condition_variable_any sleep_wake_;
  std::mutex watchers_mutex_;
  bool closing_ = false;
  std::list<std::jthread> watchers_;
};

}  // namespace korvel::app
