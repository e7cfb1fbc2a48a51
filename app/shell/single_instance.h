#pragma once

// One running instance per user session: the first start listens on a Unix socket in
// XDG_RUNTIME_DIR; a later start hands its arguments and working folder over and exits.

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "util/files/os_error.h"

namespace korvel::app {

class SingleInstance {
 public:
  using OnSecondStart = std::function<void(std::vector<std::string> args, std::string cwd)>;

  // The socket path, none without XDG_RUNTIME_DIR.
  static std::optional<std::filesystem::path> socket_path();

  // True when a running instance took the arguments (this process should exit 0).
  static bool hand_over(const std::filesystem::path& socket, const std::vector<std::string>& args);

  // Listens for later starts; `on_second_start` runs on the listener's thread.
  SingleInstance(std::filesystem::path socket, OnSecondStart on_second_start);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  bool listening() const { return listener_.valid(); }

 private:
  void serve();

  std::filesystem::path socket_;
  OnSecondStart on_second_start_;
  files::UniqueFd listener_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace korvel::app
