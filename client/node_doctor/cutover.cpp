#include "client/node_doctor/cutover.h"

#include <fmt/format.h>

#include <ostream>

#include "client/scope/blocking_steps.h"
#include "client/scope/command_ending.h"
#include "core/files/durable_copy.h"
#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/path_text.h"
#include "core/files/store.h"
#include "core/files/store_list.h"
#include "core/files/whole_read.h"
#include "core/product.h"
#include "core/result/result_try.h"
#include "core/text/utf8.h"
#include "core/text_trim.h"
#include "core/toml/toml_read.h"
#include "platform/child_process.h"
#include "platform/loopback_probe.h"
#include "platform/program_file_name.h"
#include "platform/socket_io.h"
#include "protocol/json/value.h"
#include "release/remote_update.h"

namespace korvel::node_doctor {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

bool running(const platform::ServiceInfo& service) {
  return service.state.kind == platform::ServiceState::Kind::running;
}

std::vector<std::string> with_config(std::vector<std::string> args,
                                     const platform::ServiceInfo& olmetd) {
  if (olmetd.config) {
    args.push_back("--config");
    args.push_back(files::path_utf8(*olmetd.config));
  }
  return args;
}

std::string first_line(std::string_view text) {
  std::string trimmed = trim_white_space(text);
  std::string line = trimmed.substr(0, trimmed.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Standard error trimmed, else standard output trimmed, else the exit status.
std::string command_failure_text(const platform::ChildResult& result) {
  if (auto err = trim_white_space(result.err); !err.empty()) return err;
  if (auto out = trim_white_space(result.out); !out.empty()) return out;
  return "exit status " + result.status_text();
}

Result<std::string> read_whole(const fs::path& path) {
  auto bytes = files::read_whole_file(path, files::uses::kNodeImage, files::ReadBytes::as_they_are);
  if (!bytes)
    return Error{fmt::format("reading {}", files::path_utf8(path)), bytes.error().message};
  if (!*bytes) {
    return Error{fmt::format("reading {}", files::path_utf8(path)),
                 "No such file or directory (os error 2)"};
  }
  return std::move(**bytes);
}

// The version the old daemon reports on its local port, when it answers within 3 seconds.
std::optional<std::string> old_daemon_version(const platform::ServiceInfo& olmetd) {
  if (!olmetd.config) return std::nullopt;
  auto text = files::read_store_text(files::stores::kNodeConfig, *olmetd.config);
  if (!text || !*text) return std::nullopt;
  auto table = toml_io::parse_toml(**text);
  if (!table) return std::nullopt;
  std::uint16_t port = product::kDefaultNodePort;
  if (auto value = (*table)["port"].value<std::int64_t>();
      value && *value >= 0 && *value <= 65535) {
    port = static_cast<std::uint16_t>(*value);
  }
  auto answer = probe_local_identify(port, std::chrono::seconds(3));
  if (!answer) return std::nullopt;
  return identify_response_version(*answer);
}

}  // namespace

Status<> replace_with_daemon_image(const fs::path& image, const fs::path& target) {
  fs::path temporary = target;
  temporary.replace_extension(".korvel-new");
  const auto name = files::Name::of(files::path_utf8(target.filename()));
  const auto staged = files::Name::of(files::path_utf8(temporary.filename()));
  if (!name || !staged)
    return make_error(fmt::format("{} names no program", files::path_utf8(target)));
  // Written only where nobody but this account or root could put another program in its place.
  KORVEL_ASSIGN_OR_RETURN(const auto folder,
                          files::Folder::open(target.has_parent_path() ? target.parent_path() : ".",
                                              files::uses::kServiceProgramFolder));
  KORVEL_ASSIGN_OR_RETURN(auto source, files::open_named_file(image, files::uses::kNodeImage));
  KORVEL_TRY(folder.remove(*staged));
  const auto writing = [&](const Error& cause) {
    (void)folder.remove(*staged);
    return Error{fmt::format("writing {}", files::path_utf8(temporary)), cause.message};
  };
  // Whole and flushed beside the program before it is replaced; a copy that fails (a full disk)
  // leaves nothing behind.
  auto copy = folder.open_file(*staged, files::uses::kNodeImageStaged);
  if (!copy) return writing(copy.error());
  if (auto copied = source.copy_into(*copy); !copied) {
    return writing(copied.error());
  }
  if (auto synced = copy->sync(); !synced) return writing(synced.error());
  if (auto closed = copy->close(); !closed) return writing(closed.error());
  if (auto renamed = folder.rename(*staged, *name, files::OnNameHeld::replace); !renamed) {
    if (renamed.error().renamed) return std::move(renamed).error();
    (void)folder.remove(*staged);
    return Error{fmt::format("replacing {}", files::path_utf8(target)), renamed.error().message};
  }
  return Unit{};
}

// Removes the recovery program a rollback ran; one not there passes.
Status<> remove_program(const fs::path& program) {
  const auto name = files::Name::of(files::path_utf8(program.filename()));
  if (!name) return make_error(fmt::format("{} names no program", files::path_utf8(program)));
  KORVEL_ASSIGN_OR_RETURN(
      const auto folder,
      files::Folder::open(program.parent_path(), files::uses::kServiceProgramFolder));
  return folder.remove(*name);
}

std::optional<std::string> cutover_dry_run_blocker(const platform::ServiceInfo& olmetd,
                                                   scope::CommandScope& scope) {
  if (!olmetd.program) return std::nullopt;
  auto run = scope::run_program(
      scope, platform::local_boundary::Program::recorded(files::path_utf8(*olmetd.program)),
      with_config({"migrate-layout", "--dry-run", "--json"}, olmetd));
  if (!run) return std::nullopt;
  if (!run->success()) {
    std::string line = first_line(utf8_lossy(run->err));
    return "the cutover dry run failed: " + (line.empty() ? std::string("no output") : line);
  }
  auto parsed = json::parse_value(run->out);
  if (!parsed || parsed->kind() != json::Kind::Object) return std::nullopt;
  const json::Value* blocker = parsed->as_object().find("automatic_cutover_blocker");
  if (blocker == nullptr || blocker->kind() != json::Kind::String) return std::nullopt;
  return blocker->as_string();
}

Status<> wait_for_cutover(std::chrono::milliseconds limit, const CutoverContext& context) {
  context.out << "  waiting for the cutover to korveld...\n" << std::flush;
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (running(context.services.query("korveld")) && !running(context.services.query("olmetd"))) {
      context.out << "  ok the node switched to korveld\n" << std::flush;
      return Unit{};
    }
    KORVEL_TRY(scope::pause_blocking(context.poll));
  }
  const LocalNodeState fresh = inspect_local_node(context.services);
  if (diagnose_local_node(fresh) == NodeDiagnosis::CutoverInProgress) {
    return make_error(
        "the cutover is still running; check it again with `korvel doctor` in a minute");
  }
  if (auto reason = cutover_dry_run_blocker(fresh.olmetd, context.scope)) {
    return make_error("the node stays on olmetd: " + *reason);
  }
  return make_error(
      "the node stays on olmetd and did not report why; its log is korveld.log next to its data, "
      "or run `korvel logs daemon`");
}

Status<> roll_back_cutover(const LocalNodeState& state, const CutoverContext& context) {
  if (!state.olmetd.program) return make_error("the olmetd service names no program");
  const fs::path recovery =
      state.olmetd.program->parent_path() / platform::program_file_name("korveld-recovery");
  if (auto written = replace_with_daemon_image(context.daemon_image, recovery); !written) {
    return written;
  }
  auto run = scope::run_program(
      context.scope, platform::local_boundary::Program::own(recovery),
      with_config({"migrate-layout", "--rollback", "--force-recovery"}, state.olmetd));
  const auto removal = remove_program(recovery);
  if (!run) return with_context(fmt::format("running {}", files::path_utf8(recovery)), run.error());
  if (!run->success()) {
    std::string suffix;
    if (running(state.olmetd)) {
      auto started = context.services.start("olmetd");
      suffix = started ? "; olmetd was started again"
                       : "; starting olmetd again failed too: " + started.error().full_text();
    }
    return make_error("the rollback failed: " + command_failure_text(*run) + suffix);
  }
  if (!removal)
    return with_context(fmt::format("removing {}", files::path_utf8(recovery)), removal.error());
  context.out << "  ok the node is back on olmetd\n" << std::flush;
  return Unit{};
}

Status<> replace_old_program(const LocalNodeState& state, const CutoverContext& context) {
  if (!state.olmetd.program) return make_error("the olmetd service names no program");
  const fs::path program = *state.olmetd.program;
  KORVEL_ASSIGN_OR_RETURN(auto image, read_whole(context.daemon_image));
  if (auto current = read_whole(program); current && *current == image) {
    context.out << fmt::format("  olmetd is already v{}\n", context.this_version) << std::flush;
    KORVEL_TRY(context.services.start("olmetd"));
    return wait_for_cutover(std::chrono::seconds(45), context);
  }
  if (auto version = old_daemon_version(state.olmetd)) {
    auto order = release::compare_release_versions(*version, context.this_version);
    if (order && *order == std::strong_ordering::greater) {
      return make_error(
          fmt::format("the node runs v{}, newer than this korvel (v{}); run `korvel update` first",
                      *version, context.this_version));
    }
  }
  KORVEL_TRY(context.services.stop("olmetd"));
  if (auto written = replace_with_daemon_image(context.daemon_image, program); !written) {
    return written;
  }
  context.out << fmt::format("  installed v{} as {}\n", context.this_version,
                             files::path_utf8(program))
              << std::flush;
  KORVEL_TRY(context.services.start("olmetd"));
  return wait_for_cutover(std::chrono::seconds(300), context);
}

Result<std::string> probe_local_identify(std::uint16_t port, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  KORVEL_ASSIGN_OR_RETURN(const auto socket, platform::connect_loopback(port, deadline));
  const auto wait_for = [&](platform::SocketEvent event) {
    return platform::wait_for_socket(socket, event, deadline) == platform::SocketWait::ready;
  };
  std::string_view request = "GET /identify HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  while (!request.empty()) {
    if (!wait_for(platform::SocketEvent::writable)) {
      return make_error("the request could not be sent in time");
    }
    const auto sent = platform::send_some(socket, request);
    if (!sent || *sent == 0) return make_error("write zero");
    request.remove_prefix(*sent);
  }
  std::string answer;
  char buffer[4096];
  // An identify answer is small; a peer that sends more is not one.
  while (answer.size() < 65536) {
    if (!wait_for(platform::SocketEvent::readable)) {
      return make_error("the answer did not end in time");
    }
    const auto got = platform::receive_some(socket, buffer);
    if (got && !*got) continue;
    if (!got || **got == 0) break;
    answer.append(buffer, **got);
  }
  return answer;
}

std::optional<std::string> identify_response_version(std::string_view answer) {
  const std::size_t blank = answer.find("\r\n\r\n");
  if (blank == std::string_view::npos) return std::nullopt;
  auto parsed = json::parse_value(answer.substr(blank + 4));
  if (!parsed || parsed->kind() != json::Kind::Object) return std::nullopt;
  const json::Value* version = parsed->as_object().find("version");
  if (version == nullptr || version->kind() != json::Kind::String) return std::nullopt;
  return version->as_string();
}

}  // namespace korvel::node_doctor
