// The change history as text: the golden entry views of change_entry_golden.json, the listing
// rows and notes, the time texts in two time zones, and the diff walk against a plain full-table
// longest-common-subsequence walk on random texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>

#include "client/history/change_text/change_text.h"
#include "protocol/codec/json_io.h"

namespace korvel::change_history {
namespace {

// Changes the zone of the whole process, and the change outlasts the test that made it. tzset
// makes the C library take up the new TZ, so a test that checks rendered times sets its own zone
// first and does not depend on which test ran before.
void use_time_zone(const char* zone) {
  ::setenv("TZ", zone, 1);
  ::tzset();
}

// Dereferences the parse result unchecked, so it is only for well-formed literals.
json::Uuid uuid(std::string_view text) {
  return *json::parse_uuid(text);
}

// Each golden case carries a name, a detail in its JSON form and the exact text expected. The
// detail goes through the JSON codec first, so a change to the wire form of an entry can fail here
// as well as a change to the rendering.
TEST(ChangeEntryView, GoldenTexts) {
  use_time_zone("UTC");
  std::ifstream file(KORVEL_CHANGE_GOLDEN);
  std::stringstream text;
  text << file.rdbuf();
  // A golden file that cannot be opened leaves this text empty, so a wrong path shows up as the
  // parse failure below.
  auto cases = json::parse_value(text.str());
  ASSERT_TRUE(cases) << "the golden file does not parse";
  for (const json::Value& one : cases->as_array()) {
    const std::string& name = one.as_object().find("name")->as_string();
    auto detail =
        codec::read_from_json_value<proto::ChangeEntryDetail>(*one.as_object().find("detail"));
    ASSERT_TRUE(detail) << name << ": " << detail.error().full_text();
    EXPECT_EQ(render_change_entry_detail(*detail), one.as_object().find("text")->as_string())
        << name;
  }
}

// The before side counts from 0 and the after side from 1, so two sides of equal length n differ
// by exactly one deleted first line, 0, and one inserted last line, n. The time and the restorable
// flag keep their zero values, which gives the 1970 header and "Not restorable." in the expected
// texts.
proto::ChangeEntryDetail long_detail(std::size_t before_lines, std::size_t after_lines) {
  proto::ChangeEntryDetail detail{};
  detail.entry.id = uuid("0e0e0000-0000-4000-8000-0000000000e1");
  detail.entry.kind = proto::ChangeKind::Config;
  detail.entry.target_id = "config.toml";
  detail.entry.actor = "daemon";
  std::string before, after;
  // The line feed goes in front of every line but the first. One at the end would add an empty
  // last line to the split and put the side one over the requested count.
  for (std::size_t i = 0; i < before_lines; ++i) before += (i ? "\n" : "") + std::to_string(i);
  for (std::size_t i = 0; i < after_lines; ++i) after += (i ? "\n" : "") + std::to_string(i + 1);
  detail.before = before;
  detail.after = after;
  return detail;
}

// One side over 5000 lines is enough to give up the diff, however short the other is: here 5001
// lines against 3.
TEST(ChangeEntryView, ASideOverTheLimitIsShownWholeInsteadOfDiffed) {
  use_time_zone("UTC");
  const std::string text = render_change_entry_detail(long_detail(5001, 3));
  const std::string head =
      "config updated config.toml by daemon at 1970-01-01T00:00:00+00:00\n\nNot restorable.\n\n"
      "--- before\n+++ after\n(too long to diff; showing both)\n-0\n-1\n";
  ASSERT_EQ(text.substr(0, head.size()), head);
  EXPECT_TRUE(text.ends_with("-4999\n-5000\n+1\n+2\n+3\n"));
  // The head holds seven line feeds, counting the two blank lines; after it comes one line for
  // each line of both sides.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7 + 5001 + 3);
  // Both sides at the limit are still diffed.
  const std::string diffed = render_change_entry_detail(long_detail(5000, 5000));
  EXPECT_NE(diffed.find("@@ -1,4 +1,3 @@\n-0\n 1\n 2\n 3\n@@ -4998,3 +4997,4 @@\n"),
            std::string::npos);
  EXPECT_EQ(diffed.find("too long"), std::string::npos);
}

// The bound is a point to stop after, not a maximum size: the line that crosses 200 is finished,
// so the result is slightly longer than the bound. The lines near that point are only a few
// characters long, which is why 220 is a sufficient ceiling.
TEST(ChangeEntryView, AReaderOfTheStartGetsWholeLinesUpToItsBound) {
  use_time_zone("UTC");
  const auto detail = long_detail(6000, 6000);
  const std::string whole = render_change_entry_detail(detail);
  const std::string start = render_change_entry_detail(detail, as_is, as_is, 200);
  ASSERT_GT(start.size(), 200u);
  EXPECT_LT(start.size(), 220u);
  EXPECT_TRUE(whole.starts_with(start));
  EXPECT_TRUE(start.ends_with("\n"));
}

TEST(ChangeEntryView, TimesFollowTheLocalZone) {
  use_time_zone("Europe/Berlin");
  // This instant is 22:13:20 in UTC, shown with the winter offset; the next one falls in July and
  // gets the summer offset. Milliseconds appear only when they are not zero.
  EXPECT_EQ(local_rfc3339(1700000000000), "2023-11-14T23:13:20+01:00");
  EXPECT_EQ(local_rfc3339(1690000000123), "2023-07-22T06:26:40.123+02:00");
  EXPECT_EQ(local_minutes(1700000000000), "2023-11-14 23:13");
  use_time_zone("UTC");
  // One millisecond before the epoch must round down to second -1 with 999 ms left. Division that
  // truncates toward zero would give second 0 and a negative remainder.
  EXPECT_EQ(local_rfc3339(-1), "1969-12-31T23:59:59.999+00:00");
  // Out of the calendar's range: the number itself in the listing, nothing in the header.
  EXPECT_EQ(local_minutes(INT64_MAX), std::to_string(INT64_MAX));
  EXPECT_EQ(local_minutes(INT64_MIN), std::to_string(INT64_MIN));
  EXPECT_EQ(local_rfc3339(INT64_MAX), "");
}

TEST(ChangeHistoryListing, RowsLabelsAndNotes) {
  use_time_zone("UTC");
  const json::Uuid named = uuid("aaaaaaaa-0000-4000-8000-000000000001");
  const json::Uuid unnamed = uuid("bbbbbbbb-0000-4000-8000-000000000002");
  const json::Uuid stranger = uuid("cccccccc-0000-4000-8000-000000000003");
  const json::Uuid id = uuid("0e0e0000-0000-4000-8000-0000000000e1");
  proto::ClusterInfo cluster{};
  cluster.node_id = named;
  cluster.display_name = "alpha";
  cluster.peers.push_back(proto::NodeInfo{});
  cluster.peers.back().id = unnamed;
  const NodeLabels labels = node_labels_from_cluster(cluster);
  // A peer without a display name is labelled with the first eight characters of its id.
  EXPECT_EQ(labels.at(unnamed), "bbbbbbbb");

  EXPECT_EQ(render_change_history({}, {}, labels), "No changes recorded.\n");
  // A node that has no label is written with its full id in a note, while the rows below shorten
  // the same id to eight characters. Notes keep the order in which the nodes are passed.
  EXPECT_EQ(render_change_history({}, {stranger, named}, labels),
            "No changes recorded.\nnote: node cccccccc-0000-4000-8000-000000000003 did not "
            "answer; its changes are missing\nnote: node alpha did not answer; its changes are "
            "missing\n");

  // No node id and no target name are set here, so the row leaves the node column blank and falls
  // back to the target id.
  proto::ChangeEntry row{};
  row.id = id;
  row.kind = proto::ChangeKind::AgentWorkspace;
  row.action = proto::ChangeAction::Deleted;
  row.target_id = "t-1";
  row.summary = "gone";
  row.restorable = true;
  proto::ChangeEntry other = row;
  other.node_id = stranger;
  other.kind = proto::ChangeKind::Team;
  other.action = proto::ChangeAction::PreUpdate;
  // At 32 characters this overruns the 20-character column. It is printed whole and pushes the
  // rest of its row to the right.
  other.target_name = "a target name longer than twenty";
  other.restorable = false;
  other.at = 60000;
  proto::ChangeEntry mine = other;
  mine.node_id = named;
  mine.target_name = "web";
  EXPECT_EQ(render_change_history({row, other, mine}, {}, labels),
            "1970-01-01 00:00  chat_workspace deleted                 t-1                  gone  "
            "0e0e0000-0000-4000-8000-0000000000e1\n"
            "1970-01-01 00:01  team           pre_update cccccccc     a target name longer than "
            "twenty gone (not restorable)  0e0e0000-0000-4000-8000-0000000000e1\n"
            "1970-01-01 00:01  team           pre_update alpha        web                  gone "
            "(not restorable)  0e0e0000-0000-4000-8000-0000000000e1\n");
}

TEST(ChangeHistoryListing, ConnectedNodesForTheApplicationTools) {
  proto::ClusterInfo cluster{};
  cluster.node_id = uuid("aaaaaaaa-0000-4000-8000-000000000001");
  for (const char* peer :
       {"bbbbbbbb-0000-4000-8000-000000000002", "cccccccc-0000-4000-8000-000000000003"}) {
    cluster.peers.push_back(proto::NodeInfo{});
    cluster.peers.back().id = uuid(peer);
  }
  cluster.peers[0].connected = false;
  cluster.peers[1].display_name = "gamma";
  // The node itself comes first and, having no display name, is listed by its full id, not the
  // short form used for listing labels. The first peer is left out because it is marked as not
  // connected.
  const auto all = connected_node_labels(cluster, std::nullopt);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].second, "aaaaaaaa-0000-4000-8000-000000000001");
  EXPECT_EQ(all[1].second, "gamma");
  // Asking for one node by id does not bypass the connection check: a disconnected peer gives an
  // empty list.
  EXPECT_TRUE(connected_node_labels(cluster, cluster.peers[0].id).empty());
  EXPECT_EQ(connected_node_labels(cluster, cluster.peers[1].id).size(), 1u);
}

