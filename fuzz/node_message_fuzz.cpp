// Any text as a node message on the desktop's connection, through its reader and then the
// message handler of every family, as the connection's reader hands it over: no crash, and what
// the shell is given for one message stays within a bound of the message's own size. The state
// holds no connection, so an answer the handler would send back fails as it does once the node
// has gone.
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/connection/event_loop.h"
#include "app/connection/runtime.h"
#include "app/log/peer_log.h"
#include "app/shell/headless.h"
#include "app/shell/line_input.h"
#include "app/state/artifact_stream_slot.h"
#include "app/state/connection_scope.h"
#include "app/state/connection_slot.h"
#include "app/state/pending_replies.h"
#include "app/state/session_cache.h"
#include "app/state/terminal_echo_probe.h"
#include "app/waits/scopes_for_tests.h"
#include "core/files/handle_linux.h"
#include "fuzz/fuzz_support.h"
#include "protocol/messages.h"

namespace {

using namespace korvel;

// The bytes the shell has written; events from work the handler posted elsewhere count when
// they land.
std::atomic<std::size_t>& written() {
  static std::atomic<std::size_t> count = 0;
  return count;
}

std::FILE* counting_output() {
  cookie_io_functions_t functions{};
  functions.write = [](void*, const char*, std::size_t n) -> ssize_t {
    written() += n;
    return static_cast<ssize_t>(n);
  };
  return ::fopencookie(nullptr, "w", functions);
}

struct Fixture {
  app::AppLog log;
  app::ConnectionSlot connection;
  std::shared_ptr<app::PendingReplies> pending_replies = std::make_shared<app::PendingReplies>();
  app::SessionCache sessions;
  app::TerminalEchoProbe terminal_echo_probe;
  app::ArtifactStreamSlot artifact_stream;
  app::WaitScope application = app::WaitScopeForTests::root("the fuzzing has ended");
  std::shared_ptr<app::ConnectionScope> connection_scope =
      std::make_shared<app::ConnectionScope>(application);
  std::unique_ptr<app::conn::ConnectionRuntime> runtime;
  std::unique_ptr<app::HeadlessShell> shell;
  app::conn::EventLoopEnv env;

  Fixture() {
    fuzz::use_private_home();
    runtime = std::make_unique<app::conn::ConnectionRuntime>(application);
    // Lines are never read here.
    auto input = app::LineInput::open(files::handle_of_fd(STDIN_FILENO));
    if (!input) fuzz::fail("no input for the shell");
    shell =
        std::make_unique<app::HeadlessShell>(std::move(*input), counting_output(), nullptr,
                                             app::MainWindowConfig{}, std::nullopt, std::nullopt);
    env = app::conn::EventLoopEnv{.events = shell.get(),
                                  .log = app::PeerLog(&log),
                                  .connection = &connection,
                                  .pending_replies = pending_replies,
                                  .sessions = &sessions,
                                  .terminal_echo_probe = &terminal_echo_probe,
                                  .connection_scope = connection_scope,
                                  .client = {},
                                  .artifact_stream = &artifact_stream,
                                  .runtime = runtime.get()};
  }
};

Fixture& fixture() {
  static Fixture* f = new Fixture;
  return *f;
}

// An event is the message's fields again, with the keys it leaves out as null and its text
// escaped: a few times the message and the longest event frame around it.
constexpr std::size_t kGrowth = 16;
constexpr std::size_t kSlack = 256 << 10;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fixture& f = fixture();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto message = read_server_message(text);
  if (!message) return 0;
  written() = 0;
  app::conn::handle_server_message(std::move(*message), f.env, 1, std::nullopt);
  if (written() > kGrowth * size + kSlack) {
    fuzz::fail("the shell was given more than the bound for one message",
               std::to_string(written().load()) + " bytes for " + std::to_string(size));
  }
  return 0;
}
