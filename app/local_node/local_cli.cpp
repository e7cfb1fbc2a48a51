/*
 * Finds the bundled program, runs it under a deadline as part of a wait scope, and turns what
 * comes back into its standard output or an error fit for the user. The set-up builds on that: it
 * settles on a port, puts the arguments together and passes them to the same runner, so its
 * failures are worded the same way. Nothing is kept between calls; the scope, the log and the
 * paths come from the caller.
 */
#include "app/local_node/local_cli.h"

#include <fmt/format.h>

#include <system_error>

#include "app/local_node/node_folder.h"
#include "app/log/app_log.h"
#include "app/waits/child_run.h"
#include "core/files/path_text.h"
#include "core/product.h"
#include "core/result/result_try.h"
#include "core/text_trim.h"
#include "platform/local_boundary/own_program.h"
#include "platform/loopback_probe.h"
#include "platform/program_file_name.h"

namespace korvel::app {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kLogTarget = "korvel_app_lib::commands::local_runtime";
constexpr int kProbeMillis = 200;

// Any failed connect, a timeout included, counts as no answer.
bool something_answers(std::uint16_t port) {
  return platform::connect_loopback(
             port, std::chrono::steady_clock::now() + std::chrono::milliseconds(kProbeMillis))
      .ok();
}

}  // namespace

std::optional<fs::path> locate_local_cli() {
  const auto self = platform::local_boundary::running_program_path();
  if (!self) return std::nullopt;
  std::error_code ec;
  const fs::path cli = self->parent_path() / platform::program_file_name("korvel");
  // The link itself is looked at, not its target, so a symbolic link under this name is refused.
  const auto status = fs::symlink_status(cli, ec);
  if (ec || !fs::is_regular_file(status)) return std::nullopt;
  const auto size = fs::file_size(cli, ec);
  if (ec || size == 0) return std::nullopt;
  return cli;
}

std::string last_error_line(std::string_view err) {
  std::string last;
  std::size_t start = 0;
  // Only a line with text replaces `last`: "a\n  b \n\n" goes through "a", "b" and a blank one,
  // and gives "b".
  while (start < err.size()) {
    const std::size_t end = err.find('\n', start);
    std::string_view line =
        err.substr(start, end == std::string_view::npos ? err.npos : end - start);
    std::string trimmed = trim_white_space(line);
    if (!trimmed.empty()) last = std::move(trimmed);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return last.empty() ? "no error output" : last;
}

Result<std::string> run_local_cli(WaitScope& scope, const fs::path& cli,
                                  const std::vector<std::string>& arguments,
                                  const std::string& what, AppLog& log,
                                  std::chrono::seconds limit) {
  platform::RunOptions options;
  options.deadline = limit;
  auto ran =
      run_program_in_scope(scope, platform::local_boundary::Program::own(cli), arguments, options);
  // Checked first, so that a run cut short by the scope's end keeps its own error, without the
  // "failed" wording.
  if (!ran && scope.ending()) return std::move(ran).error();
  if (!ran) {
    return make_error(fmt::format("{} failed: could not run the bundled korvel CLI: {}", what,
                                  ran.error().full_text()));
  }
  if (ran->timed_out) {
    return make_error(fmt::format("{} failed: the bundled korvel CLI did not finish within {} s",
                                  what, limit.count()));
  }
  // The whole error output goes to the log; the user gets only its last line.
  if (!ran->success()) {
    log.log(LogLevel::warn, kLogTarget, fmt::format("{} failed", what), {{"stderr", ran->err}});
    return make_error(fmt::format("{} failed: {}", what, last_error_line(ran->err)));
  }
  return std::move(ran->out);
}

bool local_port_is_free(std::uint16_t port) {
  if (something_answers(port)) return false;
  return platform::can_listen_on(port, platform::ListenOn::loopback);
}

Status<> set_up_local_node(WaitScope& scope, const fs::path& cli, const fs::path& dir,
                           const std::optional<fs::path>& pairing_file, AppLog& log) {
  // A port the folder already names is taken without a check that it is free, and both searches
  // below are skipped.
  std::optional<std::uint16_t> port = read_local_node_port(dir);
  constexpr std::uint16_t kDefault = product::kDefaultNodePort;
  if (!port && local_port_is_free(kDefault) && local_port_is_free(kDefault + 1)) port = kDefault;
  // Steps by one, so pairs overlap: with 9181 taken, 9180 and 9181 both fail and 9182 is tried
  // with 9183. The last try, 9500, also needs 9501.
  for (std::uint32_t p = 9180; !port && p <= 9500; ++p) {
    if (local_port_is_free(static_cast<std::uint16_t>(p)) &&
        local_port_is_free(static_cast<std::uint16_t>(p + 1))) {
      port = static_cast<std::uint16_t>(p);
    }
  }
  if (!port) return make_error("No free port for the local Korvel node (9178, 9180-9500).");
  std::vector<std::string> arguments{"local-node",          "setup",  "--dir",
                                     files::path_utf8(dir), "--port", std::to_string(*port)};
  if (pairing_file) {
    arguments.push_back("--pairing-code-file");
    arguments.push_back(files::path_utf8(*pairing_file));
  }
  // A failure returns here, before the success is logged; the program's output is not used.
  KORVEL_TRY(run_local_cli(scope, cli, arguments, "Setting up the local node", log));
  log.log(LogLevel::info, kLogTarget, "local node set up",
          {{"dir", files::path_utf8(dir)}, {"port", std::to_string(*port)}});
  return Unit{};
}

}  // namespace korvel::app