TEST(ChangeHistoryKinds, WireNamesOnlyTrimmedAndCaseSensitive) {
  // The result has two layers: the outer one holds a value or an error, the inner one is empty
  // when no kind was given. No kind is therefore a success without a filter.
  EXPECT_FALSE(*parse_history_kind(std::nullopt));
  EXPECT_EQ(parse_history_kind(std::string(" task "))->value(), proto::ChangeKind::Task);
  EXPECT_EQ(parse_history_kind(std::string("agent_workspace"))->value(),
            proto::ChangeKind::AgentWorkspace);
  EXPECT_EQ(parse_history_kind(std::string("Task")).error().message,
            "unknown kind Task: use config, node, project, task, chat_workspace, team or "
            "ssh_connection");
}

// The walk as the table describes it, with every count kept.
std::vector<DiffStep> full_table_walk(const std::vector<std::string_view>& a,
                                      const std::vector<std::string_view>& b) {
  const std::size_t n = a.size(), m = b.size();
  // L[i][j] is the length of the longest common subsequence of a from i on and b from j on. The
  // extra row and column stay zero and stand for an exhausted side.
  std::vector<std::vector<std::uint32_t>> L(n + 1, std::vector<std::uint32_t>(m + 1, 0));
  // Filled from the end, because each cell reads the row below and the cell to its right.
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t j = m; j-- > 0;) {
      L[i][j] = a[i] == b[j] ? L[i + 1][j + 1] + 1 : std::max(L[i + 1][j], L[i][j + 1]);
    }
  }
  std::vector<DiffStep> steps;
  std::size_t i = 0, j = 0;
  while (i < n || j < m) {
    if (i == n) {
      steps.push_back({DiffOp::Insert, i, j++});
    } else if (j < m && a[i] == b[j]) {
      steps.push_back({DiffOp::Equal, i++, j++});
    } else if (j < m && L[i + 1][j] < L[i][j + 1]) {
      // The comparison is strict, so a tie deletes first: x against y gives delete x, then insert
      // y. diff_lines must break ties the same way, or the step comparison fails.
      steps.push_back({DiffOp::Insert, i, j++});
    } else {
      // Also reached when b is exhausted, since both branches above require j < m before they read
      // b[j] or L[i][j + 1].
      steps.push_back({DiffOp::Delete, i++, j});
    }
  }
  return steps;
}

