// The supervised-process backend: the unit file is the registration, its ExecStart runs as a
// detached process whose id is kept in a pid file, and stopping sends SIGTERM (SIGKILL after a
// grace period). A start, a stop and so a restart each take the state folder's turn for the
// whole change, so that runs at once neither start two nodes nor lose track of the one running.

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <map>
#include <optional>
#include <thread>

#include "core/files/account.h"
#include "core/files/account_linux.h"
#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/folder_lock.h"
#include "core/files/text_file.h"
#include "core/files/whole_read.h"
#include "core/result/result_try.h"
#include "platform/child_process.h"
#include "platform/detail/systemd_unit.h"
#include "platform/detail/unit_files.h"
#include "platform/processes.h"
#include "platform/service.h"

namespace korvel::platform {

namespace {

constexpr auto kStopGrace = std::chrono::seconds(10);
constexpr auto kKillGrace = std::chrono::seconds(3);
// A turn is held for a start (moments) or a stop (its graces at most); longer is another program
// that does not let go.
constexpr auto kTurnWait = kStopGrace + kKillGrace + std::chrono::seconds(7);
constexpr auto kTurnPause = std::chrono::milliseconds(20);

std::filesystem::path pid_file(const std::string& name, bool user) {
  return supervised_state_folder(user) / (name + ".pid");
}

// A file of /proc, which reports a size of 0 and is read to its end: empty when it cannot be.
std::string read_small_file(const std::filesystem::path& path) {
  auto text =
      files::read_whole_file(path, files::uses::kProcessTableFile, files::ReadBytes::as_they_are);
  return text && *text ? std::move(**text) : std::string();
}

// Alive and not a zombie waiting for its parent.
bool process_alive(int pid) {
  if (pid <= 0) return false;
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  std::string stat = read_small_file("/proc/" + std::to_string(pid) + "/stat");
  std::size_t close = stat.rfind(')');
  if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') return false;
  return true;
}

// The real uid /proc shows for the process; none when its status cannot be read.
std::optional<uid_t> real_uid(int pid) {
  const std::string status = read_small_file("/proc/" + std::to_string(pid) + "/status");
  const std::size_t line = status.find("\nUid:");
  if (line == std::string::npos) return std::nullopt;
  std::size_t at = status.find_first_not_of(" \t", line + 5);
  if (at == std::string::npos) return std::nullopt;
  uid_t uid = 0;
  auto [end, error] = std::from_chars(status.data() + at, status.data() + status.size(), uid);
  if (error != std::errc{} || end == status.data() + at) return std::nullopt;
  return uid;
}

// The process is the unit's: it runs as the account the service runs as (this account for a
// user's service, root for the machine's), since a pid may be reused after a crash by anyone
// and any process may show any name, and its command line, which must be readable, names the
// program the unit names. A script shows its interpreter first and itself second.
bool runs_program(int pid, bool user, const std::optional<std::filesystem::path>& program) {
  if (!program) return false;
  const auto uid = real_uid(pid);
  if (!uid ||
      files::account_of_uid(*uid) != (user ? files::this_account() : files::root_account())) {
    return false;
  }
  std::string cmdline = read_small_file("/proc/" + std::to_string(pid) + "/cmdline");
  if (cmdline.empty()) return false;
  std::size_t first_end = cmdline.find('\0');
  std::string first = cmdline.substr(0, first_end);
  if (first == program->string()) return true;
  if (first_end == std::string::npos) return false;
  std::size_t second_end = cmdline.find('\0', first_end + 1);
  return cmdline.substr(first_end + 1, second_end - first_end - 1) == program->string();
}

struct PidRead {
  // `refused`: a file another account could have written, which names nothing this program
  // trusts; `garbage`: one of this account's that holds no pid (damaged).
  enum class Kind { none, pid, garbage, refused } kind = Kind::none;
  int pid = 0;
};

PidRead read_pid(const std::filesystem::path& path) {
  // The pid names the process a stop signals: a file another account could write is not read.
  auto text = files::read_private_settings_file(path, 64);
  if (!text) return {PidRead::Kind::refused, 0};
  if (!*text) return {};
  std::string_view value = **text;
  while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
  int pid = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), pid);
  if (error != std::errc{} || end != value.data() + value.size() || pid <= 0) {
    return {PidRead::Kind::garbage, 0};
  }
  return {PidRead::Kind::pid, pid};
}

const files::FolderUse& state_folder_use(bool user) {
  return user ? files::uses::kServiceStateFolder : files::uses::kMachineServiceStateFolder;
}

// The pid file names the node: a live process running the unit's program as the service's
// account.
bool names_service_node(const PidRead& read, bool user,
                        const std::optional<std::filesystem::path>& program) {
  return read.kind == PidRead::Kind::pid && process_alive(read.pid) &&
         runs_program(read.pid, user, program);
}

