#include "app/local_node/node_process.h"

#include <fmt/format.h>

#include <chrono>
#include <future>
#include <thread>

#include "core/files/path_text.h"
#include "platform/child_process.h"
#include "platform/program_file_name.h"

namespace korvel::app {
namespace {

constexpr auto kKillLimit = std::chrono::seconds(10);
constexpr auto kStartLimit = std::chrono::seconds(10);

}  // namespace

NodeCommand local_node_command(const std::filesystem::path& dir) {
  return NodeCommand{dir / "bin" / platform::program_file_name("korveld"),
                     {"--config", files::path_utf8(dir / "config" / "config.toml")},
                     dir};
}

namespace {

using platform::local_boundary::ChildDeclaration;
using platform::local_boundary::StartFailure;
using Started = Status<StartFailure>;

ChildDeclaration node_declaration(const NodeCommand& command) {
  using platform::local_boundary::ChildEnd;
  using platform::local_boundary::ChildStream;
  // Its own process group, so a terminal's signals for the application do not reach it and
  // what it starts ends with it; nothing of the application's own (its log, its sockets, its
  // listeners) goes with it.
  return {
      .program = platform::local_boundary::Program::own(command.program),
      .arguments = command.arguments,
      .environment = platform::node_environment(),
      .streams = {ChildStream::null(), ChildStream::null(), ChildStream::null()},
      .folder = command.folder,
      .group = platform::local_boundary::ChildGroup::own_group,
      .end = ChildEnd::with_the_starting_thread,
  };
}

Error start_error(const NodeCommand& command, const StartFailure& failure) {
  return make_error(
      fmt::format("Could not start {}: {}", files::path_utf8(command.program),
                  failure.refusal.empty() ? failure.code.message() : failure.refusal));
}

}  // namespace

// Started first, then waiting (without reaping) for the node's end: the thread, and so the
// node's tie to it, lasts exactly as long as the node runs. The node is held here, where its
// keeper waits for its end beside its owner's look at it and its kill.
class NodeProcess::Keeper {
 public:
  explicit Keeper(ChildDeclaration child)
      : started_(start_.get_future()), thread_([this, child = std::move(child)] { keep(child); }) {}
  Keeper(const Keeper&) = delete;
  Keeper& operator=(const Keeper&) = delete;
  // A start nobody took (its wait ran out) is ended here. The start itself is a clone whose
  // child only makes system calls before its exec: it does not wait on anything outside.
  ~Keeper() {
    if (started_.valid() && started_.get()) (void)node_.kill_group_and_reap(kKillLimit);
  }

  // The start's outcome, once it is there within `limit`.
  std::optional<Started> take_start(std::chrono::milliseconds limit) {
    if (started_.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return started_.get();
  }

  // The node, once its start was taken.
  platform::ChildProcess& node() { return node_; }

 private:
  void keep(const ChildDeclaration& child) {
    auto started = platform::local_boundary::start_child(child);
    if (!started) {
      start_.set_value(std::move(started).error());
      return;
    }
    node_ = std::move(*started);
    start_.set_value(Unit{});
    node_.await_end_unreaped();
  }

  std::promise<Started> start_;
  std::future<Started> started_;
  platform::ChildProcess node_;
  std::jthread thread_;  // last: it uses the members above
};

NodeProcess::NodeProcess(std::unique_ptr<Keeper> keeper) : keeper_(std::move(keeper)) {}

NodeProcess::NodeProcess(NodeProcess&&) noexcept = default;

NodeProcess& NodeProcess::operator=(NodeProcess&& other) noexcept {
  if (this != &other) {
    NodeProcess ending(std::move(*this));
    keeper_ = std::move(other.keeper_);
  }
  return *this;
}

NodeProcess::~NodeProcess() {
  if (!keeper_) return;
  // The keeper returns once the node has ended.
  (void)kill_and_wait();
  keeper_.reset();
}

Result<NodeProcess> NodeProcess::start(const NodeCommand& command) {
  auto keeper = std::make_unique<Keeper>(node_declaration(command));
  auto started = keeper->take_start(kStartLimit);
  if (!started) {
    return make_error(fmt::format("Could not start {}: it did not start within {} s",
                                  files::path_utf8(command.program), kStartLimit.count()));
  }
  if (!*started) return start_error(command, started->error());
  return NodeProcess(std::move(keeper));
}

files::ProcessId NodeProcess::pid() const {
  return keeper_ ? keeper_->node().id() : files::ProcessId();
}

std::optional<std::string> NodeProcess::poll_end() {
  if (!keeper_) return std::nullopt;
  auto end = keeper_->node().reap_if_ended();
  if (!end) return std::nullopt;
  return end->text();
}

Status<> NodeProcess::kill_and_wait() {
  if (!keeper_) return Unit{};
  return keeper_->node().kill_group_and_reap(kKillLimit);
}

}  // namespace korvel::app
