#include "app/local_node/local_runtime.h"

#include <fmt/format.h>

#include "app/local_node/local_cli.h"
#include "app/local_node/node_folder.h"
#include "app/local_node/node_service.h"
#include "app/local_node/pairing_code_file.h"
#include "app/log/app_log.h"
#include "app/paths/folders.h"
#include "app/waits/child_run.h"
#include "app/waits/off_worker.h"
#include "app/waits/task_wait.h"
#include "core/files/path_text.h"
#include "core/result/result_try.h"
#include "node_life/service_node.h"
#include "platform/local_boundary/socket_owner.h"
#include "platform/user_folders.h"
#include "protocol/json/text_writer.h"
#include "protocol/json/value.h"

namespace korvel::app {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kLogTarget = "korvel_app_lib::commands::local_runtime";
// A set-up that joins the one under way waits for that one's turn and its run.
constexpr std::chrono::seconds kJoinLimit = 2 * kChangeTurnLimit;
// How often a set-up's start looks whether its node answers yet.
constexpr std::chrono::milliseconds kUpLookPause{100};
// How long a change waits for the node folder's turn that another instance may hold for a look.
constexpr std::chrono::milliseconds kOthersLookWait{500};

std::string other_instance_runs_text(const fs::path& dir, std::string_view advice) {
  return fmt::format("Another instance of the app runs the local node in {}; {}.",
                     files::path_utf8(dir), advice);
}

std::string closing_text(WaitScope& scope) {
  return scope.end_text().value_or(std::string(kApplicationClosingText));
}

// The room's pause in `scope`: it fails once the scope has ended.
node_life::Pause pause_of(WaitScope& scope) {
  return [&scope](std::chrono::milliseconds pause) -> Status<> {
    if (pause_in(scope, pause)) return Unit{};
    return make_error(closing_text(scope));
  };
}

}  // namespace

std::string_view local_node_state_text(LocalNodeState state) {
  switch (state) {
    case LocalNodeState::unavailable:
      return "unavailable";
    case LocalNodeState::not_set_up:
      return "not_set_up";
    case LocalNodeState::stopped:
      return "stopped";
    case LocalNodeState::starting:
      return "starting";
    case LocalNodeState::running:
      return "running";
    case LocalNodeState::failed:
      return "failed";
    case LocalNodeState::promoted:
      return "promoted";
  }
  return "unavailable";
}

std::string LocalRuntimeStatus::to_json() const {
  std::string out = "{\"state\":";
  json::append_string(out, local_node_state_text(state));
  if (state == LocalNodeState::running) out += fmt::format(",\"pid\":{}", pid);
  if (state == LocalNodeState::failed) {
    out += ",\"error\":";
    json::append_string(out, error);
  }
  out += ",\"dir\":";
  if (dir) {
    json::append_string(out, *dir);
  } else {
    out += "null";
  }
  out += port ? fmt::format(",\"port\":{}}}", *port) : std::string(",\"port\":null}");
  return out;
}

std::unique_ptr<LocalRuntime> LocalRuntime::create(AppLog& log, WaitScope& application) {
  auto data = shell_folder(ShellFolder::local_data);
  if (!data) {
    log.log(LogLevel::warn, kLogTarget, "no app data dir; local mode unavailable",
            {{"error", platform::user_folder_named_by(platform::UserFolder::local_data) +
                           " names a folder"}});
    return nullptr;
  }
  const fs::path current = *data / "local-node";
  const auto earlier_data = shell_folder(ShellFolder::data);
  const std::optional<fs::path> earlier =
      earlier_data ? std::optional(*earlier_data / "local-node") : std::nullopt;
  fs::path dir = chosen_node_folder(current, earlier);
  if (dir != current) {
    log.log(LogLevel::info, kLogTarget,
            "the local node an earlier release set up is used where it is",
            {{"dir", files::path_utf8(dir)}, {"new_nodes", files::path_utf8(current)}});
  }
  return std::make_unique<LocalRuntime>(std::move(dir), locate_local_cli(), log, application);
}

