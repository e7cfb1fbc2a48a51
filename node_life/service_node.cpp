/*
 * Registers, starts, stops and removes the node's service through the given backend. A start
 * counts as done only once the port accepts a connection, and a stop goes on to the account's own
 * process list to end what the backend left. Registration and the process search build the program
 * and settings paths with the same helpers, so a change to one must keep the other matching.
 */
#include "node_life/service_node.h"

#include <fmt/format.h>

#include "core/files/path_text.h"
#include "core/result/result_try.h"
#include "node_life/node_record.h"
#include "platform/loopback_probe.h"
#include "platform/processes.h"
#include "platform/system_words.h"

namespace korvel::node_life {
namespace {

constexpr std::chrono::milliseconds kAnswerPause{100};
constexpr std::chrono::milliseconds kProbeLimit{300};

// The arguments hold "--config" followed by the settings' path, as a word of its own.
bool names_settings(const std::string& arguments, const std::string& settings) {
  // The leading space keeps the option a word of its own, so a text that begins with `--config`
  // does not match. The end is checked below: for the settings /a/config.toml, an argument
  // /a/config.toml.old is turned down because a dot follows the path.
  const std::string word = " --config " + settings;
  // A hit that is turned down does not end the search, since a later one may still match; moving
  // on by one character keeps the loop going forward.
  for (std::size_t at = arguments.find(word); at != std::string::npos;
       at = arguments.find(word, at + 1)) {
    const std::size_t end = at + word.size();
    if (end == arguments.size() || arguments[end] == ' ') return true;
  }
  return false;
}

}  // namespace

Status<> register_service_node(const std::filesystem::path& dir,
                               platform::ServiceBackend& services) {
  auto done = services.register_service(kNodeServiceName,
                                        {std::string(platform::kNodeServiceDescription),
                                         node_program_path(dir),
                                         {"--config", files::path_utf8(node_settings_path(dir))},
                                         true});
  if (!done) {
    return with_context(
        fmt::format("adding the daemon to the {}", platform::system_words().user_autostart_entry),
        done.error());
  }
  return Unit{};
}

Status<> unregister_service_node(platform::ServiceBackend& services) {
  // Nothing registered is a success, so the removal can be repeated.
  if (!platform::service_is_registered(kNodeServiceName, true)) return Unit{};
  (void)services.disable(kNodeServiceName);
  // This step alone decides the result: the outcome of disabling is dropped, so a failure there
  // does not keep the definition in place.
  if (auto removed = platform::remove_service_definition(kNodeServiceName, true); !removed) {
    return with_context(fmt::format("removing the daemon from the {}",
                                    platform::system_words().user_autostart_entry),
                        removed.error());
  }
  return Unit{};
}

bool node_answers(std::uint16_t port) {
  // The probe is given 300 ms from now, so that a single try does not use up the ten seconds
  // start_service_node() allows.
  return platform::connect_loopback(port, std::chrono::steady_clock::now() + kProbeLimit).ok();
}

Status<> start_service_node(platform::ServiceBackend& services, std::uint16_t port,
                            const Pause& pause) {
  KORVEL_TRY(services.start(kNodeServiceName));
  const auto deadline = std::chrono::steady_clock::now() + kAnswerLimit;
  // The port is tried before the deadline is looked at, so a node that answers in the last round
  // still counts, and one that already answers costs no pause. The wait can pass its limit by
  // about one probe and one pause.
  while (!node_answers(port)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return Error{fmt::format(
          "the local node's service was started but did not answer on 127.0.0.1:{} within {} s",
          port, kAnswerLimit.count())};
    }
    KORVEL_TRY(pause(kAnswerPause));
  }
  return Unit{};
}

std::vector<platform::ProcessEntry> node_process_entries(const std::filesystem::path& dir) {
  const std::string program = files::path_utf8(node_program_path(dir));
  const std::string settings = files::path_utf8(node_settings_path(dir));
  std::vector<platform::ProcessEntry> found = platform::list_own_processes();
  std::erase_if(found, [&](const platform::ProcessEntry& entry) {
    const bool runs_program = entry.program == program || entry.executable == program;
    // Both conditions must hold, because stop_service_node() ends whatever stays in this list: a
    // node of the same program on another folder's settings has to drop out.
    return !runs_program || !names_settings(entry.arguments, settings);
  });
  return found;
}

std::vector<files::ProcessId> node_processes(const std::filesystem::path& dir) {
  std::vector<files::ProcessId> found;
  for (const platform::ProcessEntry& entry : node_process_entries(dir)) found.push_back(entry.pid);
  return found;
}

Status<> stop_service_node(const std::filesystem::path& dir, platform::ServiceBackend& services) {
  // Without its registration the service has nothing the backend could stop.
  if (platform::service_is_registered(kNodeServiceName, true)) {
    // The backend goes first, so the list taken below holds only what it left running. If it
    // fails, the function returns before any process is ended.
    KORVEL_TRY(services.stop(kNodeServiceName));
  }
  // Each is ended as it was found: a number another process took since is sent nothing.
  for (const platform::ProcessEntry& node : node_process_entries(dir)) {
    if (!platform::end_own_process(node, kEndGrace)) {
      // The first process that stays ends the loop, so those after it in the list are not asked to
      // end.
      return Error{fmt::format("the local node's process {} does not end", node.pid.number())};
    }
  }
  return Unit{};
}

}  // namespace korvel::node_life
