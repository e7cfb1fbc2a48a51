#include "app/lifetime/fatal_signal_end.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "app/shell/window_shell.h"
#include "core/files/os_error.h"
#include "platform/end_events.h"

namespace korvel::app {
namespace {

// An address space below this is near what the engine's script runtime reserves as it loads (it
// reserves by the gigabyte: under 4 GiB its load aborts, under 8 GiB it runs).
constexpr std::uint64_t kNearAddressSpace = std::uint64_t{16} << 30;
// Processes and threads of the account below this are near what a window's engine starts (its
// processes start some tens of threads each).
constexpr std::uint64_t kNearProcesses = 1024;
// Open files are near when fewer than this share of the limit, or this many, are left.
constexpr std::uint64_t kFreeFilesShare = 8;
constexpr std::uint64_t kFewestFreeFiles = 16;
// Descriptors counted at the end: a higher limit is no limit near.
constexpr std::uint64_t kMostFilesCounted = 65536;
constexpr std::size_t kLimitBytes = 64;
// How long a second end waits for the first one's words (some hundreds of milliseconds).
constexpr std::uint64_t kSecondEndTurns = std::uint64_t{1} << 28;

// A limit's words, made before the end and read by it: a zero-ended text.
struct LimitWords {
  std::array<char, kLimitBytes> text{};
  std::size_t size = 0;
  std::string_view view() const { return {text.data(), size}; }
};

// The limits as read once: written before the slot is published, read only by the end.
struct LimitsRead {
  LimitWords address_space;  // empty when none is near
  LimitWords open_files;     // empty when there is no limit to count against
  std::uint64_t open_files_limit = 0;
  LimitWords processes;  // empty when none is near
};

// What the end reads; it lives for the rest of the process. The limits are read into the slot
// the end does not read, then that one is published, so that an end meanwhile reads a whole one.
struct Kept {
  std::atomic<int> moment{static_cast<int>(FatalSignalEnd::Moment::window_start)};
  LimitsRead slots[2];
  std::atomic<int> published{0};
  std::atomic<int> ending{0};
};
static_assert(std::atomic<int>::is_always_lock_free, "the end reads them");

std::atomic<Kept*> g_kept{nullptr};

template <typename... Args>
LimitWords limit_words(const char* format, Args... args) {
  LimitWords words;
  const int made = std::snprintf(words.text.data(), words.text.size(), format, args...);
  words.size =
      made < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(made), kLimitBytes - 1);
  return words;
}

void read_limits(Kept& kept) {
  const int next = 1 - kept.published.load();
  LimitsRead& read = kept.slots[next];
  read = {};
  const platform::AccountLimits limits = platform::account_limits();
  if (limits.address_space_bytes && *limits.address_space_bytes < kNearAddressSpace) {
    read.address_space =
        limit_words("%llu MiB of address space (ulimit -v)",
                    static_cast<unsigned long long>(*limits.address_space_bytes >> 20));
  }
  if (limits.open_files && *limits.open_files <= kMostFilesCounted) {
    read.open_files_limit = *limits.open_files;
    read.open_files = limit_words("%llu open files (ulimit -n)",
                                  static_cast<unsigned long long>(*limits.open_files));
  }
  if (limits.processes && *limits.processes < kNearProcesses) {
    read.processes = limit_words("%llu processes and threads of the account (ulimit -u)",
                                 static_cast<unsigned long long>(*limits.processes));
  }
  kept.published.store(next);
}

std::string_view moment_words(int moment) {
  switch (static_cast<FatalSignalEnd::Moment>(moment)) {
    case FatalSignalEnd::Moment::window_start:
      return "as the window started, before the web engine loaded";
    case FatalSignalEnd::Moment::engine_load:
      return "while the web engine loaded";
    case FatalSignalEnd::Moment::engine_run:
      return "while the web engine ran";
    case FatalSignalEnd::Moment::program_end:
      return "as the program ended";
  }
  return "";
}

// The end, in a signal's handler on the thread that met it: only calls safe there.
void end_for(int signal, bool on_main_thread) {
  Kept* const kept = g_kept.load();
  // A second signal meanwhile waits for the first end's _exit, within a bound: one met inside the
  // first end itself (on its own thread) would wait for ever.
  if (kept->ending.fetch_add(1) != 0) {
    for (std::uint64_t turn = 0; turn < kSecondEndTurns; ++turn) (void)kept->ending.load();
    platform::end_at_fault(kEngineFailedStatus);
  }
  const LimitsRead& limits = kept->slots[kept->published.load()];
  std::string_view parts[16];
  std::size_t count = 0;
  const auto add = [&](std::string_view part) { parts[count++] = part; };
  add("korvel_app: the window ended by ");
  const std::string_view named = platform::fault_signal_words(signal);
  add(named.empty() ? std::string_view("a fault's signal") : named);
  add(on_main_thread ? " on its main thread " : " on another of its threads ");
  add(moment_words(kept->moment.load()));
  std::string_view near[3];
  std::size_t nears = 0;
  if (limits.address_space.size != 0) near[nears++] = limits.address_space.view();
  if (limits.open_files.size != 0) {
    const std::uint64_t open = platform::open_descriptors_at_fault(limits.open_files_limit);
    const std::uint64_t left = limits.open_files_limit - std::min(open, limits.open_files_limit);
    if (left < kFewestFreeFiles || left < limits.open_files_limit / kFreeFilesShare) {
      near[nears++] = limits.open_files.view();
    }
  }
  if (limits.processes.size != 0) near[nears++] = limits.processes.view();
  for (std::size_t i = 0; i < nears; ++i) {
    add(i == 0 ? "; the account's limits near: " : ", ");
    add(near[i]);
  }
  add("; nothing further is saved (the window state is kept as it was last saved), what this run "
      "made is left for the next start to remove, and the program ends (status 3)\n");
  platform::write_at_fault({parts, count});
  platform::end_at_fault(kEngineFailedStatus);
}

}  // namespace

Status<> FatalSignalEnd::take() {
  Kept* const kept = new Kept;
  Kept* none = nullptr;
  if (!g_kept.compare_exchange_strong(none, kept)) {
    delete kept;
    return Error{"the faults' end is taken already"};
  }
  read_limits(*kept);
  if (auto ended = platform::end_met_faults_with(&end_for); !ended) {
    return Error{"cannot end the program at a fault's signal: " +
                 files::os_error_text(ended.error())};
  }
  return Unit{};
}

void FatalSignalEnd::at(Moment moment) {
  Kept* const kept = g_kept.load();
  if (kept == nullptr) return;
  // Read as the engine starts, for the limits it meets.
  if (moment == Moment::engine_load) read_limits(*kept);
  kept->moment.store(static_cast<int>(moment));
}

}  // namespace korvel::app
