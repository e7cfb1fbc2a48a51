#pragma once

// The desktop application's shared state: one per process, built before the shell, shared by
// every command, hook and connection task. It owns the current node connection, the saved
// profiles, the table of replies that commands wait for, and the small tables
// the event loop fills for commands to read.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/paths/folders.h"
#include "app/state/artifact_stream_slot.h"
#include "app/state/background_profiles.h"
#include "app/state/member_cert.h"
#include "app/state/pending_replies.h"
#include "app/state/pending_slot.h"
#include "app/state/saved_profiles.h"
#include "app/state/session_cache.h"
#include "app/state/task_wait.h"
#include "app/stores/profiles.h"
#include "core/result.h"
#include "protocol/app_files.h"
#include "protocol/json/value.h"

namespace korvel::app {

class AppLog;
class LocalRuntime;

namespace conn {
class ConnectionRuntime;
class NodeClient;
}  // namespace conn

// The current node connection as the connect operation installed it: what the node reported,
// the writer's handle and how to stop the connection's three tasks.
struct NodeConnection {
  std::string address;
  std::string token;  // the token the front end gave (not the credential the race used)
  std::optional<std::string> identity;
  std::optional<std::string> cluster_token;
  std::optional<std::string> profile_name;
  std::optional<std::string> daemon_version;
  std::optional<std::string> platform;
  std::optional<std::string> connection_id;
  std::string route;  // "plain", "tls" or "tunnel"
  std::uint64_t generation = 0;
  std::shared_ptr<conn::NodeClient> client;
  std::function<void()> abort_reader;
  std::function<void()> abort_keep_alive;
  std::function<void()> abort_writer;
  // Queues one request's JSON text on the normal lane, waiting for room until the deadline.
  std::function<Status<>(std::string message_json, TaskClock::time_point deadline)> send;

  void abort_tasks() const {
    for (const auto* abort : {&abort_reader, &abort_keep_alive, &abort_writer}) {
      if (*abort) (*abort)();
    }
  }
};

// Measures how long a terminal takes to echo input: the instant of the first input to a session
// until its next output.
class TerminalEchoProbe {
 public:
  void set_enabled(bool enabled);
  bool enabled() const { return enabled_.load(); }
  void start(const std::string& session_id);
  // Milliseconds since the pending input of the session; none when there was none.
  std::optional<double> take(const std::string& session_id);

 private:
  std::atomic<bool> enabled_{false};
  std::mutex mutex_;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> pending_;
};

class AppState {
 public:
  // Reads the saved profiles at the path `paths` gives (before the set-up hook: the environment
  // override or the product's configuration folder).
  AppState(StorePaths paths, AppLog* log);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  AppLog* log() const { return log_; }

  // The current connection; "not connected to daemon" without one.
  Result<std::shared_ptr<NodeConnection>> connection() const;
  // Hands one request (its JSON text) to the current connection's writer; a full lane is
  // waited for until the deadline, or for the ordinary send limit (60 s) without one.
  Status<> send_message(std::string message_json) const;
  Status<> send_message(std::string message_json, TaskClock::time_point deadline) const;
  // Takes the connection out, aborts its tasks and fails the replies waiting that need it.
  void disconnect();
  void set_connection(std::shared_ptr<NodeConnection> connection);
  bool has_connection() const;

  // Puts the connection of attempt `generation` into the slot while no newer attempt (or
  // disconnect) has begun, aborting the tasks of the one it replaces. Otherwise leaves the slot
  // alone and answers false, with the reason its socket closed during set-up when the reader
  // left one for this generation.
  bool install_connection(std::shared_ptr<NodeConnection> connection,
                          std::optional<std::string>* closed_during_setup);
  // The end of a connection's socket, as its reader reports it: the record when it was the
  // current one (taken out of the slot), else null, leaving `reason` for a connect command that
  // is still setting this generation up.
  std::shared_ptr<NodeConnection> end_connection(std::uint64_t generation,
                                                 const std::string& reason);
  // The node reported a cluster token on connection `generation`.
  void update_cluster_token(std::uint64_t generation, const std::string& token);
  // Store paths; the set-up hook records the shell's configuration folder once.
  StorePaths paths() const;
  void record_config_folder(const std::filesystem::path& folder);

  // The saved connection profiles.
  SavedProfiles profiles;
  // The current node's sessions and the ones this application is attached to.
  SessionCache sessions;

  // Members shared with the commands. Each lock guards the member below it.

  mutable std::shared_mutex active_profile_lock;
  std::optional<std::string> active_profile_name;

  // The replies commands wait for, by request id or reply tag.
  PendingReplies pending_replies;
  // Connections to the nodes of other saved profiles, and their refused tokens.
  BackgroundProfiles background;

  // Ids (lower-case hyphenated) of the node's requests that wait for the front end's answer.
  std::mutex app_perf_requests_lock;
  std::set<std::string> app_perf_requests;
  std::mutex frontend_diagnostics_requests_lock;
  std::set<std::string> frontend_diagnostics_requests;
  // Answers to the node's diagnostics requests being made or waiting for room in the writer.
  std::atomic<std::size_t> diagnostics_answers_in_flight{0};

  std::mutex picked_device_files_lock;
  std::set<std::string> picked_device_files;
  TerminalEchoProbe terminal_echo_probe;

  // Detached windows open in this run, by label; the torn-out workspace windows remembered
  // across runs and where they are saved.
  std::mutex detached_windows_lock;
  std::unordered_map<std::string, proto::DetachedWindowContext> detached_windows;
  std::mutex torn_out_entries_lock;
  std::vector<proto::TornOutEntry> torn_out_entries;
  std::mutex torn_out_path_lock;
  std::optional<std::filesystem::path> torn_out_path;
  std::mutex torn_out_save_lock;
  std::atomic<bool> torn_out_restored{false};
  std::atomic<std::uint64_t> last_message_ms{0};
  std::atomic<bool> connection_stale{false};
  std::atomic<std::uint64_t> connect_generation{0};
  std::atomic<std::int64_t> last_pong_ms{0};
  std::atomic<std::uint64_t> connected_at_ms{0};
  mutable std::shared_mutex current_connection_id_lock;
  std::optional<std::string> current_connection_id;

  // Where connections run; set once at start.
  std::shared_ptr<conn::ConnectionRuntime> runtime;

  // The node this application runs on its own machine; set once by the set-up hook, before any
  // command runs, and absent when there is no local data folder.
  std::shared_ptr<LocalRuntime> local_runtime;

  // The client artifact a node streams to this application, while one is awaited.
  ArtifactStreamSlot artifact_stream;

  // Team member certificates by licence, for the life of the process.
  MemberCertCache member_certs;

  // The pending GitHub App set-up, whose local listener waits for GitHub's redirect.
  PendingSlot github_app_setup;
  // Held while a save into the Downloads folder picks its free name and moves its file there.
  std::mutex downloads_dir_lock;

  // One lock for every read-modify-write of a local store file.
  std::mutex cloud_account_lock;
  std::mutex project_ui_state_lock;

 private:
  AppLog* log_;
  mutable std::mutex paths_lock_;
  StorePaths paths_;
  mutable std::shared_mutex connection_lock_;
  std::shared_ptr<NodeConnection> connection_;
  // Taken only while connection_lock_ is held (in that order).
  std::mutex setup_close_lock_;
  std::optional<std::pair<std::uint64_t, std::string>> setup_close_;
};

}  // namespace korvel::app
