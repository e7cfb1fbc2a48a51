// The owners the application state is made of: how the connection slot settles a race between a
// connect command and the reader of the socket it set up, what the session cache keeps, and how
// the detached window state saves the remembered windows.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/state/connection_scope.h"
#include "app/state/connection_slot.h"
#include "app/state/detached_window_state.h"
#include "app/state/session_cache.h"
#include "app/state/terminal_echo_probe.h"
#include "app/waits/scopes_for_tests.h"
#include "protocol/json/uuid.h"
#include "protocol/json/value.h"

namespace korvel::app {
namespace {

// A connection record whose tasks count their aborts, with a scope of its own.
struct Counted {
  std::shared_ptr<NodeConnection> record = std::make_shared<NodeConnection>();
  std::shared_ptr<int> aborts = std::make_shared<int>(0);

  Counted(std::uint64_t generation, WaitScope& application) {
    record->generation = generation;
    record->abort_reader = [count = aborts] { ++*count; };
    record->scope = std::make_shared<ConnectionScope>(application);
  }
  // Its tasks were stopped once and its waits ended.
  bool ended() const { return *aborts == 1 && record->scope->ended(); }
};

TEST(ConnectionSlot, OnlyTheNewestAttemptInstallsAndEndsWhatItReplaces) {
  WaitScope application = WaitScopeForTests::root(std::string(kApplicationClosingText));
  ConnectionSlot slot;
  EXPECT_EQ(slot.current().error().message, "not connected to daemon");
  WaitingCommandScope command = WaitingCommandScopeForTests::inside(application);
  EXPECT_EQ(slot.send(command, "{}").error().message, "not connected to daemon");

  const std::uint64_t first = slot.begin_attempt();
  Counted one(first, application);
  std::optional<std::string> closed;
  ASSERT_TRUE(slot.install(one.record, &closed));
  EXPECT_TRUE(slot.connected());
  EXPECT_EQ(*one.aborts, 0);
  EXPECT_FALSE(one.record->scope->ended());

  // An attempt that began before a newer one (or a disconnect) never takes the slot.
  Counted late(first, application);
  slot.begin_attempt();
  EXPECT_FALSE(slot.install(late.record, &closed));
  EXPECT_EQ(closed, std::nullopt);
  EXPECT_TRUE(late.ended());
  EXPECT_EQ(slot.current().value(), one.record);

  Counted newest(first + 1, application);
  ASSERT_TRUE(slot.install(newest.record, &closed));
  EXPECT_TRUE(one.ended());
  EXPECT_EQ(slot.current().value(), newest.record);
  slot.disconnect();
  EXPECT_TRUE(newest.ended());
  EXPECT_FALSE(slot.connected());
}

// A command holds the connection it took at its first use: a connection installed after that,
// or none at all, is not the command's; one that found none keeps none.
TEST(ConnectionSlot, ACommandHoldsTheConnectionItTookFirst) {
  WaitScope application = WaitScopeForTests::root(std::string(kApplicationClosingText));
  ConnectionSlot slot;
  WaitingCommandScope before = WaitingCommandScopeForTests::inside(application);
  EXPECT_EQ(slot.held(before).error().message, "not connected to daemon");
  Counted one(slot.begin_attempt(), application);
  // A writer that queues at once while its connection lasts.
  one.record->send = [](std::string, TaskClock::time_point, WaitScope& scope) -> Status<> {
    if (scope.ended()) return Error{"the wait ended"};
    return Unit{};
  };
  std::optional<std::string> closed;
  ASSERT_TRUE(slot.install(one.record, &closed));
  WaitingCommandScope during = WaitingCommandScopeForTests::inside(application);
  EXPECT_EQ(slot.held(during).value(), one.record);
  EXPECT_EQ(slot.held(before).error().message, "not connected to daemon");
  EXPECT_TRUE(slot.send(during, "{}"));

  Counted next(slot.begin_attempt(), application);
  ASSERT_TRUE(slot.install(next.record, &closed));
  EXPECT_EQ(slot.held(during).value(), one.record);
  EXPECT_EQ(slot.send(during, "{}").error().message, "the connection was lost");
  WaitingCommandScope after = WaitingCommandScopeForTests::inside(application);
  EXPECT_EQ(slot.held(after).value(), next.record);
  slot.disconnect();
  EXPECT_EQ(slot.held(after).value(), next.record);
  EXPECT_TRUE(next.ended());
}

// The slot keeps a command's connection only until the command ends, by its own end or the
// application's: the ended command has none to work on, and the slot lets the record go.
TEST(ConnectionSlot, ACommandsEndLetsGoOfTheConnectionItHeld) {
  const std::function<void(WaitScope&, WaitingCommandScope&)> ends[] = {
      [](WaitScope&, WaitingCommandScope& command) { command.waits().end(); },
      [](WaitScope& application, WaitingCommandScope&) { application.end(); },
  };
  for (const auto& end : ends) {
    WaitScope application = WaitScopeForTests::root(std::string(kApplicationClosingText));
    ConnectionSlot slot;
    std::weak_ptr<NodeConnection> released;
    {
      Counted one(slot.begin_attempt(), application);
      released = one.record;
      std::optional<std::string> closed;
      ASSERT_TRUE(slot.install(one.record, &closed));
    }
    WaitingCommandScope command = WaitingCommandScopeForTests::inside(application);
    EXPECT_EQ(slot.held(command).value(), released.lock());
    end(application, command);
    EXPECT_EQ(slot.held(command).error().message, kApplicationClosingText);
    slot.disconnect();
    EXPECT_TRUE(released.expired());
  }
}

TEST(ConnectionSlot, ASocketThatClosesDuringSetUpFailsItsConnectWithTheReason) {
  WaitScope application = WaitScopeForTests::root(std::string(kApplicationClosingText));
  ConnectionSlot slot;
  const std::uint64_t attempt = slot.begin_attempt();
  // The reader ends before the connect command installs the record.
  EXPECT_EQ(slot.end(attempt, "connection lost: reset"), nullptr);
  Counted record(attempt, application);
  std::optional<std::string> closed;
  EXPECT_FALSE(slot.install(record.record, &closed));
  EXPECT_EQ(closed, "connection lost: reset");
  EXPECT_TRUE(record.ended());

  // The end of an older generation leaves a newer attempt alone.
  const std::uint64_t older = slot.begin_attempt();
  const std::uint64_t newer = slot.begin_attempt();
  EXPECT_EQ(slot.end(older, "connection closed"), nullptr);
  Counted current(newer, application);
  closed.reset();
  EXPECT_TRUE(slot.install(current.record, &closed));
  EXPECT_EQ(closed, std::nullopt);
  EXPECT_EQ(slot.end(newer, "connection closed"), current.record);
  EXPECT_FALSE(slot.connected());
}

TEST(ConnectionSlot, AClusterTokenReplacesTheTokenOnlyWhereItWasTheOldClusterToken) {
  struct Case {
    std::string token;
    std::optional<std::string> cluster_token;
    std::string reported;
    std::string token_after;
    std::optional<std::string> cluster_token_after;
  };
  const Case cases[] = {
      {"old", "old", "new", "new", "new"},
      {"mine", "old", "new", "mine", "new"},
      {"mine", std::nullopt, "new", "mine", "new"},
      {"mine", "old", "", "mine", "old"},
  };
  WaitScope application = WaitScopeForTests::root(std::string(kApplicationClosingText));
  for (const Case& c : cases) {
    ConnectionSlot slot;
    Counted record(slot.begin_attempt(), application);
    record.record->token = c.token;
    record.record->cluster_token = c.cluster_token;
    std::optional<std::string> closed;
    ASSERT_TRUE(slot.install(record.record, &closed));
    slot.update_cluster_token(record.record->generation + 1, "elsewhere");
    slot.update_cluster_token(record.record->generation, c.reported);
    EXPECT_EQ(record.record->token, c.token_after) << c.token << " " << c.reported;
    EXPECT_EQ(record.record->cluster_token, c.cluster_token_after) << c.token << " " << c.reported;
  }
}

// Session ids are UUIDs; `n` picks one.
std::string session_id(char n) {
  return std::string(8, n) + "-0000-4000-8000-000000000000";
}

proto::SessionInfo session(char n, const std::string& name) {
  proto::SessionInfo info;
  info.id = *json::parse_uuid(session_id(n));
  info.name = name;
  return info;
}

json::Uuid id(char n) {
  return *json::parse_uuid(session_id(n));
}

std::vector<std::string> names(const SessionCache& cache) {
  std::vector<std::string> out;
  for (const proto::SessionInfo& s : cache.sessions()) out.push_back(s.name.value_or(""));
  return out;
}

constexpr std::size_t kRoomy = 100;

TEST(SessionCache, KeepsOneEntryAnIdAndDropsItWhenTheSessionEnds) {
  SessionCache cache;
  cache.replace({session('a', "first"), session('b', "second")}, kRoomy);
  cache.add_if_absent(session('a', "again"), kRoomy);
  cache.add(session('c', "third"), kRoomy);
  cache.change(id('b'), [](proto::SessionInfo& s) { s = session('b', "renamed"); });
  cache.change(id('d'), [](proto::SessionInfo& s) { s = session('d', "never"); });
  EXPECT_EQ(names(cache), (std::vector<std::string>{"first", "renamed", "third"}));
  cache.remove(id('a'));
  EXPECT_EQ(names(cache), (std::vector<std::string>{"renamed", "third"}));
  cache.clear();
  EXPECT_TRUE(cache.sessions().empty());
  cache.add_if_absent(session('a', "back"), kRoomy);
  EXPECT_EQ(names(cache), (std::vector<std::string>{"back"}));
}

// An id the node names again replaces its entry where it stands, in a list as in an event, and
// the others keep their order through every change.
TEST(SessionCache, AnIdNamedAgainReplacesItsEntryInPlace) {
  SessionCache cache;
  cache.replace({session('a', "a1"), session('b', "b"), session('a', "a2"), session('c', "c")},
                kRoomy);
  EXPECT_EQ(names(cache), (std::vector<std::string>{"a2", "b", "c"}));
  EXPECT_TRUE(cache.add(session('b', "b2"), kRoomy));
  cache.change(id('a'), [](proto::SessionInfo& s) { s.name = "a changed"; });
  EXPECT_EQ(names(cache), (std::vector<std::string>{"a changed", "b2", "c"}));
  cache.remove(id('a'));
  cache.remove(id('b'));
  cache.change(id('b'), [](proto::SessionInfo& s) { s.name = "gone"; });
  EXPECT_EQ(names(cache), (std::vector<std::string>{"c"}));
  // A change that gives the entry another id: found by that id from then on, in place of the
  // entry that id had.
  cache.add(session('d', "d"), kRoomy);
  cache.add(session('e', "old e"), kRoomy);
  cache.change(id('c'), [](proto::SessionInfo& s) { s = session('e', "e"); });
  cache.change(id('c'), [](proto::SessionInfo& s) { s.name = "not c any more"; });
  cache.change(id('e'), [](proto::SessionInfo& s) { s.name = "e changed"; });
  EXPECT_EQ(names(cache), (std::vector<std::string>{"e changed", "d"}));
  // A list from the node replaces every entry and what finds them.
  cache.replace({session('d', "d again")}, kRoomy);
  cache.remove(id('e'));
  cache.change(id('d'), [](proto::SessionInfo& s) { s.name = "d changed"; });
  EXPECT_EQ(names(cache), (std::vector<std::string>{"d changed"}));
}

// Past its cap the cache keeps what it holds: a new id is refused, a held one still replaced,
// and a place freed by an ended session is taken again.
TEST(SessionCache, HoldsAtMostItsCap) {
  SessionCache cache;
  EXPECT_EQ(cache.replace({session('a', "a"), session('b', "b"), session('c', "c")}, 2), 1u);
  EXPECT_FALSE(cache.add(session('d', "d"), 2));
  EXPECT_FALSE(cache.add_if_absent(session('d', "d"), 2));
  EXPECT_TRUE(cache.add(session('a', "a2"), 2));
  EXPECT_TRUE(cache.add_if_absent(session('b', "b2"), 2));
  EXPECT_EQ(names(cache), (std::vector<std::string>{"a2", "b"}));
  cache.remove(id('a'));
  EXPECT_TRUE(cache.add(session('d', "d"), 2));
  EXPECT_EQ(names(cache), (std::vector<std::string>{"b", "d"}));
  EXPECT_EQ(cache.size(), 2u);
}

// The attached sessions hold one entry an id to their own cap: an id attached again is held
// once, one past the cap refused, and a place freed by a detach or an ended session taken again.
TEST(SessionCache, HoldsAttachmentsToTheirCap) {
  SessionCache cache;
  EXPECT_TRUE(cache.attach(id('a'), 2));
  EXPECT_TRUE(cache.attach(id('a'), 2));
  EXPECT_TRUE(cache.attach(id('b'), 2));
  EXPECT_FALSE(cache.attach(id('c'), 2));
  EXPECT_TRUE(cache.attach(id('b'), 2));
  EXPECT_EQ(cache.attached(), 2u);
  cache.detach(id('a'));
  EXPECT_TRUE(cache.attach(id('c'), 2));
  cache.remove(id('b'));
  EXPECT_EQ(cache.attached(), 1u);
  cache.clear();
  EXPECT_EQ(cache.attached(), 0u);
  EXPECT_TRUE(cache.attach(id('a'), 2));
  EXPECT_TRUE(cache.attach(id('b'), 2));
}

// The inputs waiting for their echo are one a session, to a cap: past it a session's input is not
// timed, and one taken makes room again.
TEST(TerminalEchoProbe, TimesTheInputsOfAtMostItsCapOfSessions) {
  TerminalEchoProbe probe;
  probe.set_enabled(true);
  const std::size_t cap = TerminalEchoProbe::kMostPending;
  for (std::size_t k = 0; k < cap; ++k) probe.start("s" + std::to_string(k));
  probe.start("s0");
  probe.start("past");
  EXPECT_FALSE(probe.take("past"));
  EXPECT_TRUE(probe.take("s0"));
  EXPECT_FALSE(probe.take("s0"));
  probe.start("past");
  EXPECT_TRUE(probe.take("past"));
  EXPECT_TRUE(probe.take("s" + std::to_string(cap - 1)));
}

proto::TornOutEntry torn_out(const std::string& label, const std::string& title) {
  proto::TornOutEntry entry;
  entry.context.label = label;
  entry.context.title = title;
  return entry;
}

std::vector<std::string> titles(const DetachedWindowState::Entries& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.context.label + "=" + e.context.title);
  return out;
}

// A folder of the test's own, removed at its end.
class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "korvel-windows-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

TEST(DetachedWindowState, SavesOnlyOnceItHasAFile) {
  TempDir folder;
  DetachedWindowState windows;
  windows.replace_entries({torn_out("a", "1")});
  int saves = 0;
  windows.save([&](const std::filesystem::path&, Result<files::SettingsLock>) -> Status<> {
    ++saves;
    return Unit{};
  });

  const auto file = folder.path() / "torn-out-windows.json";
  windows.set_file(file);
  std::optional<std::filesystem::path> saved_to;
  bool locked = false;
  windows.save([&](const std::filesystem::path& path, Result<files::SettingsLock> lock) {
    saved_to = path;
    locked = static_cast<bool>(lock);
    return Unit{};
  });
  // The save asked for last is made before the saves end.
  windows.end_saves();
  EXPECT_EQ(saves, 0);
  EXPECT_EQ(saved_to, file);
  EXPECT_TRUE(locked);
  // Once they ended, nothing more is saved.
  windows.save([&](const std::filesystem::path&, Result<files::SettingsLock>) -> Status<> {
    ++saves;
    return Unit{};
  });
  EXPECT_EQ(saves, 0);

  EXPECT_FALSE(windows.mark_restored());
  EXPECT_TRUE(windows.mark_restored());
}

// Changes keep coming while the list is saved (each save asks for the next, as a change made
// meanwhile does): the saves are spaced, and such a stream is saved a few times a second, not
// once per change; the saves' end makes the last one asked at once.
TEST(DetachedWindowState, ChangesDuringSavesAreSavedAFewTimesASecond) {
  TempDir folder;
  DetachedWindowState windows;
  windows.set_file(folder.path() / "torn-out-windows.json");
  std::mutex made_lock;
  std::condition_variable made_more;
  int made = 0;
  constexpr int kChanges = 50;
  std::function<void()> change = [&] {
    windows.save([&](const std::filesystem::path&, Result<files::SettingsLock>) -> Status<> {
      {
        std::lock_guard lock(made_lock);
        ++made;
      }
      made_more.notify_all();
      change();
      return Unit{};
    });
  };
  change();
  {
    std::unique_lock lock(made_lock);
    made_more.wait_for(lock, std::chrono::seconds(1), [&] { return made >= kChanges; });
  }
  const auto ending = std::chrono::steady_clock::now();
  windows.end_saves();
  // A hang guard: the end does not wait for the spacing.
  EXPECT_LT(std::chrono::steady_clock::now() - ending, std::chrono::milliseconds(500));
  std::lock_guard lock(made_lock);
  EXPECT_GE(made, 2);
  EXPECT_LT(made, 20) << "a change made during a save was saved at once";
}

// Another program keeps the folder's lock: the one who asks for a save (the shell's thread, a
// task) goes on at once, and the saves' end waits for the lock half a second at most, then the
// save is told why it has none.
TEST(DetachedWindowState, AKeptLockHoldsUpNeitherTheCallerNorTheEnd) {
  TempDir folder;
  auto kept = files::try_lock_settings_folder(folder.path());
  ASSERT_TRUE(kept && *kept);
  DetachedWindowState windows;
  windows.set_file(folder.path() / "torn-out-windows.json");
  std::optional<std::string> why;
  const auto asked = std::chrono::steady_clock::now();
  windows.save([&](const std::filesystem::path&, Result<files::SettingsLock> lock) {
    if (!lock) why = lock.error().full_text();
    return Unit{};
  });
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(200));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto ending = std::chrono::steady_clock::now();
  windows.end_saves();
  // A hang guard: the end's share of the wait is half a second.
  EXPECT_LT(std::chrono::steady_clock::now() - ending, std::chrono::milliseconds(1500));
  ASSERT_TRUE(why);
  EXPECT_NE(why->find("another program kept it"), std::string::npos) << *why;
}

