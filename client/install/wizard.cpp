#include "client/install/wizard.h"

#include <fmt/format.h>

#include <chrono>
#include <ostream>

#include "client/install/connect_hint.h"
#include "client/install/node_answer.h"
#include "client/install/node_config.h"
#include "client/install/pairing.h"
#include "client/install/pairing_notice.h"
#include "client/node_doctor/local_node.h"
#include "client/node_doctor/repairs.h"
#include "client/scope/command_ending.h"
#include "client/scope/partial_file.h"
#include "client/settings/install_layout.h"
#include "core/files/account.h"
#include "core/files/durable_copy.h"
#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/folder_turn.h"
#include "core/files/open_file.h"
#include "core/files/os_error.h"
#include "core/files/owner_only_file.h"
#include "core/files/path_text.h"
#include "core/files/store.h"
#include "core/files/store_list.h"
#include "core/files/store_turn.h"
#include "core/result/result_try.h"
#include "identity/client_auth.h"
#include "platform/child_process.h"
#include "platform/environment_variables.h"
#include "platform/local_boundary/place_program.h"
#include "platform/machine_rights.h"
#include "platform/processes.h"
#include "platform/service.h"
#include "platform/system_words.h"
#include "protocol/json/value.h"

namespace korvel::install {

namespace {

namespace nd = node_doctor;
using Kind = platform::ServiceState::Kind;

constexpr auto kIdentifyWait = std::chrono::seconds(10);

}  // namespace

Status<> install_program_image(const std::filesystem::path& target,
                               const std::filesystem::path& image, const files::FolderUse& folder) {
  std::string context = "writing daemon binary to " + files::path_utf8(target);
  // Made (or refused in words) before anything is staged in it.
  if (auto opened = files::Folder::open(target.parent_path(), folder); !opened) {
    return with_context(context, opened.error());
  }
  auto source = files::open_named_file(image, files::uses::kNodeImage);
  if (!source) return with_context(context, source.error());
  // Stages that killed installs left: their runs are gone, and the caller holds the turn. What
  // earlier installs moved aside for terminal holders goes once none runs it.
  platform::local_boundary::StagedProgram::remove_ended_stages(target);
  platform::local_boundary::StagedProgram::remove_moved_aside(target);
  auto staged = platform::local_boundary::StagedProgram::beside(target);
  if (!staged) return with_context(context, staged.error());
  // Whatever ends the copy before the image is in place, a signal included, removes the copy;
  // a signal also stops it at once.
  scope::PartialFile partial(staged->path());
  auto placed = staged->copy_from(*source, scope::ending_stop());
  if (placed) placed = staged->finish(files::FileAccess::owner_writes_others_run);
  if (placed) placed = staged->place();
  if (!placed) return with_context(context, placed.error());
  partial.finished();
  return Unit{};
}

Status<> stop_running_daemon(const std::filesystem::path& daemon,
                             platform::ServiceBackend& services) {
  if (services.query(settings::kServiceName).state.kind != Kind::missing) {
    KORVEL_TRY(services.stop(settings::kServiceName));
  }
  // Each is held as it was found, so that a number another process takes meanwhile is sent
  // nothing.
  std::vector<platform::ProcessHold> stray;
  // Only this account's: another account's process that names itself the daemon is none of ours.
  // Terminal holders keep their sessions through a reinstall.
  for (const auto& process : platform::node_daemon_processes(daemon)) {
    stray.push_back(platform::ProcessHold::of(process));
  }
  for (platform::ProcessHold& process : stray) (void)process.end(platform::EndRequest::ask);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (platform::ProcessHold& process : stray) {
    while (!process.ends_within(std::chrono::milliseconds(0)) &&
           std::chrono::steady_clock::now() < deadline) {
      KORVEL_TRY(scope::pause_blocking(std::chrono::milliseconds(50)));
    }
    if (!process.ends_within(std::chrono::milliseconds(0))) {
      (void)process.end(platform::EndRequest::force);
    }
  }
  return Unit{};
}

namespace {

Error already_installed() {
  return Error{
      "korveld is already installed here. Pass --reinstall to replace its config (new "
      "token, cluster settings reset), or check it with `korvel doctor`"};
}

Result<Preflight> ask_to_replace(ConsoleIo& io) {
  KORVEL_ASSIGN_OR_RETURN(
      bool yes, prompt_yes_no(io,
                              approval_text("Reinstall and replace its config? This makes a new "
                                            "token and resets its cluster settings. [y/N]: "),
                              false));
  if (yes) return Preflight::replace;
  io.out << "Kept the existing install. `korvel update-node` updates it and `korvel doctor` "
            "checks it.\n";
  return Preflight::done;
}

}  // namespace

Result<Preflight> check_existing_node_before_install(const InstallOptions& options, ConsoleIo& io,
                                                     platform::ServiceBackend& services,
                                                     scope::CommandScope& scope) {
  if (options.user) return Preflight::proceed;
  nd::LocalNodeState state = nd::inspect_local_node(services);
  nd::NodeDiagnosis diagnosis = nd::diagnose_local_node(state);
  if (diagnosis == nd::NodeDiagnosis::NothingInstalled) return Preflight::proceed;
  if (diagnosis == nd::NodeDiagnosis::KorveldRunning ||
      diagnosis == nd::NodeDiagnosis::KorveldStopped) {
    if (options.reinstall) return Preflight::replace;
    if (options.non_interactive || options.json) {
      return already_installed();
    }
    io.err << nd::render_node_report(state, diagnosis) << std::flush;
    io.out << '\n';
    return ask_to_replace(io);
  }
  io.err << nd::render_node_report(state, diagnosis) << std::flush;
  auto plan = nd::plan_node_repairs(diagnosis, state);
  if (plan.empty() || options.json) {
    return Error{
        "an existing node is on this machine, so `korvel install` will not create a "
        "second one. Resolve the state above, then check it with `korvel doctor`"};
  }
  io.err << "\nTo repair it, korvel will " << nd::describe_repairs(plan) << ".\n" << std::flush;
  if (!options.non_interactive) {
    KORVEL_ASSIGN_OR_RETURN(
        bool yes, prompt_yes_no(io, approval_text("Repair the existing node now? [Y/n]: "), true));
    if (!yes) {
      return Error{std::string(platform::system_words().install_cancelled_repair)};
    }
  }
  KORVEL_TRY(nd::apply_node_repairs(plan, state, services, io.out, scope));
  nd::LocalNodeState after = nd::inspect_local_node(services);
  nd::NodeDiagnosis now = nd::diagnose_local_node(after);
  if (now == nd::NodeDiagnosis::NothingInstalled) return Preflight::proceed;
  if (now == nd::NodeDiagnosis::KorveldRunning) {
    io.out << "\nThis node now runs korveld with its existing config, token and sessions. Nothing "
              "else to install.\n";
    return Preflight::done;
  }
  io.err << "\n" << nd::render_node_report(after, now) << std::flush;
  return Error{"the existing node still needs attention; see `korvel doctor`"};
}

namespace {

// A machine-wide install is refused beside an older node and without the machine's rights.
Status<> check_machine_wide_install(platform::ServiceBackend& services) {
  nd::LocalNodeState state = nd::inspect_local_node(services);
  auto diagnosis = nd::diagnose_local_node(state);
  if (static_cast<int>(diagnosis) > static_cast<int>(nd::NodeDiagnosis::KorveldStopped)) {
    return Error{
        "an existing Olmet-era node is on this machine, so `korvel install` will not "
        "create a second daemon. Run `korvel doctor` to see its state and `korvel "
        "doctor --fix` to upgrade it in place"};
  }
  // KORVEL_SYSTEM_ROOT stands in for the machine, whose folders are then the caller's.
  if (const platform::MachineRights rights = platform::machine_rights();
      !rights.granted && !platform::environment_value("KORVEL_SYSTEM_ROOT")) {
    return platform::machine_rights_refusal(platform::system_words().machine_install_needs_rights,
                                            rights);
  }
  return Unit{};
}

// The option when given, else `fallback` when nobody is asked, else the answer to `prompt`.
Result<std::string> option_or_answer(const std::optional<std::string>& option, bool interactive,
                                     ConsoleIo& io, std::string_view prompt,
                                     const std::string& fallback) {
  if (option) return *option;
  if (!interactive) return fallback;
  return prompt_with_default(io, prompt, fallback);
}

// Asks for a port as "{label} [{fallback}]: "; a blank answer is `fallback`.
Result<std::uint16_t> ask_port(ConsoleIo& io, std::string_view label, std::uint16_t fallback,
                               const char* invalid) {
  KORVEL_ASSIGN_OR_RETURN(
      std::string answer,
      prompt_with_default(io, fmt::format("{} [{}]: ", label, fallback), std::to_string(fallback)));
  auto port = parse_port_text(answer);
  if (!port) return Error{invalid, "number too large or not a number"};
  return *port;
}

// The option, else the port of an existing config, else a free pair of ports.
Result<std::uint16_t> choose_port(const InstallOptions& options, bool interactive, ConsoleIo& io,
                                  const std::filesystem::path& config) {
  std::uint16_t default_port = 0;
  // A settings file that cannot be read is left for the user, never written over.
  auto existing = files::read_store_text(files::stores::kNodeConfig, config);
  if (!existing) return with_context("reading " + files::path_utf8(config), existing.error().error);
  if (*existing) {
    if (auto port = configured_port(**existing)) default_port = *port;
  }
  if (default_port == 0) default_port = free_port_pair();
  if (options.port) return *options.port;
  if (!interactive) return default_port;
  return ask_port(io, "Port", default_port, "invalid port number");
}

// The token the user gives, else a new one.
Result<std::string> choose_token(bool interactive, ConsoleIo& io) {
  std::string token;
  if (interactive) {
    KORVEL_ASSIGN_OR_RETURN(token, prompt_secret(io, "Auth token (blank to auto-generate): "));
  }
  if (!token.empty()) return token;
  return generate_node_token();
}

// The pairing of a pairing code file, a --user-secret or a new pairing code; none when the user
// wants no code.
Result<std::optional<PairingVerifier>> choose_pairing(const InstallOptions& options,
                                                      bool interactive, ConsoleIo& io) {
  std::int64_t now = unix_millis_now();
  if (options.pairing_code_file) {
    KORVEL_ASSIGN_OR_RETURN(auto verifier,
                            read_pairing_code_file(*options.pairing_code_file, now, io.err));
    return std::optional(std::move(verifier));
  }
  if (options.user_secret) {
    auto verifier = make_pairing_verifier(PairingKind::custom, *options.user_secret, now);
    if (!verifier) return with_context("--user-secret", verifier.error());
    return std::optional(std::move(*verifier));
  }
  bool make_code = options.pairing_code;
  if (!make_code && interactive) {
    KORVEL_ASSIGN_OR_RETURN(
        make_code,
        prompt_yes_no(io,
                      approval_text("Create a pairing code so the app or another node can adopt "
                                    "this one? [Y/n]: "),
                      true));
  }
  if (!make_code) return std::optional<PairingVerifier>{};
  KORVEL_ASSIGN_OR_RETURN(std::string code, generate_pairing_code());
  KORVEL_ASSIGN_OR_RETURN(auto verifier, make_pairing_code_verifier(code, now));
  return std::optional(std::move(verifier));
}

// Cluster mode when the user turns it on: the shared token, the peer port and the addresses.
Result<std::optional<ClusterSettings>> ask_cluster_settings(ConsoleIo& io, std::uint16_t port) {
  KORVEL_ASSIGN_OR_RETURN(bool cluster,
                          prompt_yes_no(io, approval_text("Enable cluster mode? [y/N]: "), false));
  if (!cluster) return std::optional<ClusterSettings>{};
  io.out << "  [Cluster Configuration]\n";
  ClusterSettings c;
  KORVEL_ASSIGN_OR_RETURN(c.cluster_token, prompt_secret(io, "  Cluster token (shared secret): "));
  if (c.cluster_token.empty()) return Error{"cluster token cannot be empty"};
  std::uint16_t peer_default = port == 65535 ? 65535 : port + 1;
  KORVEL_ASSIGN_OR_RETURN(c.peer_port,
                          ask_port(io, "  Peer port", peer_default, "invalid peer port"));
  KORVEL_ASSIGN_OR_RETURN(
      std::string peers,
      prompt_line(io, "  Peer addresses (comma-separated host:port, blank for none): "));
  c.peers = split_address_list(peers);
  KORVEL_ASSIGN_OR_RETURN(
      std::string advertise,
      prompt_line(io, "  Advertise addresses (comma-separated host:port list, blank to auto): "));
  c.advertise_addresses = split_address_list(advertise);
  return std::optional(std::move(c));
}

// The settings of the new node, from the options, the questions and the defaults, asked in this
// order: name, port, bind address, token, pairing, working folder, cluster.
Result<NodeSettings> choose_node_settings(const InstallOptions& options, ConsoleIo& io,
                                          const settings::InstallLayout& layout,
                                          const std::string& fallback_name) {
  const bool interactive = !options.non_interactive;
  NodeSettings settings;
  KORVEL_ASSIGN_OR_RETURN(
      settings.node_name,
      option_or_answer(options.name, interactive, io,
                       fmt::format("Node display name [{}]: ", fallback_name), fallback_name));
  KORVEL_ASSIGN_OR_RETURN(settings.port, choose_port(options, interactive, io, layout.config));
  KORVEL_ASSIGN_OR_RETURN(settings.bind, option_or_answer(options.bind, interactive, io,
                                                          "Bind address [0.0.0.0]: ", "0.0.0.0"));
  KORVEL_ASSIGN_OR_RETURN(settings.token, choose_token(interactive, io));

  ClaudeCli claude = find_claude_cli();
  warn_of_refused(claude, io.err);
  if (!options.json) {
    if (claude.found) {
      io.out << "Found claude CLI: " << claude.path << "\n";
    } else {
      io.out << "\nWARNING: claude CLI not found in PATH or common per-user locations.\n"
             << "  Claude sessions will fail to spawn until `claude_bin` in the daemon\n"
             << "  config points at a valid binary (e.g. "
             << fmt::format(fmt::runtime(platform::system_words().users_program_example),
                            fmt::arg("program", "claude"))
             << ").\n\n";
    }
  }
  settings.claude_bin = claude.path;

  KORVEL_ASSIGN_OR_RETURN(settings.pairing, choose_pairing(options, interactive, io));
  if (interactive) {
    KORVEL_ASSIGN_OR_RETURN(std::string folder,
                            prompt_line(io, "Default working directory (blank for none): "));
    if (!folder.empty()) settings.working_dir = std::move(folder);
    KORVEL_ASSIGN_OR_RETURN(settings.cluster, ask_cluster_settings(io, settings.port));
  }
  return settings;
}

// Made before the settings' turn is taken in it, with the mode the node's folder has.
Status<> make_config_folder(const std::filesystem::path& config) {
  if (auto made = files::Folder::open(config.parent_path(), files::uses::kNodeStateFolderMade);
      !made) {
    return with_context("creating config directory " + files::path_utf8(config.parent_path()),
                        std::move(made).error());
  }
  return Unit{};
}

// The settings written whole, in the turn every other writer of them takes.
Status<> write_node_config_file(files::StoreTurn& config, const NodeSettings& settings) {
  auto text = render_node_config(settings);
  if (!text)
    return with_context("writing config to " + files::path_utf8(config.path()), text.error());
  if (auto written = config.write(*text); !written) {
    return with_context("writing config to " + files::path_utf8(config.path()), written.error());
  }
  return Unit{};
}

// The install already there that this run, in its turn, is not to replace: none without a
// config (machine-wide: without a korveld the look at the node finds), else the words that leave
// it alone, or the user's answer. `done` when the user keeps it.
Result<Preflight> check_existing_install_in_turn(const InstallOptions& options, ConsoleIo& io,
                                                 platform::ServiceBackend& services,
                                                 const files::StoreTurn& config,
                                                 Preflight preflight) {
  if (preflight == Preflight::replace) return preflight;
  if (options.user) {
    if (!config.text()) return Preflight::proceed;
    if (options.reinstall) return Preflight::replace;
    // The service is what an install writes last, and what `korvel doctor` reads: settings
    // without it are an install cut short, finished with them.
    if (services.query(settings::kServiceName).state.kind == Kind::missing) {
      return Preflight::finish;
    }
    if (options.non_interactive || options.json) return already_installed();
    io.out << "An install of korveld is already here: its config is "
           << files::path_utf8(config.path()) << "\n";
    return ask_to_replace(io);
  }
  // The look before the turn found none: one now is another run's, made meanwhile.
  const nd::NodeDiagnosis now = nd::diagnose_local_node(nd::inspect_local_node(services));
  if (now == nd::NodeDiagnosis::KorveldRunning || now == nd::NodeDiagnosis::KorveldStopped) {
    return already_installed();
  }
  return preflight;
}

// The settings an install cut short wrote, read back in its turn.
Result<NodeSettings> settings_kept_in(const files::StoreTurn& config) {
  auto settings = settings_of_config(*config.text());
  if (!settings) {
    return Error{files::path_utf8(config.path()) + " " + settings.error().message,
                 settings.error().cause_text() + "; pass --reinstall to replace it"};
  }
  return settings;
}

// The folder the daemon goes to: the layout's, or the user's answer.
Result<std::filesystem::path> choose_install_dir(bool interactive, ConsoleIo& io,
                                                 const settings::InstallLayout& layout) {
  if (!interactive) return layout.install_dir;
  KORVEL_ASSIGN_OR_RETURN(
      std::string answer,
      prompt_with_default(
          io, fmt::format("Install directory [{}]: ", files::path_utf8(layout.install_dir)),
          files::path_utf8(layout.install_dir)));
  return files::path_of_utf8(answer);
}

// The machine's service, with the folders its daemon stages node-to-node updates in ("clients" and
// "daemons" in the install folder), made before it runs so that they take the folder's access;
// a user's sign-in autostart alone.
Status<> register_node_service(platform::ServiceBackend& services,
                               const platform::ServiceDefinition& service,
                               const std::filesystem::path& install_dir) {
  if (!service.user) {
    KORVEL_ASSIGN_OR_RETURN(
        const auto folder,
        files::Folder::open(install_dir, files::uses::kMachineProgramFolderMade));
    for (const char* staging : {"clients", "daemons"}) {
      KORVEL_ASSIGN_OR_RETURN(const auto name, files::Name::of(staging));
      if (auto made = folder.subfolder(name, files::uses::kMachineProgramFolderMade); !made) {
        return with_context("creating " + files::path_utf8(install_dir / staging), made.error());
      }
    }
  }
  return services.register_service(settings::kServiceName, service);
}

// The images an install puts in the program's folder: the daemon's, and a machine-wide install's
// run-as helper where the system has one.
struct NodeImages {
  std::filesystem::path daemon;
  std::optional<std::filesystem::path> run_as_helper;
};

Result<NodeImages> node_images(bool user) {
  NodeImages images;
  KORVEL_ASSIGN_OR_RETURN(images.daemon, settings::daemon_image_path());
  if (!user) {
    KORVEL_ASSIGN_OR_RETURN(images.run_as_helper, settings::run_as_helper_image_path());
  }
  return images;
}

// Stops the daemon running from `daemon`, puts the new programs there and writes its config (kept
// as it is when `keep_config`); unless quiet, `out` hears of each step.
Status<> put_node_in_place(std::ostream& out, bool quiet, platform::ServiceBackend& services,
                           const NodeImages& images, const std::filesystem::path& daemon,
                           files::StoreTurn& config, const NodeSettings& settings, bool user,
                           bool keep_config) {
  if (!quiet) out << "\n" << std::flush;
  // One install at a time into the program's folder, from stopping the old daemon to the new
  // settings written.
  const files::FolderUse& folder =
      user ? files::uses::kUserProgramFolderMade : files::uses::kMachineProgramFolderMade;
  const std::filesystem::path program_folder = daemon.parent_path();
  if (auto opened = files::Folder::open(program_folder, folder); !opened) {
    return with_context("writing daemon binary to " + files::path_utf8(daemon), opened.error());
  }
  auto turn = files::take_folder_turn(files::kInstallProgramFolder, program_folder,
                                      files::uses::kServiceProgramFolder, scope::pause_blocking);
  if (!turn)
    return with_context("writing daemon binary to " + files::path_utf8(daemon), turn.error());
  if (!*turn) {
    return files::turn_kept(files::kInstallProgramFolder, files::path_utf8(program_folder),
                            program_folder);
  }
  if (auto stopped = stop_running_daemon(daemon, services); !stopped) {
    return with_context("stopping the running daemon", stopped.error());
  }
  if (!quiet)
    out << "Installing daemon binary to " << files::path_utf8(daemon) << "...\n" << std::flush;
  // A user's folder holds the program the user's service runs: nobody else may even look in.
  KORVEL_TRY(install_program_image(daemon, images.daemon, folder));
  if (images.run_as_helper) {
    const std::filesystem::path helper = program_folder / images.run_as_helper->filename();
    if (!quiet) {
      out << "Installing run-as-user helper to " << files::path_utf8(helper) << "...\n"
          << std::flush;
    }
    KORVEL_TRY(install_program_image(helper, *images.run_as_helper, folder));
  }
  if (keep_config) return Unit{};
  if (!quiet)
    out << "Writing config to " << files::path_utf8(config.path()) << "...\n" << std::flush;
  return write_node_config_file(config, settings);
}

void print_registration(std::ostream& out, bool user, const Status<>& registered) {
  if (registered) {
    out << (user ? fmt::format("Autostart: {}\n", platform::system_words().user_autostart)
                 : fmt::format("Registered {} korveld (starts automatically at boot)\n",
                               platform::system_words().machine_service));
  } else {
    out << (user ? "Could not set up autostart: "
                 : fmt::format("Could not register the korveld {}: ",
                               platform::system_words().machine_service))
        << registered.error().full_text() << "\n";
  }
}

void print_install_json(std::ostream& out, const NodeSettings& settings,
                        const std::filesystem::path& daemon, const std::filesystem::path& config,
                        bool user, const Status<>& registered) {
  json::Object result;
  // An autostart that could not be set up is said, as the words of an install without --json do.
  if (!registered) result.insert("autostart_error", json::Value(registered.error().full_text()));
  result.insert("binary", json::Value(files::path_utf8(daemon)));
  result.insert("bind", json::Value(settings.bind));
  result.insert("config", json::Value(files::path_utf8(config)));
  result.insert("node_name", json::Value(settings.node_name));
  bool code = settings.pairing && settings.pairing->display_code;
  result.insert("pairing_code",
                code ? json::Value(*settings.pairing->display_code) : json::Value());
  result.insert("pairing_expires_at", code && settings.pairing->expires_at
                                          ? json::Value(*settings.pairing->expires_at)
                                          : json::Value());
  result.insert("port", json::Value(static_cast<std::uint64_t>(settings.port)));
  result.insert("token", json::Value(settings.token));
  result.insert("user_install", json::Value(user));
  out << json::to_compact(json::Value(std::move(result))) << "\n" << std::flush;
}

// How the daemon was started: none when its service started but its node did not answer.
enum class StartedBy { service, program_itself, none };

// Starts the registered service, else (or when that fails) the daemon program itself.
Result<StartedBy> start_daemon(std::ostream& out, platform::ServiceBackend& services,
                               bool through_service, const std::filesystem::path& daemon,
                               const std::filesystem::path& config) {
  if (through_service) {
    auto ran = services.start(settings::kServiceName);
    if (ran) {
      // Started once its node answers: one that did not (a port another account holds is said in
      // those words) is not started again outside its service, where it could not either.
      if (auto answered = wait_for_node_to_answer(config, services); !answered) {
        out << "Daemon not started: " << answered.error().full_text() << "\n";
        return StartedBy::none;
      }
      out << "Daemon started (" << services.kind() << " service korveld).\n";
      return StartedBy::service;
    }
    out << platform::system_words().service_start_failed << ran.error().full_text() << "\n";
  }
  out << "Starting " << files::path_utf8(daemon) << "...\n" << std::flush;
  // The daemon runs on after this program: its handle is let go, which leaves it running.
  auto started = platform::start_detached(platform::local_boundary::Program::own(daemon),
                                          {"--config", files::path_utf8(config)}, nullptr,
                                          platform::node_environment());
  if (!started)
    return with_context("starting daemon at " + files::path_utf8(daemon), started.error());
  // Started once its node answers, as a start through the service is.
  if (auto answered = wait_for_node_to_answer(config, services); !answered) {
    out << "Daemon not started: " << answered.error().full_text() << "\n";
    return StartedBy::none;
  }
  out << "Daemon started.\n";
  return StartedBy::program_itself;
}

Result<bool> choose_start(bool interactive, ConsoleIo& io) {
  if (!interactive) return true;
  return prompt_yes_no(io, approval_text("Start daemon now? [Y/n]: "), true);
}

void print_summary(std::ostream& out, const NodeSettings& settings,
                   const std::filesystem::path& daemon, const std::filesystem::path& config,
                   bool user) {
  out << "\nDone!\n";
  out << "  Node name:  " << settings.node_name << "\n";
  out << "  Address:    " << settings.bind << ":" << settings.port << "\n";
  out << "  Binary:     " << files::path_utf8(daemon) << "\n";
  out << "  Config:     " << files::path_utf8(config) << "\n";
  if (user) out << "  Runs as:    your account (user install)\n";
  out << "\nConnect with:\n"
      << connect_lines(local_probe_host(settings.bind), settings.port)
      << "This node's CLI finds the token itself (`korvel daemon get-token` prints it).\n"
      << "For scripts or other machines, set KORVEL_TOKEN rather than passing --token,\n"
      << "which shows in shell history and the process list:\n"
      << platform::system_words().token_variable_line << "\n"
      << std::flush;
}

// How the new node is paired: by the app itself when it left the code in a file, else by the
// code the user types once the started daemon answers.
void print_pairing_steps(std::ostream& out, const NodeSettings& settings, bool started,
                         const std::string& fallback_name) {
  if (!settings.pairing) return;
  if (settings.pairing->from_file) {
    out << "\nThe Korvel app connects to this node by itself.\n";
    return;
  }
  if (!started) return;
  auto identity =
      wait_for_node_identity(local_probe_host(settings.bind), settings.port, kIdentifyWait);
  out << "\n";
  print_pairing_notice(*settings.pairing, identity, settings.node_name, settings.bind,
                       settings.port, fallback_name, out);
}

// What an install without autostart leaves to the user, and what a user install cannot do.
// `outside_service`: the service is registered but its start failed, so the daemon started runs
// on its own, and the service's start at boot or log-in is untried.
void print_closing_notes(std::ostream& out, bool user, bool registered, bool outside_service) {
  if (outside_service) {
    out << "\nThe korveld service could not start the daemon, so the daemon runs outside it\n"
        << "and may not come back after a reboot. Fix the error above and run `korvel install"
        << (user ? " --user" : "") << "` again.\n";
  }
  if (!user && !registered) {
    out << "\nThe daemon is not registered as a " << platform::system_words().machine_service
        << ", so it will not\n"
        << "start at boot. Fix the error above and run `korvel install` again.\n";
  }
  if (user) {
    out << "\n";
    if (!registered) {
      out << "The daemon has no autostart, so it will not come back after a\n"
          << "reboot. Fix the error above and run `korvel install --user` again.\n";
    }
    out << "Sessions run as your account only; a user install cannot run them as\n"
        << "other OS users.\n";
  }
  out << std::flush;
}

}  // namespace

Status<> run_install_wizard(const InstallOptions& options, ConsoleIo& io,
                            platform::ServiceBackend& services, Preflight preflight) {
  const bool interactive = !options.non_interactive;
  const bool quiet = options.json;
  std::ostream& out = io.out;

  if (!options.user) KORVEL_TRY(check_machine_wide_install(services));
  KORVEL_ASSIGN_OR_RETURN(const settings::InstallLayout layout,
                          settings::install_layout(options.user));
  KORVEL_ASSIGN_OR_RETURN(const NodeImages images, node_images(options.user));

  if (!quiet) out << "Korvel Daemon Installer\n" << std::string(30, '=') << "\n\n" << std::flush;

  // From the look for an install already here to the report of this one's settings.
  KORVEL_TRY(make_config_folder(layout.config));
  auto taken =
      files::StoreTurn::take(files::stores::kNodeConfig, layout.config, scope::pause_blocking);
  if (!taken)
    return with_context("writing config to " + files::path_utf8(layout.config), taken.error());
  std::optional<files::StoreTurn> config(std::move(*taken));
  KORVEL_ASSIGN_OR_RETURN(
      preflight, check_existing_install_in_turn(options, io, services, *config, preflight));
  if (preflight == Preflight::done) return Unit{};

  const std::string fallback_name = default_node_name();
  const bool finishing = preflight == Preflight::finish;
  KORVEL_ASSIGN_OR_RETURN(const NodeSettings settings,
                          finishing ? settings_kept_in(*config)
                                    : choose_node_settings(options, io, layout, fallback_name));
  if (finishing && !quiet) {
    out << "Finishing an install that was cut short: " << files::path_utf8(config->path())
        << " is kept, with its token.\n"
        << std::flush;
  }

  KORVEL_ASSIGN_OR_RETURN(const std::filesystem::path install_dir,
                          finishing ? Result<std::filesystem::path>(layout.install_dir)
                                    : choose_install_dir(interactive, io, layout));
  const std::filesystem::path daemon = install_dir / settings::daemon_file_name();
  KORVEL_TRY(put_node_in_place(out, quiet, services, images, daemon, *config, settings, layout.user,
                               finishing));

  const platform::ServiceDefinition service{std::string(platform::kNodeServiceDescription),
                                            daemon,
                                            {"--config", files::path_utf8(layout.config)},
                                            options.user};
  const Status<> registered = register_node_service(services, service, install_dir);
  if (quiet) {
    print_install_json(out, settings, daemon, layout.config, options.user, registered);
    return Unit{};
  }
  print_registration(out, options.user, registered);

  KORVEL_ASSIGN_OR_RETURN(const bool start, choose_start(interactive, io));
  bool outside_service = false;
  bool started = false;
  if (start) {
    // An autostart the system runs at sign-in alone starts nothing now: the program is started.
    const bool through_service =
        registered.ok() &&
        !(options.user && platform::system_words().user_autostart_at_sign_in_only);
    KORVEL_ASSIGN_OR_RETURN(const StartedBy by,
                            start_daemon(out, services, through_service, daemon, layout.config));
    outside_service = through_service && by == StartedBy::program_itself;
    started = by != StartedBy::none;
  }
  print_summary(out, settings, daemon, layout.config, options.user);
  // The wait for the started node to answer is no part of the settings' change.
  config.reset();
  print_pairing_steps(out, settings, started, fallback_name);
  print_closing_notes(out, options.user, registered.ok(), outside_service);
  return Unit{};
}

Status<> run_install(const InstallOptions& options, ConsoleIo& io,
                     platform::ServiceBackend& services, scope::CommandScope& scope) {
  if (options.user_secret) {
    io.err << "warning: other local users can read --user-secret in the process list; prefer a "
              "pairing code, or set a password later with `korvel pairing set`\n"
           << std::flush;
  }
  KORVEL_ASSIGN_OR_RETURN(Preflight preflight,
                          check_existing_node_before_install(options, io, services, scope));
  if (preflight == Preflight::done) return Unit{};
  return run_install_wizard(options, io, services, preflight);
}

}  // namespace korvel::install
