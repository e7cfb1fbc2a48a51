// Preloaded into a program under test to give it the test's own wall clock instead of the
// machine's: a test whose answers depend on "now" states which day that is, so that it passes on
// every day of every year.
//
//   KORVEL_TEST_CLOCK_START  seconds since the epoch at which the program's wall clock starts; the
//                            clock then runs on at the pace of the monotonic clock

#include <dlfcn.h>
#include <sys/time.h>
#include <time.h>

#include <cstdlib>

namespace {

using ClockRead = int (*)(clockid_t, struct timespec*);

ClockRead real_clock_gettime() {
  static const auto real = reinterpret_cast<ClockRead>(dlsym(RTLD_NEXT, "clock_gettime"));
  return real;
}

bool is_wall_clock(clockid_t clock) {
  return clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE;
}

// The monotonic reading at the program's first look at the wall clock, and the start it stands for.
struct Origin {
  long long start_seconds = 0;
  struct timespec monotonic = {};
  bool set = false;
};

const Origin& origin() {
  static const Origin first = [] {
    Origin made;
    const char* start = std::getenv("KORVEL_TEST_CLOCK_START");
    if (start == nullptr || *start == '\0') return made;
    char* end = nullptr;
    made.start_seconds = std::strtoll(start, &end, 10);
    if (end == nullptr || *end != '\0') return made;
    made.set = real_clock_gettime()(CLOCK_MONOTONIC, &made.monotonic) == 0;
    return made;
  }();
  return first;
}

bool test_wall_clock(struct timespec* now) {
  const Origin& from = origin();
  if (!from.set) return false;
  struct timespec monotonic = {};
  if (real_clock_gettime()(CLOCK_MONOTONIC, &monotonic) != 0) return false;
  long long nanos = (monotonic.tv_sec - from.monotonic.tv_sec) * 1000000000LL +
                    (monotonic.tv_nsec - from.monotonic.tv_nsec);
  now->tv_sec = static_cast<time_t>(from.start_seconds + nanos / 1000000000LL);
  now->tv_nsec = static_cast<long>(nanos % 1000000000LL);
  return true;
}

}  // namespace

extern "C" {

int clock_gettime(clockid_t clock, struct timespec* now) {
  if (is_wall_clock(clock) && test_wall_clock(now)) return 0;
  return real_clock_gettime()(clock, now);
}

int gettimeofday(struct timeval* now, void* zone) {
  struct timespec wall = {};
  if (!test_wall_clock(&wall)) {
    static const auto real =
        reinterpret_cast<int (*)(struct timeval*, void*)>(dlsym(RTLD_NEXT, "gettimeofday"));
    return real(now, zone);
  }
  now->tv_sec = wall.tv_sec;
  now->tv_usec = static_cast<suseconds_t>(wall.tv_nsec / 1000);
  return 0;
}

time_t time(time_t* out) {
  struct timespec wall = {};
  clock_gettime(CLOCK_REALTIME, &wall);
  if (out != nullptr) *out = wall.tv_sec;
  return wall.tv_sec;
}

}  // extern "C"