// A save waited for answers a round that began after it was asked: one under way then may have
// read the list before the change. Its answer is that round's result; once the saves have ended
// it is refused at once.
TEST(DetachedWindowState, ASaveWaitedForIsAnsweredByARoundBegunAfterIt) {
  TempDir folder;
  DetachedWindowState windows;
  windows.set_file(folder.path() / "torn-out-windows.json");
  WaitScope application = WaitScopeForTests::root(std::string(kApplicationClosingText));
  std::mutex lock;
  std::condition_variable changed;
  bool first_began = false, first_may_end = false;
  windows.save([&](const std::filesystem::path&, Result<files::SettingsLock>) -> Status<> {
    std::unique_lock held(lock);
    first_began = true;
    changed.notify_all();
    changed.wait(held, [&] { return first_may_end; });
    return Unit{};
  });
  {
    std::unique_lock held(lock);
    changed.wait(held, [&] { return first_began; });
  }
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard held(lock);
    first_may_end = true;
    changed.notify_all();
  });
  int rounds = 0;
  const Status<> saved = windows.save_and_wait(
      [&](const std::filesystem::path&, Result<files::SettingsLock>) -> Status<> {
        ++rounds;
        return Error{"the disk is gone"};
      },
      application, std::chrono::seconds(30));
  releaser.join();
  EXPECT_EQ(rounds, 1);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().full_text(), "the disk is gone");
  windows.end_saves();
  const Status<> late = windows.save_and_wait(
      [&](const std::filesystem::path&, Result<files::SettingsLock>) -> Status<> { return Unit{}; },
      application, std::chrono::seconds(30));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().full_text(), kApplicationClosingText);
}

