#include "app/waits/wait_scope.h"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace korvel::app {

struct WaitScope::Core {
  explicit Core(std::string text) : own_text(std::move(text)) {}
  const std::string own_text;
  mutable std::mutex mutex;
  std::optional<std::string> ended_with;
  // The scope this one is inside, if any.
  std::weak_ptr<Core> outer;
  std::uint64_t next_id = 0;
  std::map<std::uint64_t, std::function<void()>> watches;
};

WaitScope::Watch::Watch(Watch&& other) noexcept
    : core_(std::move(other.core_)), id_(std::exchange(other.id_, 0)) {}

WaitScope::Watch& WaitScope::Watch::operator=(Watch&& other) noexcept {
  if (this != &other) {
    release();
    core_ = std::move(other.core_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

WaitScope::Watch::~Watch() {
  release();
}

void WaitScope::Watch::release() {
  if (id_ == 0) return;
  std::function<void()> dropped;  // destroyed after the lock is left
  if (auto core = core_.lock()) {
    std::lock_guard lock(core->mutex);
    if (auto it = core->watches.find(id_); it != core->watches.end()) {
      dropped = std::move(it->second);
      core->watches.erase(it);
    }
  }
  core_.reset();
  id_ = 0;
}

WaitScope::WaitScope(std::string end_text) : core_(std::make_shared<Core>(std::move(end_text))) {}

WaitScope::WaitScope(WaitScope& outer, std::string end_text) : WaitScope(std::move(end_text)) {
  core_->outer = outer.core_;
  outer_ = follow(outer);
}

WaitScope::~WaitScope() {
  outer_ = Watch{};
  end();
}

void WaitScope::end_core(const std::shared_ptr<Core>& core, const std::string& text) {
  std::map<std::uint64_t, std::function<void()>> watches;
  {
    std::lock_guard lock(core->mutex);
    if (core->ended_with) return;
    core->ended_with = text;
    watches.swap(core->watches);
  }
  for (auto& [id, on_end] : watches) on_end();
}

void WaitScope::end() {
  end_core(core_, core_->own_text);
}

bool WaitScope::ended() const {
  std::lock_guard lock(core_->mutex);
  return core_->ended_with.has_value();
}

bool WaitScope::ending() const {
  std::shared_ptr<Core> core = core_;
  while (core) {
    std::shared_ptr<Core> outer;
    {
      std::lock_guard lock(core->mutex);
      if (core->ended_with) return true;
      outer = core->outer.lock();
    }
    core = std::move(outer);
  }
  return false;
}

std::optional<std::string> WaitScope::end_text() const {
  std::lock_guard lock(core_->mutex);
  return core_->ended_with;
}

WaitScope::Watch WaitScope::on_end(std::function<void()> on_end) {
  {
    std::lock_guard lock(core_->mutex);
    if (!core_->ended_with) {
      const std::uint64_t id = ++core_->next_id;
      core_->watches.emplace(id, std::move(on_end));
      return Watch(core_, id);
    }
  }
  on_end();
  return Watch{};
}

WaitScope::Watch WaitScope::follow(WaitScope& other) {
  std::weak_ptr<Core> inner = core_;
  std::weak_ptr<Core> outer = other.core_;
  return other.on_end([inner, outer] {
    auto ending = inner.lock();
    auto from = outer.lock();
    if (!ending || !from) return;
    std::optional<std::string> text;
    {
      std::lock_guard lock(from->mutex);
      text = from->ended_with;
    }
    if (text) end_core(ending, *text);
  });
}

}  // namespace korvel::app
