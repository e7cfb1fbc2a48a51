/*
 * Turns change-history records into plain text: a listing with one padded row per entry, or a
 * single entry with a line diff of its two states. Node ids become labels through a map the caller
 * builds beforehand from the cluster info, and names pass through the caller's filter on the way
 * out. For a diff, both states are split into views of their text, the lines are numbered, a
 * longest-common-subsequence table is walked into steps, and the steps are grouped into hunks.
 * States over the line limit bypass the table and are printed whole.
 */
#include "client/history/change_text/change_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "core/civil_time.h"
#include "core/text_trim.h"
#include "platform/local_time.h"

namespace korvel::change_history {

namespace {

// Characters of well-formed UTF-8 text: every byte that does not continue a character.
std::size_t chars_in(std::string_view text) {
  // Continuation bytes have 10 as their top two bits, so "é", two bytes long, counts as one
  // character and columns still line up for names beyond ASCII.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// The text padded with spaces on the right to `width` characters, never cut.
void append_padded(std::string& out, std::string_view text, std::size_t width) {
  out += text;
  // The test also keeps width - n from wrapping below zero. A longer text pushes the rest of its
  // row to the right.
  const std::size_t n = chars_in(text);
  if (n < width) out.append(width - n, ' ');
}

// The years a calendar time may hold here; outside them a time is shown by its number.
constexpr int kFirstYear = -262143;
constexpr int kLastYear = 262142;

// The whole second goes back through `seconds` so that local_rfc3339 can work out the leftover
// milliseconds. None is returned when the platform gives no local time or the year is out of
// range.
std::optional<platform::LocalTime> local_parts(std::int64_t at_millis, std::int64_t& seconds) {
  seconds = at_millis / 1000;
  if (at_millis % 1000 < 0) --seconds;  // floor, so -1 ms is the last millisecond before 0
  auto parts = platform::local_time_at(seconds);
  if (!parts || parts->civil.year < kFirstYear || parts->civil.year > kLastYear) {
    return std::nullopt;
  }
  return parts;
}

// Outside four digits the sign is written even when positive: 10000 gives "+10000", 987 gives
// "0987".
std::string year_text(std::int64_t year) {
  if (year >= 0 && year <= 9999) return fmt::format("{:04}", year);
  return fmt::format("{:+}", year);
}

std::string target_of(const proto::ChangeEntry& entry) {
  return entry.target_name.empty() ? entry.target_id : entry.target_name;
}

}  // namespace

Result<std::optional<proto::ChangeKind>> parse_history_kind(
    const std::optional<std::string>& text) {
  static constexpr std::pair<std::string_view, proto::ChangeKind> kKinds[] = {
      {"config", proto::ChangeKind::Config},
      {"node", proto::ChangeKind::Node},
      {"project", proto::ChangeKind::Project},
      {"task", proto::ChangeKind::Task},
      {"chat_workspace", proto::ChangeKind::AgentWorkspace},
      {"agent_workspace", proto::ChangeKind::AgentWorkspace},
      {"team", proto::ChangeKind::Team},
      {"ssh_connection", proto::ChangeKind::SshConnection}};
  if (!text) return std::optional<proto::ChangeKind>();
  // The match is exact, case included. Text of nothing but white space differs from no text: it
  // trims to an empty word, matches no name and gives the error.
  const std::string word = trim_white_space(*text);
  for (const auto& [name, kind] : kKinds) {
    if (word == name) return std::optional<proto::ChangeKind>(kind);
  }
  return Error{fmt::format(
      "unknown kind {}: use config, node, project, task, chat_workspace, team or ssh_connection",
      *text)};
}

std::string as_is(std::string_view text) {
  return std::string(text);
}

std::string short_id_from_uuid(const json::Uuid& id) {
  return json::to_string(id).substr(0, 8);
}

std::size_t UuidHash::operator()(const json::Uuid& id) const noexcept {
  std::size_t h = 1469598103934665603ull;
  for (const auto byte : id.bytes) h = (h ^ byte) * 1099511628211ull;
  return h;
}

NodeLabels node_labels_from_cluster(const proto::ClusterInfo& cluster) {
  NodeLabels labels;
  labels[cluster.node_id] = cluster.display_name.value_or(short_id_from_uuid(cluster.node_id));
  for (const proto::NodeInfo& peer : cluster.peers) {
    labels[peer.id] = peer.display_name.value_or(short_id_from_uuid(peer.id));
  }
  return labels;
}

std::string local_minutes(std::int64_t at_millis) {
  std::int64_t seconds = 0;
  const auto parts = local_parts(at_millis, seconds);
  if (!parts) return std::to_string(at_millis);
  const CivilTime& civil = parts->civil;
  return fmt::format("{}-{:02}-{:02} {:02}:{:02}", year_text(civil.year), civil.month, civil.day,
                     civil.hour, civil.minute);
}

std::string local_rfc3339(std::int64_t at_millis) {
  std::int64_t seconds = 0;
  const auto parts = local_parts(at_millis, seconds);
  if (!parts) return "";
  // Falls between 0 and 999 because the seconds were floored: for -1 ms the second is -1, and -1 +
  // 1000 leaves 999.
  const std::int64_t millis = at_millis - seconds * 1000;
  const CivilTime& civil = parts->civil;
  std::string out = fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}", year_text(civil.year),
                                civil.month, civil.day, civil.hour, civil.minute, civil.second);
  if (millis != 0) out += fmt::format(".{:03}", millis);
  const std::int64_t offset = parts->utc_offset_seconds;
  // The sign is written apart, since dividing a negative offset would put a minus into the minutes
  // as well. For -12600 seconds, 12600 / 3600 is 3 and 1800 / 60 is 30, which gives "-03:30".
  const std::int64_t magnitude = offset < 0 ? -offset : offset;
  out +=
      fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', magnitude / 3600, magnitude % 3600 / 60);
  return out;
}