// What the file holds when this instance saves: the labels it changed are its own, every other
// label the file's (another instance's windows, or its removals).
TEST(DetachedWindowState, ChangesAreMergedIntoTheFileByLabel) {
  DetachedWindowState windows;
  windows.replace_entries({torn_out("a", "1"), torn_out("b", "1"), torn_out("c", "1")});
  windows.change_entry("a", [](auto& entry) { entry.context.title = "mine"; });
  windows.remove_entries("c");
  windows.upsert_entry(torn_out("d", "new").context, std::nullopt);
  std::vector<std::string> labels;
  // Meanwhile another instance changed b and a, removed c and added x.
  const auto merged = windows.merge_changes_into({torn_out("x", "theirs"), torn_out("a", "theirs"),
                                                  torn_out("b", "theirs"), torn_out("c", "theirs")},
                                                 labels);
  EXPECT_EQ(titles(merged), (std::vector<std::string>{"x=theirs", "a=mine", "b=theirs", "d=new"}));
  EXPECT_EQ(titles(windows.entries()), titles(merged));
  std::sort(labels.begin(), labels.end());
  EXPECT_EQ(labels, (std::vector<std::string>{"a", "c", "d"}));

  // Merged once, the changes are the file's: a second save takes the file as it is.
  std::vector<std::string> none;
  EXPECT_EQ(titles(windows.merge_changes_into({torn_out("a", "later")}, none)),
            (std::vector<std::string>{"a=later"}));
  EXPECT_TRUE(none.empty());
  // Unless the write failed: then they are merged again at the next save.
  windows.keep_changes({"d"});
  windows.upsert_entry(torn_out("d", "again").context, std::nullopt);
  EXPECT_EQ(titles(windows.merge_changes_into({torn_out("a", "later")}, none)),
            (std::vector<std::string>{"a=later", "d=again"}));
}

