/*
 * Keeps one node connection behind a shared lock and passes requests from waiting commands to it.
 * An attempt takes a number from begin_attempt, and install accepts its connection while that
 * number is still the newest; end and disconnect take the connection out again. Commands do not
 * follow these changes: held ties a command to the record it found first, and both forms of send
 * and reserve_room go through held. A request's id is noted in the connection's scope before the
 * request is handed over, and a failure after that scope has ended is reported as a lost
 * connection.
 */
#include "app/state/connection_slot.h"

#include <map>

#include "app/state/connection_scope.h"
#include "app/waits/waiting_command_scope.h"
#include "protocol/json/member_text.h"
#include "protocol/json/uuid.h"

namespace korvel::app {

namespace {

// Keeps the request id a request carries among the ids its connection issued, so that the node's
// error naming it is known for that request's own, however the request was sent.
void note_issued_id(ConnectionScope& scope, std::string_view message_json) {
  const auto id = json::plain_string_member(message_json, "request_id");
  if (!id) return;
  // An id that parses as a UUID is noted in the form to_string gives it, so different spellings of
  // one UUID become the same noted id. Other text is noted as it stands, and a message without a
  // plain string id notes nothing.
  if (auto uuid = json::parse_uuid(*id)) {
    scope.replies().note_issued(json::to_string(*uuid));
  } else {
    scope.replies().note_issued(*id);
  }
}

}  // namespace

void NodeConnection::end() const {
  if (scope) scope->end();
  if (end_streams) end_streams();
  for (const auto* abort : {&abort_reader, &abort_keep_alive, &abort_writer}) {
    if (*abort) (*abort)();
  }
}

Result<std::shared_ptr<NodeConnection>> ConnectionSlot::current() const {
  std::shared_lock lock(connection_lock_);
  if (!connection_) return Error{"not connected to daemon"};
  return connection_;
}

bool ConnectionSlot::connected() const {
  std::shared_lock lock(connection_lock_);
  return connection_ != nullptr;
}

std::optional<ConnectionFacts> ConnectionSlot::facts() const {
  std::shared_lock lock(connection_lock_);
  if (!connection_) return std::nullopt;
  const NodeConnection& c = *connection_;
  return ConnectionFacts{c.address,        c.token,    c.route,
                         c.daemon_version, c.platform, c.connection_id};
}

// Shared, so that a command's end watch can hold it weakly and do nothing once the slot is gone.
// The key is a command's address, used for lookup and not followed, which is why an entry has to
// go when its command ends: a later command could get the same address.
struct ConnectionSlot::HeldConnections {
  struct Held {
    // None when there was no connection at the command's first call.
    std::shared_ptr<NodeConnection> connection;
    WaitScope::Watch erase_at_end;
  };
  std::mutex lock;
  std::map<const WaitingCommandScope*, Held> by_command;
};

ConnectionSlot::ConnectionSlot() : held_(std::make_shared<HeldConnections>()) {}

ConnectionSlot::~ConnectionSlot() = default;

Result<std::shared_ptr<NodeConnection>> ConnectionSlot::held(WaitingCommandScope& command) const {
  const auto held_result = [](const std::shared_ptr<NodeConnection>& connection)
      -> Result<std::shared_ptr<NodeConnection>> {
    if (!connection) return Error{"not connected to daemon"};
    return connection;
  };
  {
    std::lock_guard lock(held_->lock);
    // An entry with a null connection counts as found. A command whose first call came before any
    // connect therefore keeps getting the error, even if a connection is installed while it runs.
    if (auto it = held_->by_command.find(&command); it != held_->by_command.end()) {
      return held_result(it->second.connection);
    }
  }
  const auto ended_text = [&command] {
    return command.waits().end_error().value_or(application_closing_error());
  };
  if (command.waits().ended()) return ended_text();
  // The watch is made before the entry, outside the lock: a scope that has ended meanwhile runs
  // it at once, and its end is then seen below before any entry is kept.
  WaitScope::Watch erase =
      command.waits().on_end([weak = std::weak_ptr<HeldConnections>(held_), key = &command] {
        auto held = weak.lock();
        if (!held) return;
        std::optional<HeldConnections::Held> erased;  // dropped after the lock is left
        std::lock_guard lock(held->lock);
        if (auto it = held->by_command.find(key); it != held->by_command.end()) {
          erased = std::move(it->second);
          held->by_command.erase(it);
        }
      });
  if (command.waits().ended()) return ended_text();
  // Looked up before held_->lock is taken, so that connection_lock_ and this lock are not held
  // together.
  auto current_connection = current();
  std::lock_guard lock(held_->lock);
  // Two first calls of one command at once: the one that came first holds.
  auto [it, first] = held_->by_command.try_emplace(&command);
  // The call that came second uses the entry already there, and its own watch is dropped on
  // return. As erase is declared before the lock guard, that happens after the lock is left.
  if (first) {
    if (current_connection) it->second.connection = std::move(*current_connection);
    it->second.erase_at_end = std::move(erase);
  }
  return held_result(it->second.connection);
}

Status<> ConnectionSlot::send(WaitingCommandScope& command, std::string message_json) const {
  return send(command, std::move(message_json), TaskClock::now() + conn::kSendLimit);
}

Status<> ConnectionSlot::send(WaitingCommandScope& command, std::string message_json,
                              TaskClock::time_point deadline) const {
  auto connection = held(command);
  if (!connection) return std::move(connection.error());
  if (!(*connection)->send) return Error{"not connected to daemon"};
  // The record stays shared while the request is queued: a disconnect meanwhile ends the wait
  // for room and closes the lanes.
  const NodeConnection& record = **connection;
  // A record without a scope has no replies to note an id among and no end to watch, so the wait
  // for room is bound to the command alone.
  if (!record.scope) return record.send(std::move(message_json), deadline, command.waits());
  // Noted before the send: the text is moved away below, and an answer could come as soon as the
  // request is queued.
  note_issued_id(*record.scope, message_json);
  auto sent = [&] {
    WaitOnConnection waiting(command.waits(), *record.scope);
    return record.send(std::move(message_json), deadline, waiting.scope());
  }();
  // Only a failed send is turned into the lost connection's error. A request that was queued stays
  // a success even if the connection ended right after.
  if (!sent && record.scope->ended()) return connection_lost_error();
  return sent;
}

Result<SendRoom> ConnectionSlot::reserve_room(WaitingCommandScope& command,
                                              std::size_t bytes) const {
  auto connection = held(command);
  if (!connection) return std::move(connection.error());
  const NodeConnection& record = **connection;
  if (!record.reserve || !record.scope) return Error{"not connected to daemon"};
  WaitOnConnection waiting(command.waits(), *record.scope);
  auto room = record.reserve(bytes, TaskClock::now() + conn::kSendLimit, waiting.scope());
  if (!room && record.scope->ended()) return connection_lost_error();
  return room;
}

Status<> ConnectionSlot::send(WaitingCommandScope& command, std::string message_json,
                              SendRoom& room) const {
  auto connection = held(command);
  if (!connection) return std::move(connection.error());
  const NodeConnection& record = **connection;
  if (!record.send_in_room || !record.scope) return Error{"not connected to daemon"};
  note_issued_id(*record.scope, message_json);
  auto sent = [&] {
    WaitOnConnection waiting(command.waits(), *record.scope);
    // The limit is counted afresh from here; time spent waiting in reserve_room or making the
    // request does not shorten it.
    return record.send_in_room(std::move(message_json), TaskClock::now() + conn::kSendLimit,
                               waiting.scope(), room);
  }();
  if (!sent && record.scope->ended()) return connection_lost_error();
  return sent;
}

std::uint64_t ConnectionSlot::begin_attempt() {
  // fetch_add answers the value before the addition, so the first attempt gets 1, and 0 stays the
  // number of a record that no attempt has numbered.
  return generation_.fetch_add(1) + 1;
}

bool ConnectionSlot::newest(std::uint64_t generation) const {
  return generation_.load() == generation;
}

bool ConnectionSlot::disconnect() {
  std::shared_ptr<NodeConnection> taken;
  {
    std::unique_lock lock(connection_lock_);
    // Leaves generation_ alone: an attempt still setting up can install its connection after this,
    // unless begin_attempt is called as well.
    taken = std::exchange(connection_, nullptr);
  }
  if (!taken) return false;
  taken->end();
  return true;
}

bool ConnectionSlot::install(std::shared_ptr<NodeConnection> connection,
                             std::optional<std::string>* closed_during_setup) {
  std::shared_ptr<NodeConnection> replaced;
  {
    std::unique_lock lock(connection_lock_);
    // Compared under connection_lock_, the lock end also holds while it moves the number on. If
    // the socket of attempt 5 closes first, end(5) makes the number 6 and install finds 6 against
    // 5; if install comes first, end(5) finds the record in the slot.
    if (generation_.load() == connection->generation) {
      replaced = std::exchange(connection_, std::move(connection));
    } else {
      connection->end();
      std::lock_guard notice(setup_close_lock_);
      // A reason left for another generation stays where it is. When one is handed over,
      // closed_during_setup is written through, so it must not be null.
      if (setup_close_ && setup_close_->first == connection->generation) {
        *closed_during_setup = std::move(setup_close_->second);
        setup_close_.reset();
      }
      return false;
    }
  }
  if (replaced) replaced->end();
  return true;
}

std::shared_ptr<NodeConnection> ConnectionSlot::end(std::uint64_t generation,
                                                    const std::string& reason) {
  std::unique_lock lock(connection_lock_);
  if (connection_ && connection_->generation == generation) {
    // The record is handed back without being ended; that is left to the caller. A newer attempt's
    // number is untouched, so its set-up goes on.
    return std::exchange(connection_, nullptr);
  }
  std::uint64_t expected = generation;
  // Succeeds only while this attempt is the newest. If another has begun, the reason is dropped,
  // since install refuses the older connection anyway.
  if (generation_.compare_exchange_strong(expected, generation + 1)) {
    std::lock_guard notice(setup_close_lock_);
    setup_close_ = std::make_pair(generation, reason);
  }
  return nullptr;
}

void ConnectionSlot::update_cluster_token(std::uint64_t generation, const std::string& token) {
  std::unique_lock lock(connection_lock_);
  if (!connection_ || connection_->generation != generation || token.empty()) return;
  if (connection_->cluster_token == token) return;
  // The front end's token follows the cluster token only if it was the same text. With both "a", a
  // reported "b" changes both; with token "x" and cluster token "a", only the cluster token
  // becomes "b".
  if (connection_->cluster_token && connection_->token == *connection_->cluster_token) {
    connection_->token = token;
  }
  connection_->cluster_token = token;
}

void ConnectionSlot::set_active_profile(std::optional<std::string> name) {
  std::unique_lock lock(last_made_lock_);
  active_profile_ = std::move(name);
}

std::optional<std::string> ConnectionSlot::active_profile() const {
  std::shared_lock lock(last_made_lock_);
  return active_profile_;
}

void ConnectionSlot::set_connection_id(std::optional<std::string> id) {
  std::unique_lock lock(last_made_lock_);
  connection_id_ = std::move(id);
}

std::optional<std::string> ConnectionSlot::connection_id() const {
  std::shared_lock lock(last_made_lock_);
  return connection_id_;
}

}  // namespace korvel::app
