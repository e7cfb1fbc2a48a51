#pragma once

// The node's diagnostics requests that wait for the front end's answer, by kind, and how many
// answers are being made or wait for room in the writer.

#include <atomic>
#include <cstddef>
#include <mutex>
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

 private:
  std::mutex lock_;
  std::set<std::string> ids_;
};

class DiagnosticsRequests {
 public:
  PendingRequestIds app_perf;
  PendingRequestIds frontend_diagnostics;

  // Takes one place for an answer while fewer than `limit` are taken; answers whether it did.
  bool reserve_answer(std::size_t limit);
  void release_answer() { --answers_in_flight_; }

 private:
  std::atomic<std::size_t> answers_in_flight_{0};
};

}  // namespace korvel::app