// A command's change whose save failed is undone as if it had never been made: the file holds the
// label as it was, so nothing is left to save, but what was to be saved besides it (a change made
// before it, or meanwhile) and what a save wrote meanwhile (the file holds the change then).
TEST(DetachedWindowState, AChangeWhoseSaveFailedUndoneLeavesWhatElseWasToSave) {
  using Undo = DetachedWindowState::Undo;
  struct Case {
    const char* what;
    const char* label;
    std::function<void(DetachedWindowState&)> before;     // before the command's change
    std::function<void(DetachedWindowState&)> change;     // the command's change
    std::function<void(DetachedWindowState&)> meanwhile;  // while its save was under way
    Undo how;
    std::vector<std::string> entries;  // once undone
    bool to_save;
  };
  const auto retitled = [](const char* title) {
    return [title](DetachedWindowState& w) {
      w.change_entry("a", [title](auto& e) { e.context.title = title; });
    };
  };
  const auto nothing = [](DetachedWindowState&) {};
  const auto moved = [](DetachedWindowState& w) {
    w.change_entry("a", [](auto& e) { e.bounds = proto::WindowBounds{1, 2, 3, 4}; });
  };
  const auto saved = [](DetachedWindowState& w) {
    std::vector<std::string> labels;
    w.take_changes_as_merged(labels);
    w.note_written(std::nullopt, true);
  };
  const Case cases[] = {
      {"a new state alone",
       "a",
       nothing,
       retitled("2"),
       nothing,
       Undo::context,
       {"a=1", "b=1"},
       false},
      {"a move back alone",
       "b",
       nothing,
       [](auto& w) { w.remove_entries("b"); },
       nothing,
       Undo::whole,
       {"a=1", "b=1"},
       false},
      {"an open of a new window alone",
       "n",
       nothing,
       [](auto& w) { w.upsert_entry(torn_out("n", "new").context, std::nullopt); },
       nothing,
       Undo::whole,
       {"a=1", "b=1"},
       false},
      {"a move before it, not yet saved",
       "a",
       moved,
       retitled("2"),
       nothing,
       Undo::context,
       {"a=1", "b=1"},
       true},
      {"a move meanwhile", "a", nothing, retitled("2"), moved, Undo::context, {"a=1", "b=1"}, true},
      {"a save that wrote it meanwhile",
       "a",
       nothing,
       retitled("2"),
       saved,
       Undo::context,
       {"a=1", "b=1"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DetachedWindowState windows;
    windows.replace_entries({torn_out("a", "1"), torn_out("b", "1")});
    c.before(windows);
    const std::optional<proto::TornOutEntry> earlier = windows.entry_of(c.label);
    const DetachedWindowState::ChangeMark mark = windows.mark_change(c.label);
    c.change(windows);
    c.meanwhile(windows);
    // The save that failed took the changes in and gave them back.
    std::vector<std::string> labels;
    windows.take_changes_as_merged(labels);
    windows.note_written(std::nullopt, false);
    windows.keep_changes(labels);
    windows.undo_change(mark, earlier, c.how);
    EXPECT_EQ(titles(windows.entries()), c.entries);
    EXPECT_EQ(windows.has_changes(), c.to_save);
  }
}

// Each change finds its entry by label and keeps the order of the others: an entry removed from
// the middle leaves its neighbours in place, and a label opened again comes back at the end.
TEST(DetachedWindowState, ChangesKeepTheOrderOfTheEntries) {
  DetachedWindowState windows;
  windows.replace_entries({torn_out("a", "1"), torn_out("b", "1"), torn_out("c", "1")});
  windows.remove_entries("b");
  windows.upsert_entry(torn_out("d", "1").context, std::nullopt);
  windows.upsert_entry(torn_out("b", "2").context, std::nullopt);
  windows.upsert_entry(torn_out("a", "2").context, proto::WindowBounds{1, 2, 3, 4});
  windows.upsert_entry(torn_out("a", "3").context, std::nullopt);
  windows.change_entry("c", [](auto& entry) { entry.context.title = "2"; });
  windows.change_entry("none", [](auto& entry) { entry.context.title = "never"; });
  windows.remove_entries("none");
  EXPECT_EQ(titles(windows.entries()), (std::vector<std::string>{"a=3", "c=2", "d=1", "b=2"}));
  // An upsert without bounds keeps the entry's.
  ASSERT_TRUE(windows.entries()[0].bounds);
  EXPECT_EQ(windows.entries()[0].bounds->height, 4);
  std::vector<std::string> seen;
  windows.read_entries([&](const auto& entry) { seen.push_back(entry.context.label); });
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "c", "d", "b"}));
}

