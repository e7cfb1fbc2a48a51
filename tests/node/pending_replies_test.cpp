// The table of pending replies of one connection with a waiter of the test's own, which writes
// how its wait ended ("name: reply", "name failed: text", "name dropped") to a journal the case
// reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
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

constexpr const char* kLost = "the connection was lost";

std::optional<std::uint64_t> add(Table& table, Journal& journal, const std::string& name,
                                 ReplyKey key, std::optional<std::string> lost = {},
                                 NodeErrorRule rule = NodeErrorRule::ignored,
                                 std::string type = {}) {
  return table.add(std::move(key), JournalWaiter(journal, name), std::move(lost), rule,
                   std::move(type));
}

TEST(PendingReplyTable, ARequestIdAndATagOfTheSameTextAreKeysOfTheirOwn) {
  Journal journal;  // outlives the table, whose last waiters write to it as they go
  Table table(kLost);
  EXPECT_TRUE(add(table, journal, "by id", ReplyKey::id("project_created")));
  EXPECT_TRUE(add(table, journal, "by tag", ReplyKey::tag("project_created")));
  EXPECT_TRUE(table.answer(ReplyKey::tag("project_created"), "created"));
  EXPECT_TRUE(table.fail(ReplyKey::id("project_created"), "refused"));
  // Each reply ends one wait, once.
  EXPECT_FALSE(table.answer(ReplyKey::tag("project_created"), "again"));
  EXPECT_FALSE(table.fail(ReplyKey::id("project_created"), "again"));
  EXPECT_EQ(journal, (Journal{"by tag: created", "by id failed: refused"}));
  EXPECT_EQ(table.size(), 0u);
}

// Whatever the key (a tag, a field two requests share such as the session a kill names), it
// holds one request: a second is refused while the first waits, and while the late reply of the
// first, which gave up after it was sent, has not come; that reply answers nobody.
TEST(PendingReplyTable, AKeyHoldsOneRequestUntilItsReplyComes) {
  const ReplyKey keys[] = {ReplyKey::tag("local_addresses"),
                           ReplyKey::id("11111111-2222-3333-4444-555555555555")};
  for (const ReplyKey& key : keys) {
    SCOPED_TRACE(key.text);
    Journal journal;
    Table table(kLost);
    const auto first = add(table, journal, "first", key);
    ASSERT_TRUE(first);
    EXPECT_FALSE(add(table, journal, "second", key));
    table.withdraw_sent(key, *first);
    EXPECT_FALSE(add(table, journal, "third", key));
    EXPECT_FALSE(table.answer(key, "answer to the first"));
    const auto fourth = add(table, journal, "fourth", key);
    ASSERT_TRUE(fourth);
    EXPECT_TRUE(table.answer(key, "answer to the fourth"));
    // A request withdrawn before it went out frees its key at once.
    const auto fifth = add(table, journal, "fifth", key);
    ASSERT_TRUE(fifth);
    table.withdraw(key, *fifth);
    EXPECT_TRUE(add(table, journal, "sixth", key));
    EXPECT_EQ(journal, (Journal{"second dropped", "first dropped", "third dropped",
                                "fourth: answer to the fourth", "fifth dropped"}));
  }
}