// The processes that run the unit's ExecStart word for word as the service's account: how a node
// is found whose pid file a killed start never wrote, or that a damaged pid file no longer names.
// Each as it was listed, before it was checked, so that what is ended is the process checked.
std::vector<ProcessEntry> processes_of_unit(std::string_view unit_text, bool user) {
  std::vector<ProcessEntry> found;
  auto exec = unit_setting(unit_text, "ExecStart");
  if (!exec) return found;
  auto words = split_exec_start(*exec);
  if (!words || words->empty()) return found;
  std::string command_line;
  for (const std::string& word : *words) command_line += word + '\0';
  const std::optional<std::filesystem::path> program = std::filesystem::path((*words)[0]);
  const auto listed = user ? list_own_processes() : list_own_and_root_processes();
  for (const ProcessEntry& entry : listed) {
    const int pid = static_cast<int>(entry.pid.number());
    if (process_alive(pid) && runs_program(pid, user, program) &&
        read_small_file("/proc/" + std::to_string(pid) + "/cmdline") == command_line) {
      found.push_back(entry);
    }
  }
  return found;
}

// The state folder's turn for one start or stop, waited for while another run holds it. The
// lock goes with its holder's process, so a run killed halfway leaves no turn taken.
Result<files::FolderLock> take_turn(files::Folder folder, const std::string& name, bool user) {
  const auto deadline = std::chrono::steady_clock::now() + kTurnWait;
  while (true) {
    const std::filesystem::path path = folder.path();
    auto held = files::try_lock_folder(std::move(folder));
    if (!held) return with_context("taking the turn at " + path.string(), held.error());
    if (*held) return std::move(**held);
    if (std::chrono::steady_clock::now() >= deadline) {
      return Error{"another program kept starting or stopping the " + name + " service for " +
                   std::to_string(std::chrono::seconds(kTurnWait).count()) +
                   " s, so nothing was changed; try again once it has finished"};
    }
    std::this_thread::sleep_for(kTurnPause);
    KORVEL_ASSIGN_OR_RETURN(
        folder, files::Folder::open(supervised_state_folder(user), state_folder_use(user)));
  }
}

class SupervisedBackend final : public ServiceBackend {
 public:
  ServiceInfo query(const std::string& name) override {
    ServiceInfo info;
    auto unit = detail::describe_unit(name, info);
    if (!unit) return info;
    PidRead pid = read_pid(pid_file(name, unit->user));
    // A start killed before its pid file was written, or a damaged file, leaves the node running
    // unnamed: the process list finds it by the unit's command line.
    const bool named = names_service_node(pid, unit->user, info.program);
    if (named || (pid.kind != PidRead::Kind::refused &&
                  !processes_of_unit(unit->text, unit->user).empty())) {
      info.state = ServiceState::running();
    } else if (pid.kind == PidRead::Kind::garbage || pid.kind == PidRead::Kind::refused) {
      info.state = ServiceState::other_state("unknown");
    } else {
      info.state = ServiceState::stopped();
    }
    return info;
  }

  Status<> register_service(const std::string& name, const ServiceDefinition& service) override {
    return detail::write_unit(name, service);
  }

  Status<> start(const std::string& name) override {
    KORVEL_ASSIGN_OR_RETURN(auto unit, detail::installed_unit(name));
    auto exec = unit_setting(unit.text, "ExecStart");
    if (!exec) return Error{"the " + name + " unit has no ExecStart line"};
    auto words = split_exec_start(*exec);
    if (!words) return with_context("reading the " + name + " unit", words.error());
    // The node's output (its first line holds its token) and its pid go into a folder of this
    // account's that nobody else may write, checked before anything starts: one another account
    // made or may write is refused here, and nothing is appended, written or started.
    KORVEL_ASSIGN_OR_RETURN(auto state, files::Folder::open(supervised_state_folder(unit.user),
                                                            state_folder_use(unit.user)));
    KORVEL_ASSIGN_OR_RETURN(const auto turn, take_turn(std::move(state), name, unit.user));
    if (query(name).state.kind == ServiceState::Kind::running) return Unit{};
    const files::Folder& folder = turn.folder();
    KORVEL_ASSIGN_OR_RETURN(const auto log_name, files::Name::of(name + ".log"));
    KORVEL_ASSIGN_OR_RETURN(const auto pid_name, files::Name::of(name + ".pid"));
    KORVEL_ASSIGN_OR_RETURN(const auto log, folder.open_file(log_name, files::uses::kServiceLog));
    std::vector<std::string> arguments(words->begin() + 1, words->end());
    KORVEL_ASSIGN_OR_RETURN(
        auto node, start_detached(local_boundary::Program::recorded((*words)[0]), arguments, &log,
                                  node_environment()));
    auto written = folder.replace(pid_name, std::to_string(node.id().number()) + "\n",
                                  files::uses::kServicePid);
    if (!written) {
      node.ask_to_end(ChildProcess::Reach::child);
      return with_context("writing " + pid_file(name, unit.user).string(), written.error());
    }
    started_.insert_or_assign(name, std::move(node));
    return Unit{};
  }

