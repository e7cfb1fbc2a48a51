// The table of pending replies with a waiter of the test's own, which writes how its wait ended
// ("name: reply", "name failed: text", "name dropped") to a journal the case reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "node/pending_replies.h"

namespace korvel::node {
namespace {

using Journal = std::vector<std::string>;

class JournalWaiter {
 public:
  JournalWaiter(Journal& journal, std::string name, std::function<void()> on_end = {})
      : journal_(&journal), name_(std::move(name)), on_end_(std::move(on_end)) {}
  JournalWaiter(JournalWaiter&& other) noexcept
      : journal_(std::exchange(other.journal_, nullptr)),
        name_(std::move(other.name_)),
        on_end_(std::move(other.on_end_)) {}
  JournalWaiter& operator=(JournalWaiter&& other) noexcept {
    end("dropped");
    journal_ = std::exchange(other.journal_, nullptr);
    name_ = std::move(other.name_);
    on_end_ = std::move(other.on_end_);
    return *this;
  }
  ~JournalWaiter() { end("dropped"); }

  void complete(std::string reply) { end(": " + reply); }
  void fail(std::string text) { end(" failed: " + text); }

 private:
  void end(const std::string& how) {
    if (!journal_) return;
    std::exchange(journal_, nullptr)->push_back(name_ + (how == "dropped" ? " dropped" : how));
    if (on_end_) on_end_();
  }