// Requests the node never answers leave no more behind than the bound of drains, however many
// time out: past it the oldest drain is forgotten (its key free again, its late reply answering
// nobody), while the newer ones still keep their late replies from the next waiters of their keys.
TEST(PendingReplyTable, WhatTimedOutRequestsLeaveIsBoundedOldestForgottenFirst) {
  Journal journal;
  Table table(kLost);
  const auto key = [](std::size_t n) { return ReplyKey::id("request-" + std::to_string(n)); };
  const std::size_t gave_up = kMostDrains * 3;
  for (std::size_t n = 0; n < gave_up; ++n) {
    const auto ticket = add(table, journal, "timed out", key(n));
    ASSERT_TRUE(ticket);
    table.withdraw_sent(key(n), *ticket);
    EXPECT_LE(table.size(), kMostDrains);
  }
  EXPECT_EQ(table.size(), kMostDrains);
  // The oldest went first: its key is free, its late reply answers nobody.
  EXPECT_FALSE(table.answer(key(0), "very late"));
  EXPECT_TRUE(add(table, journal, "after the oldest", key(0)));
  EXPECT_TRUE(table.answer(key(0), "its own"));
  // The newest still drain: a later request of the same key waits for its turn.
  const std::size_t newest = gave_up - 1;
  EXPECT_FALSE(add(table, journal, "behind the newest", key(newest)));
  EXPECT_FALSE(table.answer(key(newest), "late reply of the newest"));
  EXPECT_TRUE(add(table, journal, "after the newest", key(newest)));
  // A drain stays while fewer than the bound gave up after it.
  const auto kept = add(table, journal, "kept", ReplyKey::tag("kept"));
  ASSERT_TRUE(kept);
  table.withdraw_sent(ReplyKey::tag("kept"), *kept);
  for (std::size_t n = gave_up; n < gave_up + kMostDrains - 1; ++n) {
    const auto ticket = add(table, journal, "timed out", key(n));
    ASSERT_TRUE(ticket);
    table.withdraw_sent(key(n), *ticket);
  }
  EXPECT_FALSE(add(table, journal, "behind the kept", ReplyKey::tag("kept")));
  EXPECT_EQ(journal.back(), "behind the kept dropped");
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "after the oldest: its own"), 1);
}

TEST(PendingReplyTable, AWaitThatEndsTakesOutOnlyItsOwnEntry) {
  Journal journal;
  Table table(kLost);
  const auto first = add(table, journal, "first", ReplyKey::id("r1"));
  ASSERT_TRUE(first);
  EXPECT_TRUE(table.answer(ReplyKey::id("r1"), "done"));
  const auto second = add(table, journal, "second", ReplyKey::id("r1"));
  ASSERT_TRUE(second);
  // The first wait's late withdrawal and drain leave the second one's entry.
  table.withdraw(ReplyKey::id("r1"), *first);
  table.withdraw_sent(ReplyKey::id("r1"), *first);
  EXPECT_EQ(table.size(), 1u);
  EXPECT_TRUE(table.answer(ReplyKey::id("r1"), "again"));
  EXPECT_EQ(journal, (Journal{"first: done", "second: again"}));
}