// A file edited by hand may name a label twice: a change reaches each of its entries, a removal
// takes them all, an open takes the first; once saved, the label has one entry.
TEST(DetachedWindowState, ALabelTheFileHoldsTwiceIsChangedInEachEntry) {
  DetachedWindowState windows;
  windows.replace_entries({torn_out("a", "1"), torn_out("b", "1"), torn_out("a", "1"),
                           torn_out("b", "1"), torn_out("c", "1")});
  windows.change_entry("a", [](auto& entry) { entry.context.title = "2"; });
  windows.upsert_entry(torn_out("c", "2").context, std::nullopt);
  windows.remove_entries("b");
  EXPECT_EQ(titles(windows.entries()), (std::vector<std::string>{"a=2", "a=2", "c=2"}));
  windows.upsert_entry(torn_out("a", "3").context, std::nullopt);
  EXPECT_EQ(titles(windows.entries()), (std::vector<std::string>{"a=3", "a=2", "c=2"}));

  std::vector<std::string> labels;
  EXPECT_EQ(titles(windows.merge_changes_into({}, labels)),
            (std::vector<std::string>{"a=3", "c=2"}));
  windows.change_entry("a", [](auto& entry) { entry.context.title = "4"; });
  windows.remove_entries("c");
  EXPECT_EQ(titles(windows.entries()), (std::vector<std::string>{"a=4"}));
}