std::string render_change_history(const std::vector<proto::ChangeEntry>& entries,
                                  const std::vector<json::Uuid>& unreachable_nodes,
                                  const NodeLabels& labels, TextFilter filter) {
  std::string out;
  // There is no early return, so nodes that did not answer still get their notes below even when
  // no entry came back.
  if (entries.empty()) out += "No changes recorded.\n";
  for (const proto::ChangeEntry& entry : entries) {
    std::string node;
    if (entry.node_id) {
      const auto found = labels.find(*entry.node_id);
      node = found != labels.end() ? filter(found->second) : short_id_from_uuid(*entry.node_id);
    }
    out += local_minutes(entry.at);
    out += "  ";
    append_padded(out, proto::wire_name(entry.kind), 14);
    out += ' ';
    append_padded(out, proto::wire_name(entry.action), 10);
    out += ' ';
    append_padded(out, node, 12);
    out += ' ';
    // Filtered first and padded after, so the width is counted on the text that is shown, whatever
    // the filter added or took away.
    append_padded(out, filter(target_of(entry)), 20);
    out += ' ';
    out += filter(entry.summary);
    if (!entry.restorable) out += " (not restorable)";
    out += "  ";
    out += json::to_string(entry.id);
    out += '\n';
  }
  for (const json::Uuid& id : unreachable_nodes) {
    const auto found = labels.find(id);
    const std::string label = found != labels.end() ? filter(found->second) : json::to_string(id);
    out += fmt::format("note: node {} did not answer; its changes are missing\n", label);
  }
  return out;
}

// The views point into `text`, which must outlive the list. Empty text gives one empty line, so
// the list is never empty.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

namespace {

// Each line as a small number, equal numbers for equal lines, so the table compares numbers.
std::pair<std::vector<std::uint32_t>, std::vector<std::uint32_t>> line_ids(
    const std::vector<std::string_view>& before, const std::vector<std::string_view>& after) {
  std::unordered_map<std::string_view, std::uint32_t> ids;
  ids.reserve(before.size() + after.size());
  // Both lists share one map, and a new line takes the map's size from before its insertion.
  // Before lines x, y, x become 0, 1, 0; after lines y, z then become 1, 2.
  const auto number = [&ids](const std::vector<std::string_view>& lines) {
    std::vector<std::uint32_t> out;
    out.reserve(lines.size());
    for (const std::string_view line : lines) {
      out.push_back(ids.try_emplace(line, static_cast<std::uint32_t>(ids.size())).first->second);
    }
    return out;
  };
  auto a = number(before);
  auto b = number(after);
  return {std::move(a), std::move(b)};
}

}  // namespace

