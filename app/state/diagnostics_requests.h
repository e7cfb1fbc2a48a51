#pragma once

// The diagnostics requests one connection's node made that wait for the front end's answer, by
// kind; how many answers are being made or wait for room in the writer; and the watchdogs that
// answer for the front end, each stopped when the connection ends. They belong to that
// connection alone: an answer goes to the node that asked, never to the one connected after it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace korvel::app {

// Ids (lower-case hyphenated) of one kind of request that waits for the front end's answer.
class PendingRequestIds {
 public:
  // Adds the id while fewer than `limit` wait and it is not waiting already; answers whether it
  // was added.
  bool admit(const std::string& id, std::size_t limit);
  // Takes the id out; true when it was there (the node still waits).
  bool take(const std::string& id);
  // Forgets every id: the node that asked is gone.
  void clear();

 private:
  std::mutex lock_;
  std::set<std::string> ids_;
};

class DiagnosticsRequests {
 public:
  PendingRequestIds app_perf;
  PendingRequestIds frontend_diagnostics;

  // Answers waiting for room in the node's writer at most; the connection's reader reads the
  // node no further while so many wait, so that none is dropped.
  static constexpr std::size_t kMostAnswersInFlight = 64;
  // Takes one place for an answer while fewer than `limit` are taken; answers whether it did.
  bool reserve_answer(std::size_t limit);
  bool answers_have_room() const { return answers_in_flight_.load() < kMostAnswersInFlight; }
  void release_answer() { --answers_in_flight_; }

  // Keeps `stop` until the watchdog it stops is dropped, and runs it when the connection ends;
  // none once it has ended (the watchdog is not to start). Answers the watchdog's ticket.
  std::optional<std::uint64_t> add_watchdog(std::function<void()> stop);
  void drop_watchdog(std::uint64_t ticket);
  // The connection has ended: every watchdog is stopped, the waiting ids are forgotten (nobody
  // answers them), and nothing is added after.
  void end();
  bool ended() const;

 private:
  std::atomic<std::size_t> answers_in_flight_{0};
  mutable std::mutex watchdogs_lock_;
  bool ended_ = false;
  std::uint64_t next_ticket_ = 0;
  std::map<std::uint64_t, std::function<void()>> watchdogs_;
};

}  // namespace korvel::app
