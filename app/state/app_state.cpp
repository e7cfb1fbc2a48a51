#include "app/state/app_state.h"

#include <utility>

#include "app/log/app_log.h"

namespace korvel::app {

void TerminalEchoProbe::set_enabled(bool enabled) {
  enabled_.store(enabled);
  if (!enabled) {
    std::lock_guard lock(mutex_);
    pending_.clear();
  }
}

void TerminalEchoProbe::start(const std::string& session_id) {
  if (!enabled_.load()) return;
  std::lock_guard lock(mutex_);
  pending_.try_emplace(session_id, std::chrono::steady_clock::now());
}

std::optional<double> TerminalEchoProbe::take(const std::string& session_id) {
  if (!enabled_.load()) return std::nullopt;
  std::lock_guard lock(mutex_);
  auto it = pending_.find(session_id);
  if (it == pending_.end()) return std::nullopt;
  const auto elapsed = std::chrono::steady_clock::now() - it->second;
  pending_.erase(it);
  return std::chrono::duration<double, std::milli>(elapsed).count();
}

namespace {

std::vector<ConnectionProfile> read_profiles(const StorePaths& paths, AppLog* log) {
  bool fell_back = false;
  const auto file = paths.profiles_file(&fell_back);
  if (fell_back && log) {
    log->log(LogLevel::warn, "korvel_app_lib::profiles",
             "no per-user project folder found and no shell configuration folder set; "
             "profiles may not persist");
  }
  return load_connection_profiles(file, log);
}

}  // namespace

// The profiles are read from `paths` before it moves into paths_ (declared after them).
AppState::AppState(StorePaths paths, AppLog* log)
    : profiles(read_profiles(paths, log)), log_(log), paths_(std::move(paths)) {}

Result<std::shared_ptr<NodeConnection>> AppState::connection() const {
  std::shared_lock lock(connection_lock_);
  if (!connection_) return Error{"not connected to daemon"};
  return connection_;
}

Status<> AppState::send_message(std::string message_json) const {
  return send_message(std::move(message_json), TaskClock::now() + conn::kSendLimit);
}

Status<> AppState::send_message(std::string message_json, TaskClock::time_point deadline) const {
  auto connection = this->connection();
  if (!connection) return std::move(connection.error());
  if (!(*connection)->send) return Error{"not connected to daemon"};
  // The record stays shared while the request is queued: a disconnect meanwhile only closes
  // its lanes.
  return (*connection)->send(std::move(message_json), deadline);
}

void AppState::set_connection(std::shared_ptr<NodeConnection> connection) {
  std::unique_lock lock(connection_lock_);
  connection_ = std::move(connection);
}

void AppState::disconnect() {
  std::shared_ptr<NodeConnection> taken;
  {
    std::unique_lock lock(connection_lock_);
    taken.swap(connection_);
  }
  if (taken) taken->abort_tasks();
  taken.reset();
  pending_replies.connection_lost();
}

bool AppState::has_connection() const {
  std::shared_lock lock(connection_lock_);
  return connection_ != nullptr;
}

bool AppState::install_connection(std::shared_ptr<NodeConnection> connection,
                                  std::optional<std::string>* closed_during_setup) {
  std::shared_ptr<NodeConnection> replaced;
  {
    std::unique_lock lock(connection_lock_);
    if (connect_generation.load() == connection->generation) {
      replaced = std::exchange(connection_, std::move(connection));
    } else {
      connection->abort_tasks();
      std::lock_guard notice(setup_close_lock_);
      if (setup_close_ && setup_close_->first == connection->generation) {
        *closed_during_setup = std::move(setup_close_->second);
        setup_close_.reset();
      }
      return false;
    }
  }
  if (replaced) replaced->abort_tasks();
  return true;
}

std::shared_ptr<NodeConnection> AppState::end_connection(std::uint64_t generation,
                                                         const std::string& reason) {
  std::unique_lock lock(connection_lock_);
  if (connection_ && connection_->generation == generation) {
    return std::exchange(connection_, nullptr);
  }
  std::uint64_t expected = generation;
  if (connect_generation.compare_exchange_strong(expected, generation + 1)) {
    std::lock_guard notice(setup_close_lock_);
    setup_close_ = std::make_pair(generation, reason);
  }
  return nullptr;
}

void AppState::update_cluster_token(std::uint64_t generation, const std::string& token) {
  std::unique_lock lock(connection_lock_);
  if (!connection_ || connection_->generation != generation || token.empty()) return;
  if (connection_->cluster_token == token) return;
  if (connection_->cluster_token && connection_->token == *connection_->cluster_token) {
    connection_->token = token;
  }
  connection_->cluster_token = token;
}

StorePaths AppState::paths() const {
  std::lock_guard lock(paths_lock_);
  return paths_;
}

void AppState::record_config_folder(const std::filesystem::path& folder) {
  std::lock_guard lock(paths_lock_);
  if (!paths_.recorded_config_folder) paths_.recorded_config_folder = folder;
}

}  // namespace korvel::app