// The table is filled from the last lines back to the first, so the walk can then go forward and
// know at each cell which choice leaves the longer common rest. With 5000 lines a side it takes
// 25,000,000 bits, about 3 MB, which is why callers check kMaxDiffLines first.
std::vector<DiffStep> diff_lines(const std::vector<std::string_view>& before,
                                 const std::vector<std::string_view>& after) {
  const auto [a, b] = line_ids(before, after);
  const std::size_t n = a.size();
  const std::size_t m = b.size();
  // The walk only ever asks whether L[i+1][j] < L[i][j+1] where a[i] and b[j] differ, so one
  // bit a cell keeps that answer; the counts themselves live in two rows. Lengths stay below
  // 2^16 since either side has at most kMaxDiffLines lines when this runs.
  std::vector<std::uint64_t> insert_first((n * m + 63) / 64, 0);
  // `next` holds the counts for line i + 1 and `row` those for line i. The extra last column stays
  // 0: no after lines are left there, so nothing can match.
  std::vector<std::uint32_t> next(m + 1, 0);
  std::vector<std::uint32_t> row(m + 1, 0);
  for (std::size_t i = n; i-- > 0;) {
    row[m] = 0;
    for (std::size_t j = m; j-- > 0;) {
      if (a[i] == b[j]) {
        row[j] = next[j + 1] + 1;
      } else {
        // Strictly less, so a tie leaves the bit clear and the walk deletes first. With before b
        // and after a, b, cell 0 compares next[0] = 0 with row[1] = 1, so a is inserted ahead of
        // the equal b.
        const bool insert = next[j] < row[j + 1];
        row[j] = insert ? row[j + 1] : next[j];
        if (insert) {
          const std::size_t cell = i * m + j;
          insert_first[cell / 64] |= std::uint64_t{1} << (cell % 64);
        }
      }
    }
    std::swap(next, row);
  }
  std::vector<DiffStep> steps;
  steps.reserve(n + m);
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < n || j < m) {
    // This test comes first because a[i] must not be read once i reaches n. When j reaches m
    // instead, the last branch deletes the before lines that remain.
    if (i == n) {
      steps.push_back({DiffOp::Insert, i, j++});
    } else if (j < m && a[i] == b[j]) {
      steps.push_back({DiffOp::Equal, i++, j++});
    } else if (j < m &&
               (insert_first[(i * m + j) / 64] >> ((i * m + j) % 64) & std::uint64_t{1}) != 0) {
      steps.push_back({DiffOp::Insert, i, j++});
    } else {
      steps.push_back({DiffOp::Delete, i++, j});
    }
  }
  return steps;
}

namespace {

void append_hunks(std::string& out, const std::vector<DiffStep>& steps,
                  const std::vector<std::string_view>& before,
                  const std::vector<std::string_view>& after, TextFilter content) {
  std::vector<std::size_t> changes;
  for (std::size_t k = 0; k < steps.size(); ++k) {
    if (steps[k].op != DiffOp::Equal) changes.push_back(k);
  }
  // Changes share a hunk while at most six equal lines separate them, since their three lines of
  // context would then meet. Changes at steps 10 and 17 are joined; at 10 and 18 the first hunk
  // ends with step 13 and the second begins at step 15.
  std::size_t c = 0;
  while (c < changes.size()) {
    const std::size_t first = changes[c];
    std::size_t last = first;
    while (c + 1 < changes.size() && changes[c + 1] - last <= 7) last = changes[++c];
    ++c;
    const std::size_t from = first >= 3 ? first - 3 : 0;
    const std::size_t to = std::min(last + 4, steps.size());
    std::size_t old_count = 0;
    std::size_t new_count = 0;
    for (std::size_t k = from; k < to; ++k) {
      if (steps[k].op != DiffOp::Insert) ++old_count;
      if (steps[k].op != DiffOp::Delete) ++new_count;
    }
    // Every step holds both indexes as they stood when it was made, so the first step gives both
    // start lines whatever its op. The header counts from one, hence the + 1.
    out += fmt::format("@@ -{},{} +{},{} @@\n", steps[from].before + 1, old_count,
                       steps[from].after + 1, new_count);
    for (std::size_t k = from; k < to; ++k) {
      const DiffStep& step = steps[k];
      switch (step.op) {
        case DiffOp::Equal:
          out += ' ' + content(before[step.before]) + '\n';
          break;
        case DiffOp::Delete:
          out += '-' + content(before[step.before]) + '\n';
          break;
        case DiffOp::Insert:
          out += '+' + content(after[step.after]) + '\n';
          break;
      }
    }
  }
}

}  // namespace

