#include "app/waits/wait_scope.h"

#include <utility>

namespace korvel::app {

struct WaitScope::Core {
  explicit Core(Error why) : own_why(std::move(why)) {}
  const Error own_why;
  const std::shared_ptr<scoping::Ending<Error>> ending = scoping::Ending<Error>::make();
  // The scope this one is inside, if any.
  std::weak_ptr<Core> outer;
};

WaitScope::WaitScope(Error end_why) : core_(std::make_shared<Core>(std::move(end_why))) {}

WaitScope::WaitScope(WaitScope& outer, Error end_why) : WaitScope(std::move(end_why)) {
  core_->outer = outer.core_;
  outer_ = follow(outer);
}

WaitScope::~WaitScope() {
  outer_ = Watch{};
  end();
}

void WaitScope::end_core(const std::shared_ptr<Core>& core, const Error& why) {
  core->ending->end(why);
}

void WaitScope::end() {
  end_core(core_, core_->own_why);
}

bool WaitScope::ended() const {
  return core_->ending->ended();
}

bool WaitScope::ending() const {
  for (std::shared_ptr<Core> core = core_; core; core = core->outer.lock()) {
    if (core->ending->ended()) return true;
  }
  return false;
}

std::optional<std::string> WaitScope::end_text() const {
  auto why = core_->ending->why();
  if (!why) return std::nullopt;
  return std::move(why->message);
}

std::optional<Error> WaitScope::end_error() const {
  return core_->ending->why();
}

WaitScope::Watch WaitScope::on_end(std::function<void()> on_end) {
  return core_->ending->on_end(std::move(on_end));
}

WaitScope::Watch WaitScope::follow(WaitScope& other) {
  return other.on_end(
      [inner = std::weak_ptr<Core>(core_), outer = std::weak_ptr<Core>(other.core_)] {
        auto ending = inner.lock();
        auto from = outer.lock();
        if (!ending || !from) return;
        if (auto why = from->ending->why()) end_core(ending, *why);
      });
}

}  // namespace korvel::app