  Journal* journal_;
  std::string name_;
  std::function<void()> on_end_;
};

using Table = PendingReplyTable<std::string, JournalWaiter>;

std::chrono::steady_clock::time_point later() {
  return std::chrono::steady_clock::now() + std::chrono::seconds(30);
}

std::uint64_t add(Table& table, Journal& journal, const std::string& name, ReplyKey key,
                  std::optional<std::string> lost = {},
                  NodeErrorRule rule = NodeErrorRule::ignored) {
  return table.add(std::move(key), JournalWaiter(journal, name), later(), std::move(lost), rule);
}

TEST(PendingReplyTable, ARequestIdAndATagOfTheSameTextAreKeysOfTheirOwn) {
  Journal journal;  // outlives the table, whose last waiters write to it as they go
  Table table;
  add(table, journal, "by id", ReplyKey::id("project_created"));
  add(table, journal, "by tag", ReplyKey::tag("project_created"));
  EXPECT_TRUE(table.answer(ReplyKey::tag("project_created"), "created"));
  EXPECT_TRUE(table.fail(ReplyKey::id("project_created"), "refused"));
  // Each reply ends one wait, once.
  EXPECT_FALSE(table.answer(ReplyKey::tag("project_created"), "again"));
  EXPECT_FALSE(table.fail(ReplyKey::id("project_created"), "again"));
  EXPECT_EQ(journal, (Journal{"by tag: created", "by id failed: refused"}));
  EXPECT_EQ(table.size(), 0u);
}

TEST(PendingReplyTable, AWaitThatEndsTakesOutOnlyItsOwnEntry) {
  Journal journal;
  Table table;
  const auto first = add(table, journal, "first", ReplyKey::id("r1"));
  const auto second = add(table, journal, "second", ReplyKey::id("r1"));
  // The newer wait took the key: the first is dropped unanswered, and its late withdrawal
  // leaves the second one's entry.
  EXPECT_EQ(journal, (Journal{"first dropped"}));
  table.withdraw(ReplyKey::id("r1"), first);
  EXPECT_EQ(table.size(), 1u);
  table.withdraw(ReplyKey::id("r1"), second);
  EXPECT_EQ(journal, (Journal{"first dropped", "second dropped"}));
  EXPECT_EQ(table.size(), 0u);
  // A ticket withdrawn after its reply came leaves nothing to take.
  const auto third = add(table, journal, "third", ReplyKey::id("r1"));
  EXPECT_TRUE(table.answer(ReplyKey::id("r1"), "done"));
  table.withdraw(ReplyKey::id("r1"), third);
  EXPECT_EQ(journal.back(), "third: done");
}

TEST(PendingReplyTable, AReplyByTagIsMadeOnlyWhenSomeoneWaitsForIt) {
  Journal journal;
  Table table;
  int made = 0;
  auto make = [&] {
    ++made;
    return std::string("fields");
  };
  EXPECT_FALSE(table.answer_tag("watch_token_list", make));
  add(table, journal, "list", ReplyKey::tag("watch_token_list"));
  // A request id of the tag's text is not the tag's waiter.
  add(table, journal, "other", ReplyKey::id("watch_token_list"));
  EXPECT_TRUE(table.answer_tag("watch_token_list", make));
  EXPECT_EQ(made, 1);
  EXPECT_EQ(journal, (Journal{"list: fields"}));
  EXPECT_EQ(table.size(), 1u);
}

TEST(PendingReplyTable, TearingDownTheConnectionFailsEachWaitThatAsksOnce) {
  Journal journal;
  Table table;
  add(table, journal, "git", ReplyKey::id("r1"), "connection lost before git answered");
  add(table, journal, "chunk", ReplyKey::id("r2"), "connection lost");
  add(table, journal, "project", ReplyKey::tag("project_created"));
  table.connection_lost();
  table.connection_lost();
  EXPECT_EQ(journal, (Journal{"git failed: connection lost before git answered",
                              "chunk failed: connection lost"}));
  EXPECT_EQ(table.size(), 1u);
  EXPECT_FALSE(table.fail(ReplyKey::id("r1"), "late"));
  // Left to its deadline, it still takes the reply that comes on the next connection.
  EXPECT_TRUE(table.answer(ReplyKey::tag("project_created"), "created"));
  EXPECT_EQ(journal.back(), "project: created");
}

TEST(PendingReplyTable, TheNodesErrorFailsTheWaitsItsRulesName) {
  const std::string kSession = "11111111-2222-3333-4444-555555555555";
  const std::string kOther = "99999999-2222-3333-4444-555555555555";
  struct Case {
    std::vector<std::string> named;
    Journal ends;
  };
  const Case cases[] = {
      {{}, {"kill failed: busy", "any failed: busy", "unnamed failed: busy", "tag failed: busy"}},
      {{kSession}, {"kill failed: busy", "any failed: busy"}},
      {{kOther}, {"any failed: busy"}},
  };
  for (const Case& c : cases) {
    Journal journal;
    Table table;
    add(table, journal, "any", ReplyKey::tag("watch_token_list"), {}, NodeErrorRule::any);
    add(table, journal, "unnamed", ReplyKey::tag("session_created"), {}, NodeErrorRule::unnamed);
    add(table, journal, "kill", ReplyKey::id(kSession), {}, NodeErrorRule::unnamed_or_key);
    // A tag is never an id the text names, even when it reads like one.
    add(table, journal, "tag", ReplyKey::tag(kSession), {}, NodeErrorRule::unnamed_or_key);
    add(table, journal, "ignored", ReplyKey::id("r1"), "lost", NodeErrorRule::ignored);
    table.node_error("busy", c.named);
    std::ranges::sort(journal);
    Journal ends = c.ends;
    std::ranges::sort(ends);
    EXPECT_EQ(journal, ends);
    EXPECT_EQ(table.size(), 5u - c.ends.size());
  }
}

TEST(PendingReplyTable, AWaiterEndsOutsideTheTableSoItMayWaitAgain) {
  // Each waiter, as it ends, adds a new wait to the same table: ending it while the table is
  // locked would deadlock.
  Journal journal;
  Table table;
  auto again = [&](std::string name) {
    return [&table, &journal, name] {
      table.add(ReplyKey::id(name + " again"), JournalWaiter(journal, name + " again"), later(),
                std::nullopt, NodeErrorRule::ignored);
    };
  };
  auto add_again = [&](const std::string& name, ReplyKey key, std::optional<std::string> lost,
                       NodeErrorRule rule) {
    return table.add(std::move(key), JournalWaiter(journal, name, again(name)), later(),
                     std::move(lost), rule);
  };
  add_again("answered", ReplyKey::id("a"), std::nullopt, NodeErrorRule::ignored);
  add_again("tagged", ReplyKey::tag("t"), std::nullopt, NodeErrorRule::ignored);
  add_again("lost", ReplyKey::id("l"), "gone", NodeErrorRule::ignored);
  add_again("refused", ReplyKey::id("e"), std::nullopt, NodeErrorRule::any);
  add_again("replaced", ReplyKey::id("r"), std::nullopt, NodeErrorRule::ignored);
  const auto withdrawn =
      add_again("withdrawn", ReplyKey::id("w"), std::nullopt, NodeErrorRule::ignored);
  table.answer(ReplyKey::id("a"), "yes");
  table.answer_tag("t", [] { return std::string("tag"); });
  table.connection_lost();
  table.node_error("busy", {});
  table.add(ReplyKey::id("r"), JournalWaiter(journal, "newer"), later(), std::nullopt,
            NodeErrorRule::ignored);
  table.withdraw(ReplyKey::id("w"), withdrawn);
  EXPECT_EQ(journal, (Journal{"answered: yes", "tagged: tag", "lost failed: gone",
                              "refused failed: busy", "replaced dropped", "withdrawn dropped"}));
  EXPECT_EQ(table.size(), 7u);
}

// A request waiting for its tag's turn is told each time an entry leaves, after the table let go
// of its lock (the waiter looks at the table again at once), and learns when a drained tag frees
// itself.
TEST(PendingReplyTable, EveryEntryThatLeavesIsToldWithTheTableFree) {
  Journal journal;
  std::vector<std::size_t> sizes_seen;
  Table* watched = nullptr;
  Table table([&] { sizes_seen.push_back(watched->size()); });
  watched = &table;
  const auto tag = ReplyKey::tag("session_created");
  const auto first = table.add_if_free(tag, JournalWaiter(journal, "first"), later(), {},
                                       NodeErrorRule::ignored, "new_session");
  ASSERT_TRUE(first);
  std::chrono::steady_clock::time_point drained_at{};
  EXPECT_FALSE(table.add_if_free(tag, JournalWaiter(journal, "second"), later(), {},
                                 NodeErrorRule::ignored, "new_session", &drained_at));
  // Taken by a waiting entry, which tells no time of its own.
  EXPECT_EQ(drained_at, std::chrono::steady_clock::time_point{});
  const auto drain_end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  table.withdraw_sent(tag, *first, drain_end);
  EXPECT_FALSE(table.add_if_free(tag, JournalWaiter(journal, "third"), later(), {},
                                 NodeErrorRule::ignored, "new_session", &drained_at));
  EXPECT_EQ(drained_at, drain_end);
  // The waiter that gave up is told of too: the tag frees itself at a time now known.
  EXPECT_EQ(sizes_seen, (std::vector<std::size_t>{1}));
  // The late reply is drained: the entry leaves.
  EXPECT_FALSE(table.answer(tag, "late"));
  add(table, journal, "by id", ReplyKey::id("r1"), "lost");
  add(table, journal, "withdrawn", ReplyKey::id("r2"));
  table.withdraw(ReplyKey::id("r2"), add(table, journal, "withdrawn again", ReplyKey::id("r2")));
  table.connection_lost();
  EXPECT_EQ(sizes_seen, (std::vector<std::size_t>{1, 0, 1, 0}));
  EXPECT_EQ(journal,
            (Journal{"second dropped", "first dropped", "third dropped", "withdrawn dropped",
                     "withdrawn again dropped", "by id failed: lost"}));
}

// A message that refuses some requests and answers others fails only a waiter of the requests
// it refuses; a late reply that is drained refuses nobody.
TEST(PendingReplyTable, ARefusalOfSomeRequestsFailsOnlyTheirWaiters) {
  Journal journal;
  Table table;
  const std::string_view refused[] = {"create_factory_share"};
  table.add(ReplyKey::id("r1"), JournalWaiter(journal, "share"), later(), {},
            NodeErrorRule::ignored, "create_factory_share");
  table.add(ReplyKey::id("r2"), JournalWaiter(journal, "card"), later(), {}, NodeErrorRule::ignored,
            "save_factory_card");
  const auto late = table.add(ReplyKey::id("r3"), JournalWaiter(journal, "gave up"), later(), {},
                              NodeErrorRule::ignored, "create_factory_share");
  table.withdraw_sent(ReplyKey::id("r3"), late, later());
  EXPECT_TRUE(table.fail_for(ReplyKey::id("r1"), refused, "sharing is off"));
  EXPECT_FALSE(table.fail_for(ReplyKey::id("r2"), refused, "saved"));
  EXPECT_TRUE(table.answer(ReplyKey::id("r2"), "saved"));
  EXPECT_FALSE(table.fail_for(ReplyKey::id("r3"), refused, "too late"));
  EXPECT_FALSE(table.fail_for(ReplyKey::id("r4"), refused, "nobody"));
  EXPECT_EQ(journal, (Journal{"gave up dropped", "share failed: sharing is off", "card: saved"}));
  EXPECT_EQ(table.size(), 0u);
}

}  // namespace
}  // namespace korvel::node