namespace {

// Gives the number of lines split_lines would return without building the list. A text with 4999
// line feeds has 5000 lines and is still diffed.
std::size_t line_count(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

// Each line of `text` after `mark`, read from the text itself so that no list of its lines is
// kept; false once `out` has grown past `max_bytes` (at the end of a line).
bool append_marked_lines(std::string& out, std::string_view text, char mark, TextFilter content,
                         std::size_t max_bytes) {
  std::size_t start = 0;
  while (true) {
    // Checked before each line against the whole of `out`, header included, so the text may pass
    // the limit by one line but no line is cut.
    if (out.size() > max_bytes) return false;
    const std::size_t end = text.find('\n', start);
    const std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    out += mark;
    out += content(line);
    out += '\n';
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

}  // namespace

std::string render_change_entry_detail(const proto::ChangeEntryDetail& detail, TextFilter filter,
                                       TextFilter content, std::size_t max_bytes) {
  const proto::ChangeEntry& entry = detail.entry;
  std::string out =
      fmt::format("{} {} {} by {} at {}\n{}\n", proto::wire_name(entry.kind),
                  proto::wire_name(entry.action), filter(target_of(entry)), filter(entry.actor),
                  local_rfc3339(entry.at), filter(entry.summary));
  out += entry.restorable ? "Restorable: korvel history restore <id>\n\n" : "Not restorable.\n\n";
  // A missing state reads as empty text, so missing and empty count as no difference. Both views
  // point into `detail`.
  const std::string_view before = detail.before ? std::string_view(*detail.before) : "";
  const std::string_view after = detail.after ? std::string_view(*detail.after) : "";
  if (before == after) {
    out += "(no difference)\n";
    return out;
  }
  out += "--- before\n+++ after\n";
  if (line_count(before) > kMaxDiffLines || line_count(after) > kMaxDiffLines) {
    out += "(too long to diff; showing both)\n";
    if (append_marked_lines(out, before, '-', content, max_bytes)) {
      append_marked_lines(out, after, '+', content, max_bytes);
    }
    return out;
  }
  const auto old_lines = split_lines(before);
  const auto new_lines = split_lines(after);
  append_hunks(out, diff_lines(old_lines, new_lines), old_lines, new_lines, content);
  return out;
}

std::vector<std::pair<json::Uuid, std::string>> connected_node_labels(
    const proto::ClusterInfo& cluster, const std::optional<json::Uuid>& only) {
  std::vector<std::pair<json::Uuid, std::string>> nodes;
  const auto add = [&](const json::Uuid& id, const std::optional<std::string>& name) {
    if (only && *only != id) return;
    nodes.emplace_back(id, name.value_or(json::to_string(id)));
  };
  // The answering node is added without a test of any connected flag. Peers that are not connected
  // are left out, so `only` naming one of them gives an empty list.
  add(cluster.node_id, cluster.display_name);
  for (const proto::NodeInfo& peer : cluster.peers) {
    if (peer.connected) add(peer.id, peer.display_name);
  }
  return nodes;
}

}  // namespace korvel::change_history
