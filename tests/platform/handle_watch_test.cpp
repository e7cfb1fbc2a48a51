// A loop's watch of a handle: it wakes when the handle is as asked and not before, and it never
// changes the flags of the open file description it shares with others (a terminal's, which the
// shell and the programs after this one read and write through), whatever the wait and however
// the watch ends.
#include "platform/handle_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "core/files/handle_linux.h"

namespace korvel::platform {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

bool non_blocking(int fd) {
  return (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
}

// A terminal's two sides, the follower opened blocking as a shell's terminal is.
struct Terminal {
  files::UniqueFd leader, follower;
  Terminal() {
    leader = files::own_fd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    EXPECT_TRUE(leader.valid());
    if (!leader.valid()) return;
    EXPECT_EQ(::grantpt(files::fd_of(leader)), 0);
    EXPECT_EQ(::unlockpt(files::fd_of(leader)), 0);
    const char* name = ::ptsname(files::fd_of(leader));
    EXPECT_NE(name, nullptr);
    if (name != nullptr) follower = files::own_fd(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    EXPECT_TRUE(follower.valid());
  }
};

struct Pipe {
  files::UniqueFd read, write;
  Pipe() {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    read = files::own_fd(ends[0]);
    write = files::own_fd(ends[1]);
  }
};

// A copy of `fd`: the same open file description, as a copy of a standard stream is.
files::UniqueFd copy_of(int fd) {
  return files::own_fd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
}

// How a wait of `watch` ended within `within`: none when it had not.
std::optional<boost::system::error_code> wait_within(asio::io_context& loop, HandleWatch& watch,
                                                     HandleWatch::WaitFor what,
                                                     std::chrono::milliseconds within) {
  std::optional<boost::system::error_code> ended;
  watch.async_wait(what, [&](const boost::system::error_code& failed) { ended = failed; });
  loop.run_for(within);
  if (!ended) {
    watch.cancel();
    loop.run_for(5s);
  }
  loop.restart();
  // A cancelled wait is one that had not ended.
  if (ended == asio::error::operation_aborted) return std::nullopt;
  return ended;
}

TEST(HandleWatch, WakesOnlyOnceTheHandleIsAsAskedAndLeavesItsFlagsAsTheyWere) {
  struct Case {
    const char* name;
    HandleWatch::WaitFor what;
    // The side watched, a copy of which the watch takes; and what makes it as asked.
    std::function<int(Terminal&, Pipe&)> watched;
    std::function<void(Terminal&, Pipe&)> make_ready;
  };
  const Case cases[] = {
      {"a terminal's input", HandleWatch::WaitFor::readable,
       [](Terminal& t, Pipe&) { return files::fd_of(t.follower); },
       [](Terminal& t, Pipe&) { ASSERT_EQ(::write(files::fd_of(t.leader), "x\n", 2), 2); }},
      {"a terminal as output, hung up", HandleWatch::WaitFor::failure,
       [](Terminal& t, Pipe&) { return files::fd_of(t.follower); },
       [](Terminal& t, Pipe&) { t.leader = files::UniqueFd(); }},
      {"a pipe's read end", HandleWatch::WaitFor::readable,
       [](Terminal&, Pipe& p) { return files::fd_of(p.read); },
       [](Terminal&, Pipe& p) { ASSERT_EQ(::write(files::fd_of(p.write), "x", 1), 1); }},
      {"a pipe's read end, its writer gone", HandleWatch::WaitFor::readable,
       [](Terminal&, Pipe& p) { return files::fd_of(p.read); },
       [](Terminal&, Pipe& p) { p.write = files::UniqueFd(); }},
      {"a pipe's write end, its reader gone", HandleWatch::WaitFor::failure,
       [](Terminal&, Pipe& p) { return files::fd_of(p.write); },
       [](Terminal&, Pipe& p) { p.read = files::UniqueFd(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Terminal terminal;
    Pipe pipe;
    const int shared = c.watched(terminal, pipe);
    asio::io_context loop;
    {
      auto watch = HandleWatch::adopt(loop.get_executor(), copy_of(shared));
      ASSERT_TRUE(watch.ok()) << watch.error().message;
      EXPECT_FALSE(wait_within(loop, *watch, c.what, 100ms).has_value());
      EXPECT_FALSE(non_blocking(shared)) << "while it waited and once cancelled";
      c.make_ready(terminal, pipe);
      const auto ended = wait_within(loop, *watch, c.what, 10s);
      ASSERT_TRUE(ended.has_value());
      EXPECT_FALSE(*ended) << ended->message();
      EXPECT_FALSE(non_blocking(shared)) << "once it woke";
    }
    EXPECT_FALSE(non_blocking(shared)) << "once the watch is gone";
  }
}

TEST(HandleWatch, KeepsANonBlockingHandleNonBlocking) {
  Pipe pipe;
  ASSERT_EQ(::fcntl(files::fd_of(pipe.read), F_SETFL, O_NONBLOCK), 0);
  asio::io_context loop;
  {
    auto watch = HandleWatch::adopt(loop.get_executor(), copy_of(files::fd_of(pipe.read)));
    ASSERT_TRUE(watch.ok()) << watch.error().message;
    ASSERT_EQ(::write(files::fd_of(pipe.write), "x", 1), 1);
    const auto ended = wait_within(loop, *watch, HandleWatch::WaitFor::readable, 10s);
    ASSERT_TRUE(ended.has_value());
    EXPECT_FALSE(*ended);
  }
  EXPECT_TRUE(non_blocking(files::fd_of(pipe.read)));
}

TEST(HandleWatch, AFileIsNotWatchedAndItsWaitsSaySo) {
  char path[] = "/tmp/handle_watch_test_XXXXXX";
  const files::UniqueFd file = files::own_fd(::mkstemp(path));
  ASSERT_TRUE(file.valid());
  ::unlink(path);
  asio::io_context loop;
  auto watch = HandleWatch::adopt(loop.get_executor(), copy_of(files::fd_of(file)));
  ASSERT_TRUE(watch.ok()) << watch.error().message;
  for (const auto what : {HandleWatch::WaitFor::readable, HandleWatch::WaitFor::failure}) {
    const auto ended = wait_within(loop, *watch, what, 10s);
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(*ended, asio::error::operation_not_supported);
  }
  EXPECT_FALSE(non_blocking(files::fd_of(file)));
}

}  // namespace
}  // namespace korvel::platform