  Status<> stop(const std::string& name) override {
    KORVEL_ASSIGN_OR_RETURN(auto unit, detail::installed_unit(name));
    ServiceInfo info;
    fill_from_unit(info, unit.text);
    auto state =
        files::Folder::open(supervised_state_folder(unit.user), state_folder_use(unit.user));
    // A state folder refused for its use holds no pid this program trusts: nothing is signalled,
    // and the refusal is the answer, so that a node still running is not reported stopped.
    if (!state) {
      return Error{std::move(state).error().full_text() + "; nothing was stopped"};
    }
    KORVEL_ASSIGN_OR_RETURN(const auto turn, take_turn(std::move(*state), name, unit.user));
    PidRead pid = read_pid(pid_file(name, unit.user));
    // The process the pid file names as it is now, read before it is checked, so that what is
    // ended is the process checked.
    const std::optional<ProcessEntry> named =
        pid.kind == PidRead::Kind::pid ? read_process(files::ProcessId(pid.pid)) : std::nullopt;
    // The node the pid file names, and any that runs the unit's command line unnamed (its start
    // killed before the file was written, or the file damaged since).
    // A pid file another account could have written is no record of this account's: nothing is
    // looked for beside it.
    std::vector<ProcessEntry> nodes = pid.kind == PidRead::Kind::refused
                                          ? std::vector<ProcessEntry>{}
                                          : processes_of_unit(unit.text, unit.user);
    if (named && names_service_node(pid, unit.user, info.program) &&
        std::none_of(nodes.begin(), nodes.end(),
                     [&](const ProcessEntry& node) { return node.pid == named->pid; })) {
      nodes.push_back(*named);
    }
    // Held as found, all before any is signalled: a number another process took since is sent
    // nothing, and its node is gone.
    std::vector<ProcessHold> held;
    for (const ProcessEntry& node : nodes) held.push_back(ProcessHold::of(node));
    for (ProcessHold& node : held) {
      if (node.end(EndRequest::ask) == EndSent::refused) {
        return Error{"stopping the " + name + " service", node.refusal()};
      }
    }
    for (ProcessHold& node : held) {
      if (!node.ends_within(kStopGrace)) {
        (void)node.end(EndRequest::force);
        if (!node.ends_within(kKillGrace)) {
          return Error{"the " + name + " process " + std::to_string(node.pid().number()) +
                       " does not end"};
        }
      }
    }
    // A damaged pid file is kept for whoever looks into it (a start replaces it); a sound one
    // goes, and only a synced folder keeps it gone.
    if (pid.kind == PidRead::Kind::garbage || pid.kind == PidRead::Kind::refused) return Unit{};
    KORVEL_ASSIGN_OR_RETURN(const auto pid_name, files::Name::of(name + ".pid"));
    Status<> removed = turn.folder().remove(pid_name);
    if (removed) removed = turn.folder().sync();
    if (!removed) {
      return with_context("the " + name + " service is stopped, but removing its pid file failed",
                          removed.error());
    }
    return Unit{};
  }

  // The unit is read at each start and stop: nothing keeps an older one to be told of it.
  Result<DefinitionReview> review_definition(const std::string& name,
                                             const DefinitionRelease& release,
                                             bool rewrite) override {
    KORVEL_ASSIGN_OR_RETURN(auto found, detail::review_unit(name, release, rewrite));
    return std::move(found.review);
  }

  Status<> disable(const std::string&) override { return Unit{}; }

  Status<> remove(const std::string& name) override {
    auto unit = detail::find_unit(name);
    if (!unit) return Unit{};
    if (auto stopped = stop(name); !stopped) return stopped;
    return files::remove_named_file(unit_path(name, unit->user), files::uses::kServiceUnitFolder);
  }

  std::optional<ChildProcess> take_started(const std::string& name) override {
    const auto found = started_.find(name);
    if (found == started_.end()) return std::nullopt;
    ChildProcess node = std::move(found->second);
    started_.erase(found);
    return node;
  }

  std::string kind() const override { return "supervised"; }

 private:
  // The services' processes started here and not yet handed over: let go with the backend, they
  // run on.
  std::map<std::string, ChildProcess> started_;
};

}  // namespace

std::unique_ptr<ServiceBackend> make_supervised_backend() {
  return std::make_unique<SupervisedBackend>();
}

}  // namespace korvel::platform