LocalRuntime::LocalRuntime(fs::path dir, std::optional<fs::path> cli, AppLog& log,
                           WaitScope& application)
    : dir_(std::move(dir)),
      cli_(std::move(cli)),
      log_(log),
      own_work_(application, application_closing_error()) {
  if (!cli_) {
    status_ = LocalNodeState::unavailable;
  } else if (!local_node_is_set_up(dir_)) {
    status_ = LocalNodeState::stopped;
  } else if (auto made = open_folders(); !made) {
    // Nothing in a folder another account may have chosen is read or run.
    status_ = LocalNodeState::failed;
    error_ = made.error().full_text();
    log_.log(LogLevel::warn, kLogTarget, "a folder of the local node is refused",
             {{"error", error_}});
  } else if (auto own = local_node_runs_on_its_own(dir_); !own) {
    // Nothing is started on a configuration that cannot be read: it may be the user's node's.
    status_ = LocalNodeState::failed;
    error_ = own.error().full_text();
    log_.log(LogLevel::warn, kLogTarget, "the local node's configuration cannot be read",
             {{"error", error_}});
  } else if (*own) {
    // Said by the record at each snapshot, never kept here.
    status_ = LocalNodeState::stopped;
  } else {
    status_ = LocalNodeState::stopped;
    wants_start_ = true;
  }
}

LocalRuntime::~LocalRuntime() {
  std::list<std::jthread> ending;
  {
    std::lock_guard lock(watchers_mutex_);
    closing_ = true;
    ending.swap(watchers_);
  }
  own_work_.end();
  ending.clear();  // joins; no worker is added once closing
}

template <typename F>
void LocalRuntime::add_worker(F&& body) {
  std::lock_guard lock(watchers_mutex_);
  if (closing_) return;
  watchers_.emplace_back(std::forward<F>(body));
}

void LocalRuntime::start_in_background() {
  if (!wants_start_) return;
  add_worker([this] {
    auto turn = take_change_turn(own_work_);
    auto started = turn ? ensure_running_in(own_work_) : Status<>(std::move(turn).error());
    if (!started) {
      log_.log(LogLevel::warn, kLogTarget, "could not start the local node",
               {{"error", started.error().full_text()}});
    }
  });
}

void LocalRuntime::stop_on_exit() {
  auto stopped = stop_node();
  release_folder_unless_running();
  if (!stopped) {
    log_.log(LogLevel::warn, kLogTarget, "could not stop the local node on exit",
             {{"error", stopped.error().full_text()}});
  }
}

Result<TurnLine::Turn> LocalRuntime::take_change_turn(WaitScope& scope) {
  auto turn = changes_.take(TaskClock::now() + kChangeTurnLimit, scope);
  if (turn) return std::move(*turn);
  if (turn.error() == TurnLine::NoTurn::closed) return make_error(closing_text(scope));
  return make_error(std::string(kChangeUnderWayText));
}

Status<> LocalRuntime::ensure_running(WaitingCommandScope& command) {
  KORVEL_ASSIGN_OR_RETURN(auto turn, take_change_turn(command));
  return ensure_running_in(command);
}

Status<> LocalRuntime::restart(WaitingCommandScope& command) {
  KORVEL_ASSIGN_OR_RETURN(auto turn, take_change_turn(command));
  KORVEL_TRY(refuse_another_instances_node());
  KORVEL_TRY(stop_node_off_worker());
  release_folder_unless_running();
  return ensure_running_in(command);
}

namespace {

// Why a start is refused when the record says `runner`; none where it starts.
std::optional<std::string_view> start_refusal(node_life::NodeRunner runner) {
  if (node_life::acts_from(node_life::NodeChange::start, runner)) return std::nullopt;
  if (runner == node_life::NodeRunner::nobody) return "The local node is not set up yet.";
  return "The local node runs on its own. Hand it back to the app first.";
}

}  // namespace

Status<> LocalRuntime::ensure_running_in(WaitScope& scope) {
  if (!cli_) return make_error("This build of the app carries no Korvel node.");
  KORVEL_ASSIGN_OR_RETURN(const auto runner, node_life::read_node_runner(dir_));
  if (auto refused = start_refusal(runner)) return make_error(std::string(*refused));
  KORVEL_TRY(hold_folder(scope));
  // Read again inside the turn: another program may have changed it meanwhile.
  auto again = node_life::read_node_runner(dir_);
  if (!again || start_refusal(*again)) {
    release_folder_unless_running();
    if (!again) return std::move(again).error();
    return make_error(std::string(*start_refusal(*again)));
  }
  if (local_node_needs_refresh(dir_)) {
    if (auto stopped = stop_node_off_worker(); !stopped) return stopped;
    if (auto refreshed = set_up_local_node(scope, *cli_, dir_, std::nullopt, log_); !refreshed) {
      release_folder_unless_running();
      return refreshed;
    }
  }
  std::lock_guard lock(mutex_);
  if (child_) return Unit{};
  recent_exits_.clear();
  auto spawned = spawn_locked();
  if (!child_) folder_lock_.reset();
  return spawned;
}

