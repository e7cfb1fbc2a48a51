/*
 * Reports on the machine's node and starts, stops, restarts or repairs it, mostly by running the
 * command-line program as a child and judging its exit and output. Status questions run with the
 * application's own rights; the installer and a machine-wide service go through elevation. These
 * children share one deadline and run in the caller's waiting scope, so a command that is ending
 * hands back its own error instead of a message about a failed run. The application's own node
 * needs no child: its record is built from the runtime's snapshot.
 */
#include "app/local_node/node_service.h"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "app/local_node/local_cli.h"
#include "app/local_node/local_runtime.h"
#include "app/local_node/node_folder.h"
#include "app/local_node/output_summary.h"
#include "app/local_node/pairing_code_file.h"
#include "app/log/app_log.h"
#include "app/waits/child_run.h"
#include "core/files/path_text.h"
#include "core/result/result_try.h"
#include "core/text_trim.h"
#include "platform/child_process.h"
#include "platform/elevation.h"
#include "platform/loopback_probe.h"
#include "platform/machine_places.h"
#include "platform/program_file_name.h"
#include "platform/service.h"
#include "platform/system_words.h"
#include "protocol/codec/document.h"
#include "protocol/codec/json_io.h"

namespace korvel::app {
namespace {

namespace fs = std::filesystem;
// Applies to one child, not to a whole command: controlling a service runs a status query first,
// then the action, each with its own 120 s. The time-out text in installed_daemon_status spells
// the number out, so the two change together.
constexpr std::chrono::seconds kCliLimit{120};

// The word is both the `korvel daemon` subcommand and the logged action, so it must stay one the
// command line accepts.
std::string_view action_name(proto::ServiceAction action) {
  switch (action) {
    case proto::ServiceAction::Start:
      return "start";
    case proto::ServiceAction::Stop:
      return "stop";
    case proto::ServiceAction::Restart:
      return "restart";
  }
  return "start";
}

// With the error_code overload a failed query gives false instead of throwing, so a path that
// cannot be looked at counts as no file.
bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

fs::path machine_cli_path() {
  return platform::machine_program_folder() / platform::program_file_name("korvel");
}

std::optional<fs::path> user_cli_path() {
  // A program run from it: never from a folder another account owns or may write.
  auto folder = platform::user_program_folder();
  if (!folder) return std::nullopt;
  return *folder / platform::program_file_name("korvel");
}

std::optional<fs::path> installed_cli_path() {
  // The machine-wide program wins when both are there; control_installed_service turns this order
  // round for a user's install.
  if (is_file(machine_cli_path())) return machine_cli_path();
  if (auto user = user_cli_path(); user && is_file(*user)) return user;
  // An install the command line made for this account puts only its daemon in the user's folder:
  // a node at any of the install places is asked of through the program beside this application,
  // whose `daemon status` looks at the same places.
  for (const platform::NodeProgramPlace& place : platform::node_program_places()) {
    if (is_file(place.path)) return locate_local_cli();
  }
  return std::nullopt;
}

platform::RunOptions cli_options() {
  platform::RunOptions options;
  options.deadline = kCliLimit;
  return options;
}

// One of these programs' own, named by its path.
Result<platform::ChildResult> run(WaitScope& scope, const fs::path& program,
                                  const std::vector<std::string>& args) {
  auto ran = run_program_in_scope(scope, platform::local_boundary::Program::own(program), args,
                                  cli_options());
  // An ending scope's error passes through unchanged, and other errors gain the program's path. A
  // child that ran but exited with a failure is still a value here, so callers must test success()
  // themselves.
  if (!ran && scope.ending()) return ran;
  if (!ran) {
    return make_error(
        fmt::format("Could not run {}: {}", files::path_utf8(program), ran.error().full_text()));
  }
  return ran;
}

}  // namespace

// Tells only that something accepts connections on the port, not that it is a node. May hold the
// caller for the full 300 ms.
bool probe_local_port(std::uint16_t port) {
  return platform::connect_loopback(
             port, std::chrono::steady_clock::now() + std::chrono::milliseconds(300))
      .ok();
}

std::optional<proto::LocalNodeService> app_managed_service_status(LocalRuntime* runtime) {
  if (!runtime) return std::nullopt;
  const LocalRuntimeStatus snapshot = runtime->snapshot();
  if (!snapshot.dir) return std::nullopt;
  proto::LocalNodeService out;
  out.installed = true;
  out.user_install = true;
  switch (snapshot.state) {
    case LocalNodeState::starting:
    case LocalNodeState::running:
    case LocalNodeState::failed:
      out.state = std::string(local_node_state_text(snapshot.state));
      break;
    // The runtime's state does not tell whether a promoted node is up, so its port is probed; with
    // no known port it counts as stopped. It still reports user_install, but app_managed becomes
    // false below.
    case LocalNodeState::promoted:
      out.promoted = true;
      out.state = snapshot.port && probe_local_port(*snapshot.port) ? "running" : "stopped";
      break;
    default:
      out.state = "stopped";
  }
  out.binary = files::path_utf8(local_node_program(runtime->dir()));
  out.config = files::path_utf8(local_node_config(runtime->dir()));
  out.app_managed = !out.promoted;
  return out;
}

Result<std::string_view> detect_local_daemon_kind(WaitingCommandScope& command) {
  using Kind = platform::ServiceState::Kind;
  // The states are read by position, so the order of the names here must match the indexes below.
  KORVEL_ASSIGN_OR_RETURN(auto states, query_services_in_scope(command, {"korveld", "olmetd"}));
  const Kind korveld = states[0].kind;
  const Kind olmetd = states[1].kind;
  // A running olmetd outranks an installed korveld; when neither runs, korveld comes first. With
  // both stopped the answer is "korveld"; with korveld stopped and olmetd running it is "olmetd".
  if (olmetd == Kind::running) return std::string_view("olmetd");
  if (korveld != Kind::missing) return std::string_view("korveld");
  if (olmetd != Kind::missing) return std::string_view("olmetd");
  return std::string_view("none");
}

// Three outcomes to keep apart: an empty optional when no program was found, an error when it
// failed or its answer could not be read, and a record, whose `installed` may still be false.
Result<std::optional<proto::LocalNodeService>> installed_daemon_status(
    WaitingCommandScope& command) {
  auto cli = installed_cli_path();
  if (!cli) return std::optional<proto::LocalNodeService>();
  KORVEL_ASSIGN_OR_RETURN(auto ran, run(command, *cli, {"daemon", "status", "--json"}));
  if (!ran.success()) {
    return make_error(
        fmt::format("`korvel daemon status` failed: {}. Update the CLI with `korvel update`.",
                    ran.timed_out ? std::string("it did not finish within 120 s")
                                  : last_output_lines(ran.err)));
  }
  auto record = read_local_node_service(ran.out);
  if (!record) {
    return make_error(fmt::format(
        "The installed korvel CLI did not report its service ({}). Update it with `korvel update`.",
        record.error().message));
  }
  return std::optional(std::move(*record));
}

// `setup` must outlive this call, since its destructor removes the folder holding both files named
// in the arguments. The pairing code itself is not an argument, only the path of its file.
Status<> run_local_node_installer(WaitingCommandScope& command, const fs::path& cli,
                                  const PairingCodeFile& setup, AppLog& log) {
  // A repair replaces the node that is there: without --reinstall the installer refuses the very
  // node it is run to mend.
  auto elevated = run_elevated_in_scope(
      command, cli,
      {"install", "--non-interactive", "--reinstall", "--pairing-code-file",
       files::path_utf8(setup.file()), "--error-file", files::path_utf8(setup.error_file())},
      cli_options());
  if (!elevated && command.waits().ending()) return std::move(elevated).error();
  if (!elevated) {
    return make_error(fmt::format("Could not start the Korvel installer ({}): {}",
                                  platform::elevation_asker(), elevated.error().full_text()));
  }
  const platform::ChildResult& ran = elevated->run;
  // Success is tested before the prompt's outcome, which therefore matters only for a run that
  // failed.
  if (ran.success()) return Unit{};
  if (elevated->prompt != platform::ElevationPrompt::granted) {
    return make_error("Setup was cancelled at the administrator prompt.");
  }
  log.log(LogLevel::warn, "korvel_app_lib::commands::local_node", "the installer failed",
          {{"stderr", ran.err}});
  // Told before the error file is looked at, as an installer cut off at its deadline may not have
  // written a reason.
  if (ran.timed_out) {
    return make_error(fmt::format("The installer did not finish within {} s.", kCliLimit.count()));
  }
  // There is no installer window here to show the reason: its error and causes are it, where they
  // were kept or it wrote them to its error file; else the user runs it where they are shown.
  if (!elevated->output_kept) {
    // An unreadable report is logged and then treated like a blank one: both fall through to the
    // message with the exit code, where -1 stands for a run that has none.
    auto report = setup.installer_report();
    if (!report) {
      log.log(LogLevel::warn, "korvel_app_lib::commands::local_node",
              "could not read the installer's error file", {{"error", report.error().full_text()}});
    } else if (!trim_white_space(*report).empty()) {
      return make_error(fmt::format("The installer did not finish: {}", failure_words(*report)));
    }
    return make_error(fmt::format(
        "The installer did not finish (exit code {}). Run `korvel install` {} to see why.",
        ran.exit_code.value_or(-1), platform::system_words().run_with_machine_rights));
  }
  return make_error(fmt::format("The installer did not finish: {}", failure_words(ran.err)));
}

Result<proto::LocalNodeService> read_local_node_service(std::string_view output) {
  auto record = codec::read_json_text_document<proto::LocalNodeService>(output);
  if (!record) return make_error(record.error().to_string());
  return std::move(*record);
}

Result<proto::PromoteOutput> read_promote_output(std::string_view output) {
  auto record = codec::read_json_text_document<proto::PromoteOutput>(output);
  if (!record) return make_error(record.error().to_string());
  return std::move(*record);
}

Status<> control_installed_service(WaitingCommandScope& command, proto::ServiceAction action,
                                   AppLog& log) {
  // Asked afresh on each call, because `user_install` in the answer decides whether the action
  // runs with plain or administrator's rights.
  KORVEL_ASSIGN_OR_RETURN(auto status, installed_daemon_status(command));
  if (!status) return make_error("No Korvel node is installed on this PC.");
  if (!status->installed) return make_error("No Korvel node service is installed on this PC.");
  const std::string name(action_name(action));
  if (status->user_install) {
    auto user = user_cli_path();
    // The user's own program comes first, since installed_cli_path alone would pick a machine-wide
    // one when both exist.
    auto cli = user && is_file(*user) ? user : installed_cli_path();
    if (!cli) return make_error("The korvel CLI is missing.");
    KORVEL_ASSIGN_OR_RETURN(auto ran, run(command, *cli, {"daemon", name}));
    if (!ran.success()) return make_error(last_output_lines(ran.err));
  } else {
    const fs::path cli = machine_cli_path();
    // No fallback to another copy: what runs elevated is the program in the machine's folder or
    // nothing.
    if (!is_file(cli)) {
      return make_error(fmt::format("{} is missing. Reinstall the node.", files::path_utf8(cli)));
    }
    auto elevated = run_elevated_in_scope(command, cli, {"daemon", name}, cli_options());
    if (!elevated && command.waits().ending()) return std::move(elevated).error();
    if (!elevated) {
      return make_error(fmt::format("Could not run {}: {}", platform::elevation_asker(),
                                    elevated.error().full_text()));
    }
    const platform::ChildResult& ran = elevated->run;
    if (!ran.success()) {
      const int code = ran.exit_code.value_or(-1);
      // Only a dismissed prompt is told as a cancellation; other failures give the exit code and
      // how to run the command by hand.
      if (elevated->prompt == platform::ElevationPrompt::dismissed) {
        return make_error("Cancelled at the administrator prompt.");
      }
      return make_error(
          fmt::format("`korvel daemon {}` failed (exit code {}). Run it {} to see why.", name, code,
                      platform::system_words().run_with_machine_rights));
    }
  }
  // Reached only on success: each failure above returns its error without a log line here.
  log.log(LogLevel::info, "korvel_app_lib::commands::local_node_service::platform",
          "local node service control done", {{"action", name}});
  return Unit{};
}

}  // namespace korvel::app
