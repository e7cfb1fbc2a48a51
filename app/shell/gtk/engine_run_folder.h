#pragma once

// The web engine keeps its sockets (its bus proxies, "webkitgtk/bus-proxy-*") and its sandbox
// folders in the runtime folder, and removes its sockets only in its own orderly end: an end it
// never reaches (a signal while a stopped display holds the window) left them there. So the
// engine is given a runtime folder of this run's own, "korvel-engine.{pid}" beneath the
// checked runtime folder (0700, held by the folder's lock while the run lives), and everything it
// makes there goes with that folder at each of the run's ends. The Wayland display the toolkit
// and the engine's sandbox reach by its name in the runtime folder is a link there to the
// compositor's socket; the buses are already named by their addresses. A window's start removes
// the folders of runs that are gone: one whose lock nobody holds and whose process no longer
// runs, of this account alone (one another account made, or a link, is left as it is).

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result/result.h"

namespace korvel::app::engine {

class EngineRunFolder {
 public:
  // Makes this run's folder beneath `runtime` (the checked runtime folder, or the cache folder
  // when none is named), with a link named `wayland_name` to the socket of that name in
  // `runtime` when the window opens on a Wayland display.
  static Result<std::unique_ptr<EngineRunFolder>> make(
      const std::filesystem::path& runtime, const std::optional<std::string>& wayland_name);
  // Removes the folder and what the engine made in it.
  ~EngineRunFolder();
  EngineRunFolder(const EngineRunFolder&) = delete;
  EngineRunFolder& operator=(const EngineRunFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Whether the folder's path still leads to it, through the runtime folder's name to a folder
  // of this account's: the engine makes its folders by their paths, so a runtime folder removed
  // or replaced since would have them made wherever its name leads now.
  bool at_its_name() const;
  // The folder's removal, for an end that cannot wait for this object's: any thread may run it,
  // more than once; the words of what could not go.
  std::function<std::vector<std::string>()> removal() const;

 private:
  struct Held;
  EngineRunFolder(std::filesystem::path path, std::shared_ptr<Held> held);
  std::filesystem::path path_;
  std::shared_ptr<Held> held_;
};

// The longest path of a socket the toolkit and the engine make or reach beneath a run's folder
// in `runtime` (its bus proxies' sockets, the link to the Wayland display `wayland_name`), for
// a run of any process number: a socket's path holds at most kLongestSocketPath bytes, and one
// past it the engine cannot make, and ends the program by a signal for it.
std::string longest_engine_socket_path(const std::filesystem::path& runtime,
                                       const std::optional<std::string>& wayland_name);
inline constexpr std::size_t kLongestSocketPath = 107;

// Removes the folders beneath `runtime` of this account's runs that are gone; the words of each
// that could not go.
std::vector<std::string> remove_ended_runs_engine_folders(const std::filesystem::path& runtime);

}  // namespace korvel::app::engine