Status<> LocalRuntime::hold_folder(WaitScope& scope) {
  {
    std::lock_guard lock(mutex_);
    if (folder_lock_) return Unit{};
  }
  // Another instance's look at who holds the turn takes it for a moment: a brief wait lets such a
  // look go by. An instance that runs the node keeps it, but lets it go for a moment of its own
  // change (a restart, a hand-over to the command line): the wait ends once the node is seen
  // running, so that a wait begun while it ran never takes such a moment from it.
  KORVEL_ASSIGN_OR_RETURN(auto held, NodeFolderLock::take(dir_, kOthersLookWait, pause_of(scope),
                                                          [this] { return desktop_node_runs(); }));
  // The refusal is this request's answer, not the node's state: the state is read afresh at each
  // look (snapshot), so that it follows the other instance's node, and its end.
  if (!held) return make_error(other_instance_runs_text(dir_, "close it, or use its node"));
  std::lock_guard lock(mutex_);
  if (folder_lock_) return Unit{};
  folder_lock_ = std::move(held);
  return Unit{};
}

bool LocalRuntime::another_instance_holds_folder() {
  {
    std::lock_guard lock(mutex_);
    if (folder_lock_) return false;
  }
  // Taken, the turn is let go at once: nobody else held it. A change of this instance's own that
  // comes meanwhile waits for the look to pass (hold_folder).
  auto look = NodeFolderLock::try_take(dir_);
  return look && !*look;
}

bool LocalRuntime::desktop_node_runs() {
  const auto runner = node_life::read_node_runner(dir_);
  if (!runner || *runner != node_life::NodeRunner::desktop) return false;
  if (!node_life::node_processes(dir_).empty()) return true;
  // Where the system tells no process's arguments, its listener on the node's port tells of it.
  // A connect on the loopback is answered at once, and bounded besides (probe_local_port).
  const auto port = read_local_node_port(dir_);
  return port && probe_local_port(*port);
}

Status<> LocalRuntime::refuse_another_instances_node() {
  // A stop here would end nothing: the node is the child of the instance that holds the turn.
  if (running_child() || !another_instance_holds_folder()) return Unit{};
  return make_error(other_instance_runs_text(dir_, "stop it in that instance"));
}

void LocalRuntime::release_folder_unless_running() {
  std::lock_guard lock(mutex_);
  if (!child_) folder_lock_.reset();
}

Result<std::string> LocalRuntime::set_up_and_start(WaitingCommandScope& command) {
  return set_up_.run_or_join(
      command, TaskClock::now() + kJoinLimit,
      fmt::format("The set-up of the local node already under way did not finish within {} s.",
                  kJoinLimit.count()),
      [&] { return set_up_and_start_in(command); });
}

Result<std::string> LocalRuntime::set_up_and_start_in(WaitingCommandScope& command) {
  KORVEL_ASSIGN_OR_RETURN(auto turn, take_change_turn(command));
  auto pairing = PairingCodeFile::create(log_);
  if (!pairing) return std::move(pairing).error();
  KORVEL_TRY(run_setup_in(command, pairing->file()));
  KORVEL_TRY(ensure_running_in(command));
  // The code is answered only for a node that is up: one that ends at once is no node to pair
  // with, however it was started.
  KORVEL_TRY(await_node_up(command));
  return pairing->code();
}

Status<> LocalRuntime::await_node_up(WaitingCommandScope& command) {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    if (!child_) return make_error(not_up_text());
    generation = generation_;
  }
  const auto port = read_local_node_port(dir_);
  // Settings that name no port leave nothing to ask: the start is all there is to tell.
  if (!port) return Unit{};
  const auto deadline = TaskClock::now() + node_life::kAnswerLimit;
  for (;;) {
    // The probe's connect is a wait of its own, made off the command's worker.
    auto answers =
        off_worker([at = *port]() -> Result<bool> { return node_life::node_answers(at); });
    if (!answers) return std::move(answers).error();
    {
      std::lock_guard lock(mutex_);
      if (generation_ != generation || !child_) return make_error(not_up_text());
      if (*answers) return Unit{};
    }
    if (TaskClock::now() >= deadline) {
      return make_error(fmt::format(
          "The local node was set up and started but did not answer on 127.0.0.1:{} within {} s.",
          *port, node_life::kAnswerLimit.count()));
    }
    KORVEL_TRY(pause_of(command)(kUpLookPause));
  }
}

