/*
 * Looks up the rules of a change in the kNodeChanges table and takes the node folder's lock, by
 * one try or by tries with pauses between them. take() loops over try_take(), so both report lock
 * errors alike, and a turn held elsewhere is an empty optional, not an error.
 */
#include "node_life/node_life.h"

#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/path_text.h"
#include "core/result/result_try.h"

namespace korvel::node_life {
namespace {

constexpr std::chrono::milliseconds kTurnPause{50};

}  // namespace

const ChangeRule& change_rule(NodeChange change) {
  for (const ChangeRule& rule : kNodeChanges) {
    if (rule.change == change) return rule;
  }
  // Only a value without a row gets here; a reference has to be returned, so the first row stands
  // in.
  return kNodeChanges.front();
}

bool acts_from(NodeChange change, NodeRunner runner) {
  // The runner's enum value is the index, so the enum and the rows must keep one order: service is
  // 2, where start holds false.
  return change_rule(change).acts_from[static_cast<std::size_t>(runner)];
}

Result<std::optional<NodeFolderTurn>> NodeFolderTurn::try_take(const std::filesystem::path& dir) {
  auto folder = files::Folder::open(dir, files::uses::kNodeFolderHeld);
  if (!folder) return with_context("locking " + files::path_utf8(dir), folder.error());
  auto held = files::try_lock_folder(std::move(*folder));
  if (!held) return with_context("locking " + files::path_utf8(dir), held.error());
  if (!*held) return std::optional<NodeFolderTurn>();
  return std::optional<NodeFolderTurn>(NodeFolderTurn(std::move(**held)));
}

Result<std::optional<NodeFolderTurn>> NodeFolderTurn::take(const std::filesystem::path& dir,
                                                           std::chrono::milliseconds wait,
                                                           const Pause& pause,
                                                           const std::function<bool()>& kept) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    KORVEL_ASSIGN_OR_RETURN(auto turn, try_take(dir));
    // The deadline is looked at only after a try, so a `wait` of 0 ms still tries once.
    if (turn || std::chrono::steady_clock::now() >= deadline) return turn;
    if (kept && kept()) return turn;
    KORVEL_TRY(pause(kTurnPause));
  }
}

}  // namespace korvel::node_life
