#pragma once

// The connections the application keeps to the nodes of other saved profiles, so that their
// sessions, agents and notifications stay current, and the memory of profiles whose token the
// nodes refused, which keeps them from being dialled again and again.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/result/result.h"

namespace korvel::app {

namespace conn {
class NodeClient;
}

struct BackgroundConnection {
  std::string address;
  std::optional<std::string> daemon_version;
  std::shared_ptr<conn::NodeClient> client;
  std::function<void()> abort_reader;
  std::function<void()> stop_liveness;
  std::function<void()> abort_writer;
  std::uint64_t id = 0;

  void abort_tasks() const {
    for (const auto* abort : {&abort_reader, &stop_liveness, &abort_writer}) {
      if (*abort) (*abort)();
    }
  }
};

// After the n-th refusal in a row of one credential: 120 s doubled n - 1 times, at most 1800 s.
class TokenBackoff {
 public:
  using Clock = std::chrono::steady_clock;

  // The time left before the profile may be dialled; none without a record of this
  // fingerprint or once its time has passed.
  std::optional<Clock::duration> check(const std::string& profile, std::uint64_t fingerprint,
                                       Clock::time_point now) const;
  void clear(const std::string& profile);
  // One more refusal; answers the wait it sets.
  std::chrono::seconds record_failure(const std::string& profile, std::uint64_t fingerprint,
                                      Clock::time_point now);

  static std::chrono::seconds delay_after(std::uint32_t failures);

 private:
  struct Entry {
    std::uint64_t fingerprint = 0;
    std::uint32_t failures = 0;
    Clock::time_point retry_at;
  };
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

// The most background connections held at once, those being made included. Each holds a socket
// and its three tasks (about 90 KiB); 64 is more clusters than a user watches at once and keeps
// the sockets far below the usual limit of 1024 open files.
inline constexpr std::size_t kMostBackgroundConnections = 64;

// The background connections by profile name, at most one a profile and at most `most` at once.
class BackgroundProfiles {
 public:
  // A profile's place among the connections while its connection is being made: given back when
  // it is dropped unused, taken by `put`.
  class Place {
   public:
    Place(Place&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), profile_(std::move(other.profile_)) {}
    Place& operator=(Place&&) = delete;
    ~Place() {
      if (owner_) owner_->give_back(profile_);
    }

   private:
    friend class BackgroundProfiles;
    Place(BackgroundProfiles* owner, std::string profile)
        : owner_(owner), profile_(std::move(profile)) {}
    BackgroundProfiles* owner_;
    std::string profile_;
  };

  explicit BackgroundProfiles(std::size_t most = kMostBackgroundConnections) : most_(most) {}

  // A place for the profile's connection before anything is opened for it: the profile's own
  // when it has a connection or one is being made, else a new one while fewer than `most` are
  // taken. Error: "{most} profiles are connected in the background already, the most the
  // application keeps at once; disconnect one before connecting \"{profile}\" in the background".
  Result<Place> hold_place(const std::string& profile);
  // A fresh id for a connection about to be made.
  std::uint64_t next_id() { return next_id_.fetch_add(1) + 1; }
  // Puts the profile's connection in its place, aborting the tasks of the one it replaces.
  void put(Place place, BackgroundConnection connection);
  // Takes connection `id` of the profile out, stopping its writer and liveness, unless it was
  // closed or replaced already; answers whether it did.
  bool leave(const std::string& profile, std::uint64_t id);
  // Takes the profile's connection out, aborting its tasks; false when it had none.
  bool close(const std::string& profile);
  std::shared_ptr<conn::NodeClient> client_of(const std::string& profile) const;
  // Each connection in profile order.
  void visit(
      const std::function<void(const std::string&, const BackgroundConnection&)>& visit) const;

  TokenBackoff& backoff() { return backoff_; }

 private:
  void give_back(const std::string& profile);
  // With the lock held.
  void end_attempt(const std::string& profile);
  std::size_t places_taken() const;

  const std::size_t most_;
  mutable std::mutex lock_;
  std::map<std::string, BackgroundConnection> connections_;
  std::map<std::string, std::size_t> being_made_;  // attempts under way, by profile
  std::atomic<std::uint64_t> next_id_{0};
  TokenBackoff backoff_;
};

}  // namespace korvel::app