TEST(DiffWalk, MatchesTheFullTableOnRandomTexts) {
  // A fixed seed gives the same texts on every run, so a reported round can be reproduced.
  std::mt19937 random(20261219);
  // Few distinct lines make repeats and ties frequent, which is where two correct walks could
  // choose different steps. Lengths run from 0 to 39, so empty sides can occur too.
  const std::vector<std::string> alphabet = {"a", "b", "c", "", "d\r"};
  for (int round = 0; round < 400; ++round) {
    std::vector<std::string> left(random() % 40), right(random() % 40);
    for (auto& line : left) line = alphabet[random() % alphabet.size()];
    for (auto& line : right) line = alphabet[random() % alphabet.size()];
    // These views point into left and right, which must stay unchanged until both walks are done.
    const std::vector<std::string_view> a(left.begin(), left.end());
    const std::vector<std::string_view> b(right.begin(), right.end());
    const auto got = diff_lines(a, b);
    const auto want = full_table_walk(a, b);
    ASSERT_EQ(got.size(), want.size()) << "round " << round;
    for (std::size_t k = 0; k < got.size(); ++k) {
      ASSERT_EQ(got[k].op, want[k].op) << "round " << round << " step " << k;
      ASSERT_EQ(got[k].before, want[k].before);
      ASSERT_EQ(got[k].after, want[k].after);
    }
  }
}

TEST(DiffWalk, SplitsAtLineFeedsOnly) {
  // Empty text is one empty line, not zero lines. A final line feed likewise yields an empty last
  // line, and a carriage return stays part of its line.
  EXPECT_EQ(split_lines(""), (std::vector<std::string_view>{""}));
  EXPECT_EQ(split_lines("a\r\nb\n"), (std::vector<std::string_view>{"a\r", "b", ""}));
}

}  // namespace
}  // namespace korvel::change_history
