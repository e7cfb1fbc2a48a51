#include "client/install/local_node.h"

#include <toml++/toml.h>

#include <ostream>
#include <sstream>

#include "client/install/node_config.h"
#include "client/scope/command_ending.h"
#include "client/scope/partial_file.h"
#include "client/settings/install_layout.h"
#include "core/build_info.h"
#include "core/files/durable_copy.h"
#include "core/files/entry_status.h"
#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/folder_turn.h"
#include "core/files/open_file.h"
#include "core/files/owner_only_file.h"
#include "core/files/path_text.h"
#include "core/files/private_path.h"
#include "core/files/store.h"
#include "core/files/store_list.h"
#include "core/files/store_turn.h"
#include "core/files/whole_read.h"
#include "core/result/result_try.h"
#include "core/text/terminal_text.h"
#include "core/toml/toml_text.h"
#include "node_life/node_life.h"
#include "node_life/service_node.h"
#include "platform/local_boundary/own_program.h"
#include "platform/local_boundary/place_program.h"
#include "platform/local_boundary/program_lookup.h"
#include "platform/program_file_name.h"
#include "platform/system_words.h"
#include "platform/user_folders.h"
#include "protocol/json/value.h"

namespace korvel::install {

namespace {

bool is_regular(const std::filesystem::path& path) {
  std::error_code unread;
  return std::filesystem::is_regular_file(path, unread);
}

Result<toml::table> parse_node_config(std::string_view text) {
  try {
    return parse_toml_text(text);
  } catch (const toml::parse_error& error) {
    return Error{"the local node config is not valid TOML", std::string(error.description())};
  }
}

std::string serialize(const toml::table& table) {
  std::ostringstream out;
  // Basic strings throughout, no indentation of sub-tables.
  out << toml::toml_formatter(table, toml::toml_formatter::default_flags &
                                         ~toml::format_flags::indentation &
                                         ~toml::format_flags::allow_literal_strings);
  std::string text = out.str();
  if (!text.empty() && text.back() != '\n') text += '\n';
  return text;
}

Result<std::string> read_text(const std::filesystem::path& path) {
  auto text = files::read_store_text(files::stores::kNodeConfig, path);
  if (!text) return Error{"reading " + files::path_utf8(path), text.error().error.message};
  if (!*text)
    return Error{"reading " + files::path_utf8(path), "No such file or directory (os error 2)"};
  return std::move(**text);
}

// The node's settings in turn: whoever else changes them (another set-up, a promote, a demote,
// the desktop's set-up) has finished, and the text is read again inside the turn.
Result<files::StoreTurn> settings_turn(const std::filesystem::path& config) {
  return files::StoreTurn::take(files::stores::kNodeConfig, config, scope::pause_blocking);
}

// The text read inside the turn; the error names the file, as a read of a missing one does.
Result<std::string> turn_text(const files::StoreTurn& turn) {
  if (!turn.text()) {
    return Error{"reading " + files::path_utf8(turn.path()),
                 "No such file or directory (os error 2)"};
  }
  return *turn.text();
}

Result<bool> is_promoted_text(std::string_view text) {
  KORVEL_ASSIGN_OR_RETURN(const node_life::NodeRunner runner, node_life::runner_in_text(text));
  return runner == node_life::NodeRunner::service;
}

// How long a promote or demote waits for the node folder's turn: a change the desktop makes
// (a start, a stop) lets it go within moments; the desktop holds it for as long as it runs the
// node, and then this refuses.
constexpr std::chrono::seconds kNodeFolderTurnWait{5};

// The node folder's turn for a change of who runs the node, refused in words while the desktop
// runs the node or another change of it is under way.
Result<node_life::NodeFolderTurn> node_folder_turn(const std::filesystem::path& dir) {
  KORVEL_ASSIGN_OR_RETURN(
      auto turn, node_life::NodeFolderTurn::take(dir, kNodeFolderTurnWait, scope::pause_blocking));
  if (!turn) {
    return Error{"the local node in " + files::path_utf8(dir) +
                 " is run by the desktop app, or another change of it is under way: stop it in "
                 "the app or close the app, then try again"};
  }
  return std::move(*turn);
}

// The pairing code file, when one is given, judged before the change it is for makes anything:
// a refused one leaves nothing made.
Result<std::optional<HandedPairingCode>> judge_pairing_option(
    const std::optional<std::filesystem::path>& pairing_file) {
  if (!pairing_file) return std::optional<HandedPairingCode>{};
  auto judged = judge_pairing_code_file(*pairing_file, unix_millis_now());
  if (!judged) return std::move(judged).error();
  return std::optional<HandedPairingCode>(std::move(*judged));
}

// The pairing of the code file judged, taken (the file removed) once the change is sure of its
// turn.
std::optional<PairingVerifier> take_pairing(std::optional<HandedPairingCode> handed,
                                            std::ostream& err) {
  if (!handed) return std::nullopt;
  return std::move(*handed).take(err);
}

// What setups of earlier releases moved aside in the program's folder ("{name}.old-{ms}"): one
// still running keeps its file alive. Removed only while a program is whole at its own name: a
// setup killed between its two renames left the moved-aside one as the only copy.
void remove_programs_moved_aside(const std::filesystem::path& bin, std::ostream& err) {
  auto folder = files::Folder::open(bin, files::uses::kNodeFolder);
  auto names = folder ? folder->list() : Result<std::vector<std::string>>(folder.error());
  if (!names) return;
  for (const std::string& entry : *names) {
    const auto cut = entry.find(".old-");
    if (cut == std::string::npos || cut == 0) continue;
    auto name = files::Name::of(entry);
    auto program = files::Name::of(entry.substr(0, cut));
    if (!name || !program) continue;
    auto kept = folder->status_of(*program);
    if (!kept || !*kept || (*kept)->kind != files::FileKind::regular) continue;
    if (auto removed = folder->remove(*name); !removed) {
      err << "warning: " << visible_one_line_text(removed.error().message) << "\n";
    }
  }
}

}  // namespace

Result<std::string> render_app_node_config(const std::string& name, std::uint16_t port,
                                           const std::string& claude,
                                           const std::optional<PairingVerifier>& pairing) {
  NodeSettings settings;
  KORVEL_ASSIGN_OR_RETURN(settings.token, generate_node_token());
  settings.bind = "127.0.0.1";
  settings.port = port;
  settings.node_name = name;
  settings.claude_bin = claude;
  settings.pairing = pairing;
  KORVEL_ASSIGN_OR_RETURN(std::string body, render_node_config(settings));
  return "managed_by_app = true\n" + body + "\n[update]\nauto_check = false\n";
}

Result<bool> is_local_node_promoted(const std::filesystem::path& config) {
  if (!files::entry_is_there(config, files::uses::kNodeStateFolder)) return false;
  KORVEL_ASSIGN_OR_RETURN(std::string text, read_text(config));
  return is_promoted_text(text);
}

Result<std::string> replace_pairing_section(std::string_view config_text,
                                            const PairingVerifier& pairing) {
  KORVEL_ASSIGN_OR_RETURN(toml::table table, parse_node_config(config_text));
  table.erase("pairing");
  auto section = parse_node_config(pairing_section_toml(pairing));
  if (!section) return Error{"the generated pairing section is not valid TOML"};
  for (auto&& [key, value] : *section) table.insert_or_assign(key, value);
  return serialize(table);
}

Result<std::string> promote_config_text(std::string_view config_text, bool network) {
  KORVEL_ASSIGN_OR_RETURN(toml::table table, parse_node_config(config_text));
  table.erase("managed_by_app");
  if (auto* update = table["update"].as_table()) {
    update->erase("auto_check");
    if (update->empty()) table.erase("update");
  }
  if (network) table.insert_or_assign("bind", "0.0.0.0");
  return serialize(table);
}

Result<std::string> demote_config_text(std::string_view config_text) {
  KORVEL_ASSIGN_OR_RETURN(toml::table table, parse_node_config(config_text));
  if (auto* cluster = table["cluster"].as_table()) {
    auto* peers = (*cluster)["peers"].as_array();
    auto* peer_nodes = (*cluster)["peer_nodes"].as_array();
    if ((peers && !peers->empty()) || (peer_nodes && !peer_nodes->empty())) {
      return Error{"this node is in a cluster: remove it from the cluster first"};
    }
  }
  table.insert_or_assign("managed_by_app", true);
  table.insert_or_assign("bind", "127.0.0.1");
  if (!table.contains("update")) table.insert("update", toml::table{});
  auto* update = table["update"].as_table();
  if (update == nullptr)
    return Error{"the local node config has an `update` key that is not a table"};
  update->insert_or_assign("auto_check", false);
  return serialize(table);
}

// The local node's program as set up before: refused in words when another account could have
// chosen it.
Status<> kept_program_check(const std::filesystem::path& daemon) {
  if (auto refused = platform::local_boundary::program_file_refusal(daemon)) {
    return Error{platform::local_boundary::ProgramRefusal{daemon, std::move(*refused)}.text()};
  }
  return Unit{};
}

Status<> install_program_file(const std::filesystem::path& target,
                              const std::filesystem::path& source) {
  KORVEL_ASSIGN_OR_RETURN(const auto from, files::open_named_file(source, files::uses::kNodeImage));
  // The folder is checked before anything is written in it.
  KORVEL_TRY(files::Folder::open(target.parent_path(), files::uses::kNodeFolder));
  // Stages that killed runs left: their runs are gone, and the caller holds the folder's turn.
  platform::local_boundary::StagedProgram::remove_ended_stages(target);
  KORVEL_ASSIGN_OR_RETURN(auto staged, platform::local_boundary::StagedProgram::beside(target));
  // Whatever ends the copy before the program is in place, a signal included, removes the copy;
  // a signal also stops it at once.
  scope::PartialFile partial(staged.path());
  KORVEL_TRY(staged.copy_from(from, scope::ending_stop()));
  KORVEL_TRY(staged.finish(files::FileAccess::owner_writes_others_run));
  // One rename over the name, which a running program allows: the old program or the new one is
  // there at every moment, and the old stays on any failure.
  KORVEL_TRY(staged.place());
  partial.finished();
  return Unit{};
}

std::string setup_output_json(const LocalNodeSetupOutput& output) {
  // Keys in the order the app reads them, not sorted.
  std::string out = "{\"daemon\":";
  json::append_compact(out, json::Value(files::path_utf8(output.daemon)));
  out += ",\"config\":";
  json::append_compact(out, json::Value(files::path_utf8(output.config)));
  out += ",\"version\":";
  json::append_compact(out, json::Value(std::string(build_info::kVersion)));
  out += output.config_written ? ",\"config_written\":true}" : ",\"config_written\":false}";
  return out;
}

Result<LocalNodeSetupOutput> run_local_node_setup(
    const std::filesystem::path& dir, std::uint16_t port,
    const std::optional<std::filesystem::path>& pairing_file, NamedPathCalls& calls,
    std::ostream& err) {
  std::filesystem::path bin = dir / "bin";
  std::filesystem::path config_dir = dir / "config";
  KORVEL_ASSIGN_OR_RETURN(std::optional<HandedPairingCode> handed,
                          judge_pairing_option(pairing_file));
  // The program the node runs and its settings, which hold its token: the owner's alone,
  // whatever the umask, and refused when another account could have put something there. This
  // first look at the folder the caller named is given up at its deadline, on a file system that
  // stopped answering; the call's own refusal is its answer, in its own words.
  auto opened = run_named_path_call<Status<>>(calls, kNodeFolderLookLimit, [dir] {
    return Result<Status<>>(files::open_node_folders(dir));
  });
  if (!opened)
    return with_context("opening the local node's folder " + files::path_utf8(dir), opened.error());
  KORVEL_TRY(*opened);
  // One set-up at a time, for the whole of it: the program folder's turn first, then the
  // settings' (promote and demote take only the settings').
  KORVEL_ASSIGN_OR_RETURN(const auto program_turn,
                          files::take_folder_turn(files::kLocalNodeProgramFolder, bin,
                                                  files::uses::kNodeFolder, scope::pause_blocking));
  if (!program_turn)
    return files::turn_kept(files::kLocalNodeProgramFolder, files::path_utf8(dir), bin);
  // A node that runs on its own is refused before anything of it changes.
  std::filesystem::path config = config_dir / "config.toml";
  KORVEL_ASSIGN_OR_RETURN(files::StoreTurn settings, settings_turn(config));
  if (settings.text()) {
    KORVEL_ASSIGN_OR_RETURN(const node_life::NodeRunner runner,
                            node_life::runner_in_text(*settings.text()));
    if (!node_life::acts_from(node_life::NodeChange::set_up, runner)) {
      return Error{
          "the local node in " + files::path_utf8(dir) +
          " runs on its own (promoted) and updates itself; run `korvel local-node demote` first"};
    }
  }
  remove_programs_moved_aside(bin, err);
  std::filesystem::path daemon = bin / settings::daemon_file_name();
  auto stamp = files::read_whole_file(bin / "version", files::uses::kNodeVersionStamp);
  bool current = stamp && *stamp && [&] {
    std::string_view text = **stamp;
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
      text.remove_suffix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
      text.remove_prefix(1);
    return text == build_info::kVersion;
  }() && is_regular(daemon);
  // A program kept from before runs as the user: kept only when no other account could have put
  // it there or may change it.
  if (current) KORVEL_TRY(kept_program_check(daemon));
  if (!current) {
    KORVEL_ASSIGN_OR_RETURN(const std::filesystem::path image, settings::daemon_image_path());
    KORVEL_TRY(install_program_file(daemon, image));
    auto running = platform::local_boundary::running_program_path();
    if (!running) return Error{"cannot resolve the korvel executable", running.error().message()};
    const std::filesystem::path self = std::move(*running);
    std::filesystem::path cli = bin / platform::program_file_name("korvel");
    std::error_code same_error;
    if (!std::filesystem::equivalent(self, cli, same_error)) {
      KORVEL_TRY(install_program_file(cli, self));
    }
    auto written = [&]() -> Status<> {
      KORVEL_ASSIGN_OR_RETURN(const auto folder,
                              files::Folder::open(bin, files::uses::kNodeFolder));
      return folder.replace(*files::Name::of("version"), build_info::kVersion,
                            files::uses::kNodeVersionStampWritten);
    }();
    if (!written) {
      return Error{"writing the version stamp in " + files::path_utf8(bin / "version"),
                   written.error().full_text()};
    }
  }
  // The code file is taken (and removed) only once the change it is for is sure of its turn.
  const std::optional<PairingVerifier> pairing = take_pairing(std::move(handed), err);
  LocalNodeSetupOutput output{daemon, config, false};
  if (!settings.text()) {
    const ClaudeCli claude = find_claude_cli();
    warn_of_refused(claude, err);
    KORVEL_ASSIGN_OR_RETURN(
        std::string text, render_app_node_config(default_node_name(), port, claude.path, pairing));
    KORVEL_TRY(settings.write(text));
    output.config_written = true;
  } else if (pairing) {
    KORVEL_ASSIGN_OR_RETURN(std::string text, replace_pairing_section(*settings.text(), *pairing));
    KORVEL_TRY(settings.write(text));
    output.config_written = true;
  }
  return output;
}

Status<> run_local_node_promote(const std::filesystem::path& dir, bool network,
                                const std::optional<std::filesystem::path>& pairing_file,
                                platform::ServiceBackend& services, std::ostream& out,
                                std::ostream& err) {
  std::filesystem::path config = dir / "config" / "config.toml";
  std::filesystem::path daemon = dir / "bin" / settings::daemon_file_name();
  if (!is_regular(config) || !is_regular(daemon)) {
    return Error{"no local node is set up in " + files::path_utf8(dir)};
  }
  KORVEL_TRY(kept_program_check(daemon));
  KORVEL_ASSIGN_OR_RETURN(std::optional<HandedPairingCode> handed,
                          judge_pairing_option(pairing_file));
  // Nobody else changes who runs the node meanwhile, and no desktop runs it.
  KORVEL_ASSIGN_OR_RETURN(const auto folder_turn, node_folder_turn(dir));
  // The settings' turn lasts until the autostart is registered or the settings are put back.
  KORVEL_ASSIGN_OR_RETURN(files::StoreTurn settings, settings_turn(config));
  KORVEL_ASSIGN_OR_RETURN(const std::string old_text, turn_text(settings));
  const std::optional<PairingVerifier> pairing = take_pairing(std::move(handed), err);
  KORVEL_ASSIGN_OR_RETURN(std::string text, promote_config_text(old_text, network));
  if (pairing) {
    KORVEL_ASSIGN_OR_RETURN(text, replace_pairing_section(text, *pairing));
  }
  // The autostart goes first and the settings, the record of who runs the node, last: a run
  // killed between them leaves the desktop's settings with an autostart that the next promote
  // keeps and the next demote removes, never promoted settings that nothing starts.
  if (auto added = node_life::register_service_node(dir, services); !added) {
    if (auto removed = node_life::unregister_service_node(services); !removed) {
      err << "warning: could not remove the autostart: " << removed.error().full_text() << "\n";
    }
    return added;
  }
  if (auto written = settings.write(text); !written) {
    // A write whose folder could not be synced has put the promoted settings in place: their
    // autostart stays with them.
    auto now = files::read_store_text(files::stores::kNodeConfig, config);
    if (now && *now && **now == text) {
      return with_context(
          "the local node is promoted, but its settings' folder could not be "
          "synced, so a power loss may undo it",
          written.error());
    }
    if (auto removed = node_life::unregister_service_node(services); !removed) {
      err << "warning: could not remove the autostart: " << removed.error().full_text() << "\n";
    }
    return written;
  }
  out << "{\"autostart\":\"" << platform::system_words().user_autostart << "\",\"started\":false}\n"
      << std::flush;
  return Unit{};
}

Status<> run_local_node_demote(const std::filesystem::path& dir,
                               platform::ServiceBackend& services) {
  std::filesystem::path config = dir / "config" / "config.toml";
  // Without settings nobody runs the node: the read below says so in its words.
  std::optional<node_life::NodeFolderTurn> folder_turn;
  if (is_regular(config)) {
    KORVEL_ASSIGN_OR_RETURN(folder_turn, node_folder_turn(dir));
  }
  KORVEL_ASSIGN_OR_RETURN(files::StoreTurn settings, settings_turn(config));
  KORVEL_ASSIGN_OR_RETURN(const std::string old_text, turn_text(settings));
  KORVEL_ASSIGN_OR_RETURN(std::string text, demote_config_text(old_text));
  // The service's node ends first; then the settings, the record, say the desktop's; the
  // autostart goes last. A run killed between them leaves the desktop's settings with an
  // autostart that a rerun removes, never promoted settings that nothing starts.
  KORVEL_ASSIGN_OR_RETURN(const bool promoted, is_promoted_text(old_text));
  if (promoted) KORVEL_TRY(node_life::stop_service_node(dir, services));
  KORVEL_TRY(settings.write(text));
  return node_life::unregister_service_node(services);
}

}  // namespace korvel::install