std::string LocalRuntime::not_up_text() {
  if (status_ == LocalNodeState::failed && !error_.empty()) {
    return "The local node was set up but did not stay up: " + error_;
  }
  return "The local node was set up but did not stay up: it ended (" +
         (last_end_.empty() ? std::string("before it answered") : last_end_) + ").";
}

Status<> LocalRuntime::run_setup_in(WaitScope& scope, const fs::path& pairing_file) {
  if (!cli_) return make_error("This build of the app carries no Korvel node.");
  // The folder is made (by the rule the set-up applies too) so that it can be held: two
  // instances that both found none would otherwise set it up at once.
  KORVEL_TRY(open_folders());
  KORVEL_TRY(hold_folder(scope));
  if (auto stopped = stop_node_off_worker(); !stopped) return stopped;
  auto set_up = set_up_local_node(scope, *cli_, dir_, pairing_file, log_);
  release_folder_unless_running();
  return set_up;
}

Status<> LocalRuntime::open_folders() {
  return open_node_folders(dir_);
}

Result<NodeProcess> LocalRuntime::start_node_process() {
  KORVEL_TRY(open_folders());
  return NodeProcess::start(local_node_command(dir_));
}

Status<> LocalRuntime::spawn_locked() {
  status_ = LocalNodeState::starting;
  auto process = start_node_process();
  if (!process) {
    status_ = LocalNodeState::failed;
    error_ = process.error().full_text();
    return std::move(process).error();
  }
  log_.log(LogLevel::info, kLogTarget, "local node started",
           {{"pid", std::to_string(process->pid().number())}});
  ++generation_;
  status_ = LocalNodeState::running;
  pid_ = static_cast<std::uint32_t>(process->pid().number());
  child_ = std::move(*process);
  const std::uint64_t generation = generation_;
  add_worker([this, generation] { supervise(generation); });
  return Unit{};
}

bool LocalRuntime::pause(std::chrono::milliseconds pause) {
  return pause_in(own_work_, pause);
}

void LocalRuntime::reap_when_ended(platform::local_boundary::ChildProcess& node) {
  // One that is no longer a child of this process ends the wait at once.
  while (!node.reap_if_ended()) {
    if (!pause(policy_.watch_interval)) return;
  }
}

void LocalRuntime::supervise(std::uint64_t generation) {
  std::string ended;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (generation_ != generation || !child_) return;
      if (auto end = child_->poll_end()) {
        ended = std::move(*end);
        last_end_ = ended;
        break;
      }
    }
    if (!pause(policy_.watch_interval)) return;
  }
  std::chrono::seconds delay{0};
  // A node whose port another account (or another program) holds ends at once each time: that is
  // said, not only that it ended. Asked before the lock is taken, as the kernel's answer may take
  // a moment.
  std::string held;
  if (const auto port = read_local_node_port(dir_)) {
    auto holder = platform::local_boundary::loopback_port_holder(*port);
    if (holder.kind != platform::local_boundary::LoopbackPortHolder::Kind::none) {
      held = ": " + std::move(holder.words);
    }
  }
  {
    std::lock_guard lock(mutex_);
    if (generation_ != generation) return;
    child_.reset();
    const auto now = std::chrono::steady_clock::now();
    while (!recent_exits_.empty() && std::chrono::duration_cast<std::chrono::seconds>(
                                         now - recent_exits_.front()) >= policy_.exit_window) {
      recent_exits_.pop_front();
    }
    recent_exits_.push_back(now);
    const std::size_t exits = recent_exits_.size();
    if (exits >= policy_.exit_limit) {
      log_.log(LogLevel::error, kLogTarget, "local node keeps exiting; giving up",
               {{"status", ended}});
      status_ = LocalNodeState::failed;
      error_ = fmt::format("The local node exited {} times in two minutes ({}){}.",
                           policy_.exit_limit, ended, held);
      folder_lock_.reset();
      return;
    }
    delay = std::chrono::seconds(1LL << (exits - 1));
    log_.log(LogLevel::warn, kLogTarget, "local node exited; restarting",
             {{"status", ended}, {"delay", fmt::format("{}s", delay.count())}});
    status_ = LocalNodeState::starting;
  }
  if (!pause(delay)) return;
  std::lock_guard lock(mutex_);
  if (generation_ != generation) return;
  if (auto restarted = spawn_locked(); !restarted) {
    log_.log(LogLevel::error, kLogTarget, "could not restart the local node",
             {{"error", restarted.error().full_text()}});
  }
}