TEST(DetachedWindowState, AKnownLabelIsNotAddedTwice) {
  using Admission = DetachedWindowState::Admission;
  DetachedWindowState windows;
  proto::DetachedWindowContext context;
  context.label = "detached-note-0123456789abcdef";
  context.title = "first";
  EXPECT_EQ(windows.admit(context.label, context, std::nullopt), Admission::added);
  context.title = "second";
  EXPECT_EQ(windows.admit(context.label, context, std::nullopt), Admission::known);
  EXPECT_EQ(windows.find(context.label)->title, "first");
  windows.put(context.label, context);
  EXPECT_EQ(windows.find(context.label)->title, "second");
  EXPECT_EQ(windows.labels(), std::vector<std::string>{context.label});
  context.title = "third";
  windows.replace_if_open(context.label, context);
  EXPECT_EQ(windows.take(context.label)->title, "third");
  EXPECT_FALSE(windows.contains(context.label));
  EXPECT_EQ(windows.take(context.label), std::nullopt);
  // A change that ends after its window went away does not bring the window back.
  windows.replace_if_open(context.label, context);
  EXPECT_FALSE(windows.contains(context.label));
}

// The changes of one window take turns in the order they were read, whatever order they came
// in: the first read of those waiting goes next, one read before a change that had its turn is
// out of date, a turn not had by its deadline is refused in words, and the turns of a window
// that went away are forgotten.
TEST(DetachedWindowState, AWindowsChangesTakeTurnsInTheOrderTheyWereRead) {
  using Turn = Result<DetachedWindowState::ChangeTurn>;
  const std::string label = "detached-layout-0123456789abcdef";
  DetachedWindowState windows;
  WaitScope application = WaitScopeForTests::root(std::string(kApplicationClosingText));
  const auto later = [] { return TaskClock::now() + std::chrono::seconds(30); };
  proto::DetachedWindowContext context;
  context.label = label;
  ASSERT_EQ(windows.admit(label, context, std::nullopt), DetachedWindowState::Admission::added);
  std::optional<Turn> first;
  first.emplace(windows.take_change_turn(label, 5, application, later()));
  ASSERT_TRUE(*first);
  EXPECT_FALSE((*first)->outdated());
  std::mutex lock;
  std::vector<std::uint64_t> order;
  auto waiter = [&](std::uint64_t arrival) {
    return std::thread([&, arrival] {
      Turn turn = windows.take_change_turn(label, arrival, application, later());
      ASSERT_TRUE(turn);
      EXPECT_FALSE(turn->outdated());
      std::lock_guard held(lock);
      order.push_back(arrival);
    });
  };
  // The one read last asks first.
  std::thread eighth = waiter(8);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::thread seventh = waiter(7);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Another window's changes do not wait for these.
  EXPECT_TRUE(windows.take_change_turn("detached-node-0123456789abcdef", 6, application, later()));
  // While the turn is held none of them has it; once it ends, the one read first.
  const Turn refused = windows.take_change_turn(label, 9, application,
                                                TaskClock::now() + std::chrono::milliseconds(50));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full_text(), "an earlier change of this window was not saved in time");
  {
    std::lock_guard held(lock);
    EXPECT_TRUE(order.empty());
  }
  first.reset();
  eighth.join();
  seventh.join();
  EXPECT_EQ(order, (std::vector<std::uint64_t>{7, 8}));
  {
    Turn stale = windows.take_change_turn(label, 6, application, later());
    ASSERT_TRUE(stale);
    EXPECT_TRUE(stale->outdated());
  }
  // Once the window is gone its turns are forgotten: a window recorded again starts anew.
  EXPECT_TRUE(windows.take(label));
  EXPECT_EQ(windows.admit(label, context, std::nullopt), DetachedWindowState::Admission::added);
  const Turn anew = windows.take_change_turn(label, 6, application, later());
  ASSERT_TRUE(anew);
  EXPECT_FALSE(anew->outdated());
}

TEST(DetachedWindowState, AtItsCapANewLabelIsRefusedAndAKnownOneStillFound) {
  using Admission = DetachedWindowState::Admission;
  DetachedWindowState windows;
  proto::DetachedWindowContext context;
  for (const char* label : {"detached-note-a", "detached-note-b"}) {
    context.label = label;
    EXPECT_EQ(windows.admit(label, context, 2), Admission::added);
  }
  EXPECT_EQ(windows.admit("detached-note-c", context, 2), Admission::full);
  EXPECT_FALSE(windows.contains("detached-note-c"));
  EXPECT_EQ(windows.admit("detached-note-a", context, 2), Admission::known);
  EXPECT_EQ(windows.open_count(), 2u);
  windows.take("detached-note-a");
  EXPECT_EQ(windows.admit("detached-note-c", context, 2), Admission::added);
}

}  // namespace
}  // namespace korvel::app
