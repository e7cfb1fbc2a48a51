#pragma once

// The end of a scope, as both programs' scopes are built on it: the owner of a set of waits (the
// application, a connection, a command, a tool call) ends once, with why it ended, and that first
// end holds; every later end does nothing. Each wait watches the end with a `Watch`: its callback
// runs once when the scope ends (at once, on the calling thread, when it has ended already), unless
// the watch is dropped first. The callbacks run one at a time, each taken out before it runs, so a
// callback that drops a watch not yet run keeps it from running; dropping a watch does not wait for
// its callback once under way, so a callback holds what it wakes by shared ownership. A scope made
// inside another watches the outer's end and ends with the outer's why.
//
// Either program's scope keeps its `Ending` by shared ownership and adds its own: the desktop's
// `app::WaitScope` (app/waits/wait_scope.h) a text, the command line's `scope::CommandScope`
// (client/scope/command_scope.h) the kind of end, a deadline, its signals and its output's reader.
// Ending and watching are safe from any thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace korvel::scoping {

class Watches;

// Runs its callback when the scope ends, unless it is dropped first.
class Watch {
 public:
  Watch() = default;
  Watch(Watch&& other) noexcept;
  Watch& operator=(Watch&& other) noexcept;
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

 private:
  friend class Watches;
  Watch(std::weak_ptr<Watches> watches, std::uint64_t id) : watches_(std::move(watches)), id_(id) {}
  // Takes the callback out of the scope, unless it has run.
  void drop();
  std::weak_ptr<Watches> watches_;
  std::uint64_t id_ = 0;
};

// The callbacks that run at a scope's end, and whether it has ended; `Ending` adds why.
class Watches : public std::enable_shared_from_this<Watches> {
 public:
  virtual ~Watches() = default;
  bool ended() const;
  // Runs `on_end` when the scope ends (at once, on this thread, when it has ended already).
  [[nodiscard]] Watch on_end(std::function<void()> on_end);

 protected:
  Watches() = default;
  // Marks the scope as ended unless it had (false then), recording why under the lock.
  template <class Record>
  bool mark_ended(Record&& record) {
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    ended_ = true;
    record();
    return true;
  }
  // Runs the callbacks one at a time, each taken out before it runs.
  void run_watches();
  mutable std::mutex mutex_;

 private:
  friend class Watch;
  bool ended_ = false;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, std::function<void()>> watches_;
};

template <class Why>
class Ending : public Watches {
 public:
  static std::shared_ptr<Ending> make() { return std::shared_ptr<Ending>(new Ending()); }

  // Ends the scope with `why` unless it has ended already (false then): `first` runs, then the
  // watches do.
  template <class First>
  bool end(Why why, First&& first) {
    if (!mark_ended([&] { why_ = std::move(why); })) return false;
    first();
    run_watches();
    return true;
  }
  bool end(Why why) {
    return end(std::move(why), [] {});
  }
  // Why the scope ended, once it has.
  std::optional<Why> why() const {
    std::lock_guard lock(mutex_);
    return why_;
  }

 private:
  Ending() = default;
  std::optional<Why> why_;
};

}  // namespace korvel::scoping