Status<> LocalRuntime::stop(WaitingCommandScope& command) {
  KORVEL_ASSIGN_OR_RETURN(auto turn, take_change_turn(command));
  KORVEL_TRY(refuse_another_instances_node());
  // The kill is not undone at the command's end: the node is stopped either way.
  auto stopped = stop_node_off_worker();
  release_folder_unless_running();
  return stopped;
}

Status<> LocalRuntime::stop_node_off_worker() {
  // Refused (at the application's end) it has not begun: the node is then the exit's to stop.
  return off_worker([this] { return stop_node(); });
}

Status<> LocalRuntime::stop_node() {
  std::optional<NodeProcess> child;
  {
    std::lock_guard lock(mutex_);
    ++generation_;
    if (status_ != LocalNodeState::unavailable) status_ = LocalNodeState::stopped;
    child.swap(child_);
  }
  if (child) {
    if (auto killed = child->kill_and_wait(); !killed) {
      log_.log(LogLevel::warn, kLogTarget, "could not kill the local node",
               {{"error", killed.error().full_text()}});
    }
    log_.log(LogLevel::info, kLogTarget, "local node stopped");
  }
  return Unit{};
}

bool LocalRuntime::running_child() {
  std::lock_guard lock(mutex_);
  return child_.has_value();
}

void LocalRuntime::mark(LocalNodeState state) {
  std::lock_guard lock(mutex_);
  ++generation_;
  status_ = state;
}

Status<> LocalRuntime::promote(WaitingCommandScope& command, bool network,
                               const std::optional<fs::path>& pairing_file) {
  KORVEL_ASSIGN_OR_RETURN(auto turn, take_change_turn(command));
  return promote_in(command, network, pairing_file);
}

Status<> LocalRuntime::promote_in(WaitingCommandScope& command, bool network,
                                  const std::optional<fs::path>& pairing_file) {
  if (!cli_) return make_error("This build of the app carries no Korvel node.");
  if (!local_node_is_set_up(dir_)) return make_error("The local node is not set up yet.");
  // The node folder's turn: while another instance runs the node, it is that one's to hand over.
  KORVEL_TRY(hold_folder(command));
  if (auto stopped = stop_node_off_worker(); !stopped) return stopped;
  // The command line takes the turn itself for its change of the settings.
  release_folder_unless_running();
  std::vector<std::string> arguments{"local-node", "promote", "--dir", files::path_utf8(dir_)};
  if (network) arguments.push_back("--network");
  if (pairing_file) {
    arguments.push_back("--pairing-code-file");
    arguments.push_back(pairing_file->string());
  }
  auto answer =
      run_local_cli(command, *cli_, arguments, "Running the local node in the background", log_);
  std::optional<bool> started;
  if (answer) {
    auto read = read_promote_output(*answer);
    if (read) {
      started = read->started;
    } else {
      answer = make_error(fmt::format("The bundled korvel CLI gave an unreadable answer: {}",
                                      read.error().message));
    }
  }
  if (!answer) {
    if (auto restarted = ensure_running_in(command); !restarted) {
      log_.log(LogLevel::warn, kLogTarget,
               "could not restart the local node after a failed promote",
               {{"error", restarted.error().full_text()}});
    }
    return std::move(answer).error();
  }
  mark(LocalNodeState::stopped);
  if (!*started) KORVEL_TRY(start_service_in(command));
  log_.log(LogLevel::info, kLogTarget, "local node promoted",
           {{"network", network ? "true" : "false"}});
  return Unit{};
}

Status<> LocalRuntime::start_service_in(WaitingCommandScope& command) {
  KORVEL_TRY(hold_folder(command));
  // The record read in this turn: another program may have taken the node back meanwhile.
  auto own = local_node_runs_on_its_own(dir_);
  if (!own || !*own) {
    release_folder_unless_running();
    if (!own) return std::move(own).error();
    return make_error("The local node was taken back by another program while it was handed over.");
  }
  const auto port = read_local_node_port(dir_);
  if (!port) {
    release_folder_unless_running();
    return make_error("The local node's settings name no port to start it on.");
  }
  std::optional<platform::local_boundary::ChildProcess> kept;
  auto started =
      with_services_in_scope(command, [&](platform::ServiceBackend& services) -> Status<> {
        KORVEL_TRY(node_life::register_service_node(dir_, services));
        auto answered = node_life::start_service_node(services, *port, pause_of(command));
        kept = services.take_started(node_life::kNodeServiceName);
        return answered;
      });
  release_folder_unless_running();
  // The service's node, started from here, is this process's child until it ends: it is reaped
  // then, never stopped from here.
  if (kept) {
    add_worker([this, node = std::move(*kept)]() mutable { reap_when_ended(node); });
  }
  return started;
}