TEST(PendingReplyTable, AReplyByTagIsMadeOnlyWhenSomeoneWaitsForIt) {
  Journal journal;
  Table table(kLost);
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

// The connection's end fails every wait once, with its own text or the table's, ends the drains
// and refuses every later wait; at the application's end the waits take its text instead.
TEST(PendingReplyTable, TheConnectionsEndFailsEveryWaitOnceAndTakesNoMore) {
  struct Case {
    std::optional<std::string> instead;
    Journal ends;
  };
  const Case cases[] = {
      {std::nullopt,
       {"chunk failed: connection lost before the transfer finished",
        "git failed: connection lost before git answered",
        "project failed: the connection was lost"}},
      {"the application is closing",
       {"chunk failed: the application is closing", "git failed: the application is closing",
        "project failed: the application is closing"}},
  };
  for (const Case& c : cases) {
    Journal journal;
    Table table(kLost);
    add(table, journal, "git", ReplyKey::id("r1"), "connection lost before git answered");
    add(table, journal, "chunk", ReplyKey::id("r2"),
        "connection lost before the transfer finished");
    add(table, journal, "project", ReplyKey::tag("project_created"));
    const auto drained = add(table, journal, "drained", ReplyKey::tag("local_addresses"));
    table.withdraw_sent(ReplyKey::tag("local_addresses"), *drained);
    table.connection_lost(c.instead);
    table.connection_lost();
    Journal ends(journal.begin() + 1, journal.end());
    std::ranges::sort(ends);
    EXPECT_EQ(ends, c.ends);
    EXPECT_EQ(table.size(), 0u);
    EXPECT_TRUE(table.closed());
    EXPECT_FALSE(add(table, journal, "later", ReplyKey::tag("project_created")));
    EXPECT_FALSE(table.answer(ReplyKey::tag("project_created"), "from the next connection"));
  }
}

// An error naming the id of a request in the table answers that request alone; any other fails
// the waits whose rules it meets.
TEST(PendingReplyTable, TheNodesErrorFailsTheRequestItNamesOrTheWaitsItsRulesName) {
  const std::string kSession = "11111111-2222-3333-4444-555555555555";
  const std::string kOther = "99999999-2222-3333-4444-555555555555";
  const std::string kGitLog = "22222222-2222-3333-4444-555555555555";
  const std::string kGaveUp = "33333333-2222-3333-4444-555555555555";
  struct Case {
    std::vector<std::string> named;
    Journal ends;
  };
  const Case cases[] = {
      {{}, {"any failed: busy", "kill failed: busy", "tag failed: busy", "unnamed failed: busy"}},
      {{kSession}, {"kill failed: busy"}},
      {{kOther}, {"any failed: busy"}},
      {{kGitLog}, {"git_log failed: busy"}},
      {{kGitLog, kOther}, {"git_log failed: busy"}},
      // The late answer of a request that gave up: taken, and it fails nobody else.
      {{kGaveUp}, {}},
  };
  for (const Case& c : cases) {
    Journal journal;
    Table table(kLost);
    add(table, journal, "any", ReplyKey::tag("watch_token_list"), {}, NodeErrorRule::any);
    add(table, journal, "unnamed", ReplyKey::tag("session_created"), {}, NodeErrorRule::unnamed);
    add(table, journal, "kill", ReplyKey::id(kSession), {}, NodeErrorRule::unnamed_or_key);
    // A tag is never an id the text names, even when it reads like one.
    add(table, journal, "tag", ReplyKey::tag(kSession), {}, NodeErrorRule::unnamed_or_key);
    add(table, journal, "git_log", ReplyKey::id(kGitLog), "lost", NodeErrorRule::ignored);
    const auto gave_up = add(table, journal, "gave up", ReplyKey::id(kGaveUp));
    table.withdraw_sent(ReplyKey::id(kGaveUp), *gave_up);
    journal.clear();
    table.node_error("busy", c.named);
    std::ranges::sort(journal);
    EXPECT_EQ(journal, c.ends);
    const bool gave_up_taken = c.named == std::vector<std::string>{kGaveUp};
    EXPECT_EQ(table.size(), 6u - c.ends.size() - (gave_up_taken ? 1 : 0));
  }
}

// An error naming a request the connection issued, already answered or long given up, concerns
// that request alone; only the bounded record of the latest ids keeps them.
TEST(PendingReplyTable, AnErrorNamingAnAnsweredRequestFailsNobodyElse) {
  const std::string kAnswered = "44444444-2222-3333-4444-555555555555";
  Journal journal;
  Table table(kLost);
  add(table, journal, "answered", ReplyKey::id(kAnswered));
  ASSERT_TRUE(table.answer(ReplyKey::id(kAnswered), "done"));
  add(table, journal, "any", ReplyKey::tag("watch_token_list"), {}, NodeErrorRule::any);
  table.node_error("git log failed", std::vector<std::string>{kAnswered});
  EXPECT_EQ(journal, (Journal{"answered: done"}));
  // Once as many newer ids were issued as the record holds, the answered one is forgotten.
  for (std::size_t n = 0; n < kRecentRequestIds; ++n) {
    const ReplyKey key = ReplyKey::id("newer " + std::to_string(n));
    const auto ticket = add(table, journal, "newer", key);
    table.withdraw(key, *ticket);
  }
  journal.clear();
  table.node_error("git log failed", std::vector<std::string>{kAnswered});
  EXPECT_EQ(journal, (Journal{"any failed: git log failed"}));
}

// An error that addresses no request ends each drain whose rule it meets, as it would have
// failed its waiter, so that the key is free again; a drain whose rule it does not meet stays.
TEST(PendingReplyTable, AnUnaddressedErrorEndsTheDrainsWhoseRuleItMeets) {
  const std::string kNamed = "55555555-2222-3333-4444-555555555555";
  struct Case {
    std::vector<std::string> named;
    std::vector<std::string> drains_left;
  };
  const Case cases[] = {
      {{}, {"ignored"}},
      {{kNamed}, {"ignored", "unnamed", "unnamed_or_key"}},
  };
  for (const Case& c : cases) {
    Journal journal;
    Table table(kLost);
    const std::pair<std::string, NodeErrorRule> drains[] = {
        {"any", NodeErrorRule::any},
        {"ignored", NodeErrorRule::ignored},
        {"unnamed", NodeErrorRule::unnamed},
        {"unnamed_or_key", NodeErrorRule::unnamed_or_key},
    };
    for (const auto& [name, rule] : drains) {
      const auto ticket = add(table, journal, name, ReplyKey::tag(name), {}, rule);
      table.withdraw_sent(ReplyKey::tag(name), *ticket);
    }
    table.node_error("a project named p already exists", c.named);
    std::vector<std::string> left;
    for (const auto& [name, rule] : drains) {
      const auto again = add(table, journal, name + " again", ReplyKey::tag(name), {}, rule);
      if (!again) left.push_back(name);
    }
    EXPECT_EQ(left, c.drains_left);
  }
}

TEST(PendingReplyTable, AWaiterEndsOutsideTheTableSoItMayWaitAgain) {
  // Each waiter, as it ends, adds a new wait to the same table: ending it while the table is
  // locked would deadlock.
  Journal journal;
  Table table(kLost);
  auto again = [&](std::string name) {
    return [&table, &journal, name] {
      table.add(ReplyKey::id(name + " again"), JournalWaiter(journal, name + " again"),
                std::nullopt, NodeErrorRule::ignored);
    };
  };
  auto add_again = [&](const std::string& name, ReplyKey key, std::optional<std::string> lost,
                       NodeErrorRule rule) {
    return table.add(std::move(key), JournalWaiter(journal, name, again(name)), std::move(lost),
                     rule);
  };
  add_again("answered", ReplyKey::id("a"), std::nullopt, NodeErrorRule::ignored);
  add_again("tagged", ReplyKey::tag("t"), std::nullopt, NodeErrorRule::ignored);
  add_again("refused", ReplyKey::id("e"), std::nullopt, NodeErrorRule::any);
  const auto withdrawn =
      add_again("withdrawn", ReplyKey::id("w"), std::nullopt, NodeErrorRule::ignored);
  const auto drained =
      add_again("drained", ReplyKey::id("d"), std::nullopt, NodeErrorRule::ignored);
  table.answer(ReplyKey::id("a"), "yes");
  table.answer_tag("t", [] { return std::string("tag"); });
  table.node_error("busy", {});
  table.withdraw(ReplyKey::id("w"), *withdrawn);
  table.withdraw_sent(ReplyKey::id("d"), *drained);
  EXPECT_EQ(journal, (Journal{"answered: yes", "tagged: tag", "refused failed: busy",
                              "withdrawn dropped", "drained dropped"}));
  // At the connection's end every wait fails, the new ones too; one added then is refused.
  journal.clear();
  add_again("lost", ReplyKey::id("l"), "gone", NodeErrorRule::ignored);
  table.connection_lost();
  std::ranges::sort(journal);
  EXPECT_EQ(journal, (Journal{"answered again failed: the connection was lost",
                              "drained again failed: the connection was lost", "lost again dropped",
                              "lost failed: gone", "refused again failed: the connection was lost",
                              "tagged again failed: the connection was lost",
                              "withdrawn again failed: the connection was lost"}));
}

// A request waiting for its key's turn is told each time an entry leaves (or begins to drain),
// after the table let go of its lock, so that it may look at the table again at once.
TEST(PendingReplyTable, EveryEntryThatLeavesIsToldWithTheTableFree) {
  Journal journal;
  std::vector<std::size_t> sizes_seen;
  Table* watched = nullptr;
  Table table(kLost, [&] { sizes_seen.push_back(watched->size()); });
  watched = &table;
  const auto tag = ReplyKey::tag("session_created");
  const auto first = add(table, journal, "first", tag, {}, NodeErrorRule::ignored, "new_session");
  ASSERT_TRUE(first);
  table.withdraw_sent(tag, *first);
  EXPECT_EQ(sizes_seen, (std::vector<std::size_t>{1}));
  // The late reply is drained: the entry leaves.
  EXPECT_FALSE(table.answer(tag, "late"));
  add(table, journal, "by id", ReplyKey::id("r1"), "lost");
  const auto withdrawn = add(table, journal, "withdrawn", ReplyKey::id("r2"));
  table.withdraw(ReplyKey::id("r2"), *withdrawn);
  table.connection_lost();
  EXPECT_EQ(sizes_seen, (std::vector<std::size_t>{1, 0, 1, 0}));
  EXPECT_EQ(journal, (Journal{"first dropped", "withdrawn dropped", "by id failed: lost"}));
}

// A message that refuses some requests and answers others fails only a waiter of the requests
// it refuses; a late reply that is drained refuses nobody.
TEST(PendingReplyTable, ARefusalOfSomeRequestsFailsOnlyTheirWaiters) {
  Journal journal;
  Table table(kLost);
  const std::string_view refused[] = {"create_factory_share"};
  add(table, journal, "share", ReplyKey::id("r1"), {}, NodeErrorRule::ignored,
      "create_factory_share");
  add(table, journal, "card", ReplyKey::id("r2"), {}, NodeErrorRule::ignored, "save_factory_card");
  const auto late = add(table, journal, "gave up", ReplyKey::id("r3"), {}, NodeErrorRule::ignored,
                        "create_factory_share");
  table.withdraw_sent(ReplyKey::id("r3"), *late);
  EXPECT_TRUE(table.fail_for(ReplyKey::id("r1"), refused, "sharing is off"));
  EXPECT_FALSE(table.fail_for(ReplyKey::id("r2"), refused, "saved"));
  EXPECT_TRUE(table.answer(ReplyKey::id("r2"), "saved"));
  EXPECT_FALSE(table.fail_for(ReplyKey::id("r3"), refused, "too late"));
  EXPECT_FALSE(table.fail_for(ReplyKey::id("r4"), refused, "nobody"));
  EXPECT_EQ(journal, (Journal{"gave up dropped", "share failed: sharing is off", "card: saved"}));
  EXPECT_EQ(table.size(), 0u);
}

// A request the node does not know fails its waiters and ends the drains of its kind, since no
// other answer comes for them.
TEST(PendingReplyTable, AnUnknownRequestFailsItsWaitersAndEndsItsDrains) {
  Journal journal;
  Table table(kLost);
  add(table, journal, "waiting", ReplyKey::id("r1"), {}, NodeErrorRule::ignored, "git_log");
  const auto late =
      add(table, journal, "gave up", ReplyKey::id("r2"), {}, NodeErrorRule::ignored, "git_log");
  add(table, journal, "other", ReplyKey::id("r3"), {}, NodeErrorRule::ignored, "git_refs");
  table.withdraw_sent(ReplyKey::id("r2"), *late);
  table.request_refused("git_log", "unknown request git_log");
  EXPECT_EQ(journal, (Journal{"gave up dropped", "waiting failed: unknown request git_log"}));
  EXPECT_EQ(table.size(), 1u);
}

}  // namespace
}  // namespace korvel::node
