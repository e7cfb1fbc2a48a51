#pragma once

// The change history as `korvel history` and the assistant's change-history tools show it: the
// listing rows, the node labels they use, and one entry with a line diff of its state before and
// after. Pure functions of their inputs; times are shown in this machine's time zone.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/result/result.h"
#include "protocol/agents.h"
#include "protocol/cluster_records.h"
#include "protocol/json/uuid.h"

namespace korvel::change_history {

// How a text from the node is put into a line: as it is (for agents), or made safe for a
// terminal.
using TextFilter = std::string (*)(std::string_view);
std::string as_is(std::string_view text);

// A kind by its wire name, trimmed; none for no text. The tools' older name agent_workspace is
// taken for chat_workspace.
Result<std::optional<proto::ChangeKind>> parse_history_kind(const std::optional<std::string>& text);

// The first 8 characters of the hyphenated form.
std::string short_id_from_uuid(const json::Uuid& id);

struct UuidHash {
  std::size_t operator()(const json::Uuid& id) const noexcept;
};
using NodeLabels = std::unordered_map<json::Uuid, std::string, UuidHash>;

// The answering node and each peer, by display name or short id; a later id replaces an earlier.
NodeLabels node_labels_from_cluster(const proto::ClusterInfo& cluster);

// One row per entry, then a note for every node that did not answer.
std::string render_change_history(const std::vector<proto::ChangeEntry>& entries,
                                  const std::vector<json::Uuid>& unreachable_nodes,
                                  const NodeLabels& labels, TextFilter filter = as_is);

// The entry's header, whether it can be restored, and a unified diff of before and after.
// `filter` takes the names and the summary, `content` the lines of the two states. Two states
// shown whole stop after the line that takes the text past `max_bytes`, for a reader that keeps
// only the start of it; a diff is always whole.
std::string render_change_entry_detail(const proto::ChangeEntryDetail& detail,
                                       TextFilter filter = as_is, TextFilter content = as_is,
                                       std::size_t max_bytes = SIZE_MAX);

// The answering node, then every connected peer, as (id, display name or full id); only the
// node `only` names when it is given.
std::vector<std::pair<json::Uuid, std::string>> connected_node_labels(
    const proto::ClusterInfo& cluster, const std::optional<json::Uuid>& only);

// A side with more lines than this is shown whole instead of diffed.
inline constexpr std::size_t kMaxDiffLines = 5000;

enum class DiffOp : std::uint8_t { Equal, Delete, Insert };
struct DiffStep {
  DiffOp op;
  std::size_t before;  // index into the before lines when the step was made
  std::size_t after;   // index into the after lines
};

// The longest-common-subsequence walk over two line lists: Equal first, a deletion before an
// insertion on a tie. Memory: two bits a cell of the n by m table.
std::vector<DiffStep> diff_lines(const std::vector<std::string_view>& before,
                                 const std::vector<std::string_view>& after);

// Lines split at every line feed; a text ending in one gives a last empty line.
std::vector<std::string_view> split_lines(std::string_view text);

// "%Y-%m-%d %H:%M" in this machine's time zone, or the number itself out of range.
std::string local_minutes(std::int64_t at_millis);
// RFC 3339 with the local offset, milliseconds when not zero; empty out of range.
std::string local_rfc3339(std::int64_t at_millis);

}  // namespace korvel::change_history
