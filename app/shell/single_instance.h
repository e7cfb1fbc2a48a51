#pragma once

// One running instance per display of a user's sessions: the first start listens on a channel
// in the runtime folder named for its display; a later start on that display hands its arguments
// and working folder over and exits.

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/files/folder.h"
#include "core/files/os_error.h"
#include "platform/local_boundary/hand_over.h"

namespace korvel::app {

class SingleInstance {
 public:
  using OnSecondStart = std::function<void(std::vector<std::string> args, std::string cwd)>;

  // The socket path ("korvel-app.{display}.sock", "korvel-app.sock" with no display), none
  // without a runtime folder.
  static std::optional<std::filesystem::path> socket_path();
  // The desktop session this start runs in, as platform::desktop_session_key names it (the
  // display: WAYLAND_DISPLAY, else DISPLAY, its characters other than letters, digits and ".-:_"
  // shown as "_"); none outside a session.
  static std::optional<std::string> display();

  enum class HandOver {
    taken,      // a running instance took the arguments: this process exits 0
    nobody,     // no instance listens: this process becomes the running one
    no_answer,  // one listens but did not confirm within the wait: it is left alone
    refused,    // what listens is not this account's own instance: nothing was sent to it
  };
  struct HandOverOutcome {
    HandOver kind;
    std::string refusal;  // why, when refused
  };
  // Sends nothing until the listener and its folder are found to be this account's own.
  static HandOverOutcome hand_over(const std::filesystem::path& socket,
                                   const std::vector<std::string>& args);

  // Listens for later starts; `on_second_start` runs on the listener's thread. A socket file that
  // still accepts connections belongs to a running instance and is never taken over; only one
  // that refuses them (its instance is gone) is replaced.
  SingleInstance(std::filesystem::path socket, OnSecondStart on_second_start);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  bool listening() const { return listener_.valid(); }

 private:
  void serve();
  // The socket as it was made, so that the one removed at the end is this instance's own, found in
  // the runtime folder checked when it was made.
  void remember_socket();
  void remove_socket() const;

  std::filesystem::path socket_;
  std::optional<files::Folder> runtime_folder_;
  std::optional<files::Name> socket_name_;
  files::FileIdentity socket_identity_;
  OnSecondStart on_second_start_;
  platform::local_boundary::InstanceListener listener_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace korvel::app