Status<> LocalRuntime::demote(WaitingCommandScope& command) {
  KORVEL_ASSIGN_OR_RETURN(auto turn, take_change_turn(command));
  return demote_in(command);
}

Status<> LocalRuntime::demote_in(WaitingCommandScope& command) {
  if (!cli_) return make_error("This build of the app carries no Korvel node.");
  // The service's node ends before the desktop starts its own, in the node folder's turn.
  KORVEL_TRY(hold_folder(command));
  auto own = local_node_runs_on_its_own(dir_);
  if (own && !*own && running_child()) {
    // The node is this instance's already: there is nothing to hand back.
    return Unit{};
  }
  bool service_stopped = false;
  if (own && *own) {
    auto stopped = with_services_in_scope(command, [&](platform::ServiceBackend& services) {
      return node_life::stop_service_node(dir_, services);
    });
    if (!stopped) {
      release_folder_unless_running();
      return stopped;
    }
    service_stopped = true;
  }
  release_folder_unless_running();
  auto demoted =
      run_local_cli(command, *cli_, {"local-node", "demote", "--dir", files::path_utf8(dir_)},
                    "Handing the local node back to the app", log_);
  if (!demoted) {
    // Refused, the node stays the service's: its node runs again as before.
    if (service_stopped) {
      if (auto restarted = start_service_in(command); !restarted) {
        log_.log(LogLevel::warn, kLogTarget, "could not restart the service after a failed demote",
                 {{"error", restarted.error().full_text()}});
      }
    }
    return std::move(demoted).error();
  }
  {
    std::lock_guard lock(mutex_);
    // A node the application runs already (one never handed over) runs on, still watched.
    if (!child_) {
      ++generation_;
      status_ = LocalNodeState::stopped;
    }
  }
  log_.log(LogLevel::info, kLogTarget, "local node demoted");
  return ensure_running_in(command);
}

LocalRuntimeStatus LocalRuntime::snapshot() {
  LocalRuntimeStatus out;
  // Who runs the node, read afresh: a change made elsewhere (the command line, another session)
  // is seen here.
  const auto runner = node_life::read_node_runner(dir_);
  bool own_child = false;
  {
    std::lock_guard lock(mutex_);
    out.state = status_;
    out.pid = pid_;
    out.error = error_;
    own_child = child_.has_value();
    if (status_ != LocalNodeState::unavailable && runner && !own_child) {
      if (*runner == node_life::NodeRunner::nobody) out.state = LocalNodeState::not_set_up;
      if (*runner == node_life::NodeRunner::service) out.state = LocalNodeState::promoted;
    }
  }
  // Another instance of the account that holds the node folder's turn runs the desktop's node (or
  // changes it now): its node is told of, looked at afresh, never this instance's own last word.
  if (out.state != LocalNodeState::unavailable && !own_child && runner &&
      *runner == node_life::NodeRunner::desktop && another_instance_holds_folder()) {
    out.error.clear();
    const auto port = read_local_node_port(dir_);
    // A connect on the loopback is answered at once, and bounded besides (probe_local_port).
    out.state =
        port && probe_local_port(*port) ? LocalNodeState::running : LocalNodeState::starting;
    const auto processes = node_life::node_processes(dir_);
    out.pid = processes.size() == 1 ? static_cast<std::uint32_t>(processes.front().number()) : 0;
  }
  if (runner && *runner != node_life::NodeRunner::nobody) {
    out.dir = files::path_utf8(dir_);
    out.port = read_local_node_port(dir_);
  }
  // Settings that cannot be read are said in words, never taken for a stopped node.
  if (!runner && out.state != LocalNodeState::unavailable) {
    out.state = LocalNodeState::failed;
    out.error = runner.error().full_text();
    out.dir = files::path_utf8(dir_);
  }
  return out;
}

}  // namespace korvel::app
