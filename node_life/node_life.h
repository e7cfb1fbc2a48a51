#pragma once

// The local node's life as one declared state machine, for both programs. Its states are the
// record's (node_record.h: nobody, desktop, service); each change of its life takes the node
// folder's turn (DIR's own lock, which the desktop also holds for as long as its child runs),
// reads the record afresh inside it, acts only from the records its row names and leaves the
// processes as the record it leaves says:
//
// - nobody: no node runs;
// - desktop: at most one node, the child of the one desktop that holds the node folder's turn,
//   and no service registered for it;
// - service: the service's node (or none while the service is stopped) and its registration;
//   no desktop's child.

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "core/files/folder_lock.h"
#include "core/result/result.h"
#include "node_life/node_record.h"

namespace korvel::node_life {

enum class NodeChange { set_up, start, stop, restart, promote, demote };

struct ChangeRule {
  NodeChange change;
  std::string_view name;
  // Whether it acts when the record says nobody, desktop, service (in that order); from the
  // others it is refused in words and changes nothing.
  std::array<bool, 3> acts_from;
  // The record it leaves once it has acted; none where it keeps the one it found.
  std::optional<NodeRunner> leaves;
  // Whether it writes the record: then also under the settings' turn, inside the folder's.
  bool writes_record;
  // Its steps, in their order.
  std::string_view steps;
};

inline constexpr std::array kNodeChanges{
    ChangeRule{NodeChange::set_up,
               "set-up",
               {true, true, false},
               NodeRunner::desktop,
               true,
               "stop the desktop's child; write the programs; write the settings when there are "
               "none (the record: desktop)"},
    ChangeRule{NodeChange::start,
               "start",
               {false, true, false},
               std::nullopt,
               false,
               "hold the folder's turn for as long as the child runs; start the desktop's child"},
    ChangeRule{NodeChange::stop,
               "stop",
               {true, true, true},
               std::nullopt,
               false,
               "stop the desktop's child, if this desktop has one; let the folder's turn go"},
    ChangeRule{NodeChange::restart,
               "restart",
               {false, true, false},
               std::nullopt,
               false,
               "stop the desktop's child; start it again in the same turn"},
    ChangeRule{NodeChange::promote,
               "promote",
               {false, true, true},
               NodeRunner::service,
               true,
               "stop the desktop's child; write the record (service) and register the service; "
               "start the service and say so once the node answers on its port"},
    ChangeRule{NodeChange::demote,
               "demote",
               {false, true, true},
               NodeRunner::desktop,
               true,
               "stop the service's node (through the service, then any process of this account "
               "that runs the node's program on its settings); remove the registration; write the "
               "record (desktop); the desktop starts its own child"},
};

const ChangeRule& change_rule(NodeChange change);
// Whether `change` acts when the record says `runner`.
bool acts_from(NodeChange change, NodeRunner runner);

// How a wait for the turn pauses between its tries: the caller's own pause, which fails once its
// scope has ended, so that the wait ends with it.
using Pause = std::function<Status<>(std::chrono::milliseconds)>;

// The node folder's turn: DIR's own lock, on the descriptor it was checked by (one another
// account could have made or may write is refused); it goes with its holder's process.
class NodeFolderTurn {
 public:
  // Tries once: none while another program holds it. Error: "locking {dir}: {cause}".
  static Result<std::optional<NodeFolderTurn>> try_take(const std::filesystem::path& dir);
  // Tries again after each pause until `wait` has passed: none when another program kept it.
  // `kept`, where given, is asked after each try that finds the turn held: true ends the wait at
  // once, the holder being one that keeps the turn for longer than any wait (a desktop that runs
  // the node), whose moments without it belong to a change of its own, never to this wait.
  static Result<std::optional<NodeFolderTurn>> take(const std::filesystem::path& dir,
                                                    std::chrono::milliseconds wait,
                                                    const Pause& pause,
                                                    const std::function<bool()>& kept = {});

 private:
  explicit NodeFolderTurn(files::FolderLock held) : held_(std::move(held)) {}
  files::FolderLock held_;
};

}  // namespace korvel::node_life
