#include "app/discovery/scan_budget.h"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <string>

#include "app/log/app_log.h"
#include "core/asio_helpers.h"

namespace korvel::app::discovery {

namespace asio = boost::asio;

namespace {
constexpr std::string_view kTarget = "korvel_app_lib::commands::discovery";
}

bool ScanScheduler::LaneQueues::empty() const {
  return std::all_of(by_source.begin(), by_source.end(),
                     [](const Queue& queue) { return queue.empty(); });
}

std::size_t ScanScheduler::admit(const ListCap& list, std::size_t count) {
  const std::size_t taken = std::min({count, list.cap, probes_left_});
  probes_left_ -= taken;
  if (taken < count && log_) {
    log_->log(LogLevel::info, kTarget, "discovery: a list past its cap was cut",
              {{"list", std::string(list.name)},
               {"listed", std::to_string(count)},
               {"probed", std::to_string(taken)}});
  }
  return taken;
}

asio::awaitable<std::optional<ScanScheduler::Slot>> ScanScheduler::acquire(
    ProbeSource source, Lane lane, std::size_t order, std::uint64_t candidate) {
  const bool someone_waits = std::any_of(lanes_.begin(), lanes_.end(),
                                         [](const LaneQueues& queues) { return !queues.empty(); });
  if (free_ > 0 && !someone_waits) {
    --free_;
    peak_ = std::max(peak_, ++taken_);
    co_return Slot(this);
  }
  auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor, lane, candidate);
  const auto key = std::make_pair(order, arrivals_++);
  queue_of(lane, source).emplace(key, waiter);
  co_await waiter->wake.async_wait(kNoThrow);
  // A place is handed over by release(), which takes the waiter out of its queue; a wake without
  // one is the scan's end.
  if (waiter->granted) co_return Slot(this);
  queue_of(waiter->lane, source).erase(key);
  co_return std::nullopt;
}

void ScanScheduler::answered(ProbeSource source, std::uint64_t candidate) {
  if (candidate == kNoCandidate) return;
  Queue& to = queue_of(Lane::answered, source);
  for (const Lane lane : {Lane::known, Lane::rest}) {
    Queue& from = queue_of(lane, source);
    for (auto it = from.begin(); it != from.end();) {
      if (it->second->candidate != candidate) {
        ++it;
        continue;
      }
      it->second->lane = Lane::answered;
      to.insert(from.extract(it++));
    }
  }
}

std::shared_ptr<ScanScheduler::Waiter> ScanScheduler::take_next() {
  for (auto& queues : lanes_) {
    for (std::size_t tried = 0; tried < kProbeSources; ++tried) {
      const std::size_t at = (queues.next_source + tried) % kProbeSources;
      Queue& queue = queues.by_source[at];
      if (queue.empty()) continue;
      queues.next_source = (at + 1) % kProbeSources;
      auto waiter = std::move(queue.begin()->second);
      queue.erase(queue.begin());
      return waiter;
    }
  }
  return nullptr;
}

void ScanScheduler::release() {
  if (auto next = take_next()) {
    // The place goes straight to the next waiter: nobody who arrives meanwhile takes it.
    next->granted = true;
    next->wake.cancel();
    return;
  }
  ++free_;
  --taken_;
}

}  // namespace korvel::app::discovery
