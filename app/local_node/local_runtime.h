#pragma once

// The node the application keeps on its own machine: started as a supervised child when the
// application starts (if it is set up and managed by the application), restarted after 1, 2, 4
// and 8 s when it exits, given up at the fifth exit within 120 s, stopped on request and when
// the application exits. One lock guards its state; a generation counter tells a watcher
// whether the process it watches is still the current one. Its runs of the command line and its
// watchers' pauses are waits of the caller's scope (a command's) or of the application's, so
// that the application's end ends them at once.
//
// Its folder is changed by one request at a time (a set-up, a start, a stop, a restart, a
// hand-over either way, the start at the application's set-up): one asked for while another
// runs waits its turn, holding no worker, for at most `kChangeTurnLimit`, and is then refused in
// words. A set-up asked for while one is under way is no second set-up: it joins that one and
// is answered its pairing code, or its failure.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/local_node/node_folder.h"
#include "app/local_node/node_process.h"
#include "app/waits/joined_run.h"
#include "app/waits/turn_line.h"
#include "app/waits/wait_scope.h"
#include "app/waits/waiting_command_scope.h"
#include "core/result/result.h"
#include "platform/local_boundary/owned_child.h"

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

// How long a change of the node folder waits for the one under way to finish: the longest that
// one can take (two runs of the command line, a set-up's and a refresh's, and the node's stop).
inline constexpr std::chrono::seconds kChangeTurnLimit{270};

// The refusal of a change whose turn did not come within `kChangeTurnLimit`.
inline constexpr std::string_view kChangeUnderWayText =
    "Another change of the local node (a set-up, a start or stop, or a hand-over) is still under "
    "way; try it again once that has finished.";

struct RestartPolicy {
  std::chrono::milliseconds watch_interval{500};
  std::chrono::seconds exit_window{120};
  std::size_t exit_limit = 5;
};

class LocalRuntime {
 public:
  // The runtime of this application's "local-node" folder, its own work ending with
  // `application`; none when there is no local data folder (logged).
  static std::unique_ptr<LocalRuntime> create(AppLog& log, WaitScope& application);
  LocalRuntime(std::filesystem::path dir, std::optional<std::filesystem::path> cli, AppLog& log,
               WaitScope& application);
  ~LocalRuntime();
  LocalRuntime(const LocalRuntime&) = delete;
  LocalRuntime& operator=(const LocalRuntime&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  const std::optional<std::filesystem::path>& cli() const { return cli_; }
  // Whether the first state asked for a start.
  bool wants_start() const { return wants_start_; }

  // Sets the node up with a fresh pairing code ("korvel local-node setup", the node stopped
  // first) and starts it; answers the code once the node answers on its port (10 s), else the
  // refusal "The local node was set up but did not stay up: ..." (it ended) or "... did not
  // answer on 127.0.0.1:{port} within 10 s.". A request while a set-up is under way is answered
  // that set-up's code or failure.
  Result<std::string> set_up_and_start(WaitingCommandScope& command);
  Status<> ensure_running(WaitingCommandScope& command);
  // Stops the node and waits (at most 10 s) for its end, off the command's worker.
  Status<> stop(WaitingCommandScope& command);
  // A stop, then a start, in one turn.
  Status<> restart(WaitingCommandScope& command);
  LocalRuntimeStatus snapshot();
  // The start at the application's set-up, in the background, when the first state asked for it.
  void start_in_background();
  // Ends the node the application started; called when the application exits.
  void stop_on_exit();
  // Hands the node over to run on its own ("korvel local-node promote"): the application's node
  // stopped, the service started (when the command line did not) and said to be so once it
  // answers on its port; on a failure of the command line the application's own node is brought
  // back. The service's node is not the application's: it is reaped should it end first, and
  // left running at the application's end.
  Status<> promote(WaitingCommandScope& command, bool network,
                   const std::optional<std::filesystem::path>& pairing_file);
  // Takes a node that runs on its own back ("korvel local-node demote"): the service's node
  // stopped first, then the application's own started.
  Status<> demote(WaitingCommandScope& command);

 private:
  Status<> ensure_running_in(WaitScope& scope);
  Status<> run_setup_in(WaitScope& scope, const std::filesystem::path& pairing_file);
  Result<std::string> set_up_and_start_in(WaitingCommandScope& command);
  // After a set-up's start: the node answers on its port within node_life's answer limit, or
  // why not in words (it ended meanwhile, or it never answered).
  Status<> await_node_up(WaitingCommandScope& command);
  // Why the node the set-up started is not up, under the lock.
  std::string not_up_text();
  Status<> promote_in(WaitingCommandScope& command, bool network,
                      const std::optional<std::filesystem::path>& pairing_file);
  Status<> demote_in(WaitingCommandScope& command);
  // Registers and starts the service in the node folder's turn, once the record read in it says
  // the service's, and waits until its node answers.
  Status<> start_service_in(WaitingCommandScope& command);
  // The turn at changing the node folder, or why none came: `kChangeUnderWayText`, or the
  // scope's text at its end.
  Result<TurnLine::Turn> take_change_turn(WaitScope& scope);
  // Stops the node this instance runs; its callers let the node folder's lock go.
  Status<> stop_node();
  // The same from a task, off its worker: the wait for the node's end blocks.
  Status<> stop_node_off_worker();
  // Holds the node folder's lock, or says in words that another instance holds it.
  Status<> hold_folder(WaitScope& scope);
  void release_folder_unless_running();
  // Whether another instance of the account (or the command line) holds the node folder's turn
  // now: it runs the node, or changes it. Looked at afresh at each call.
  bool another_instance_holds_folder();
  // Whether the desktop's node runs now, as any instance's child: the record says the desktop's,
  // and the node's program runs on its settings or something answers on its port.
  bool desktop_node_runs();
  // A stop or restart of a node that runs as another instance's child, refused in words.
  Status<> refuse_another_instances_node();
  Status<> spawn_locked();
  // Opens the folders the node's program and settings are in (see open_node_folders), before
  // its settings are read or its program runs: one another account could write is refused.
  Status<> open_folders();
  // Starts the node's program once the folders it is in are private.
  Result<NodeProcess> start_node_process();
  void mark(LocalNodeState state);
  // Whether this instance runs the node as its child now.
  bool running_child();
  void supervise(std::uint64_t generation);
  // Waits until the service's node this process started ends, and reaps it.
  void reap_when_ended(platform::local_boundary::ChildProcess& node);
  template <typename F>
  void add_worker(F&& body);
  // A watcher's pause; false once the runtime's work has ended.
  bool pause(std::chrono::milliseconds pause);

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
  // How the node's last run ended, as the watcher saw it.
  std::string last_end_;
  std::uint64_t generation_ = 0;
  // The node folder's turn, held while this instance runs the node or changes it.
  std::optional<NodeFolderLock> folder_lock_;

  // One change of the node folder at a time, and the set-up under way.
  TurnLine changes_{1};
  JoinedRun<std::string> set_up_;

  // The runtime's own work (its start at the set-up, its watchers), ended with the application
  // or with the runtime.
  WaitScope own_work_;
  std::mutex watchers_mutex_;
  bool closing_ = false;
  std::list<std::jthread> watchers_;
};

}  // namespace korvel::app
