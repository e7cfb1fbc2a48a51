/*
 * Lists or removes entries in the file of verified node identities. Each handler resolves the
 * file's path and hands it to a body that takes the path and the output stream as arguments.
 * Listing loads and prints without taking the settings lock, while forgetting holds that lock over
 * its whole load, change and save.
 */
#include "client/commands/credentials/identity.h"

#include <ostream>

#include "client/scope/command_ending.h"
#include "client/settings/config_dir.h"
#include "client/settings/known_nodes.h"
#include "core/files/path_text.h"
#include "core/files/settings_lock.h"
#include "core/result/result_try.h"
#include "core/text/terminal_text.h"
#include "core/text/utf8_columns.h"
#include "identity/identity.h"
#include "node/node_address.h"

namespace korvel::commands {

namespace {

constexpr std::size_t kAddressWidth = 32;
constexpr std::size_t kFingerprintWidth = 20;
constexpr std::size_t kNodeIdWidth = 37;

// At most 32 characters: a longer key keeps 29 and ends in "...".
std::string shortened_address(std::string_view key) {
  if (utf8_length(key) <= kAddressWidth) return std::string(key);
  return std::string(utf8_prefix(key, kAddressWidth - 3)) + "...";
}

// The header and the data rows both go through here, so changing a width moves them together. The
// last column gets no padding.
std::string row(std::string_view address, std::string_view fingerprint, std::string_view node_id,
                std::string_view verified) {
  return pad_right(address, kAddressWidth) + " " + pad_right(fingerprint, kFingerprintWidth) + " " +
         pad_right(node_id, kNodeIdWidth) + " " + std::string(verified) + "\n";
}

Status<> list(const std::filesystem::path& path, std::ostream& out) {
  KORVEL_ASSIGN_OR_RETURN(auto known, settings::load_known_nodes(path));
  if (known.nodes.empty()) {
    out << "No verified node identities in " << files::path_utf8(path) << ".\n";
    return Unit{};
  }
  out << row("ADDRESS", "FINGERPRINT", "NODE ID", "VERIFIED");
  for (const auto& [key, node] : known.nodes) {
    // An identity that does not parse still gets its row, so one damaged entry neither ends the
    // listing nor hides the others.
    const auto key_bytes = identity::parse_node_identity_hex(node.identity);
    const std::string fingerprint =
        key_bytes ? identity::identity_fingerprint(*key_bytes) : "(invalid)";
    // The file is ours, but anyone who could write it (or a node id a node chose) must not
    // drive the terminal.
    out << row(shortened_address(one_line_text(key)), fingerprint,
               one_line_text(node.node_id.value_or("-")), one_line_text(node.verified_at));
  }
  return Unit{};
}

Status<> forget(const cli::identity::Forget& args, const std::filesystem::path& path,
                std::ostream& out) {
  // The lock has to come before the load: otherwise another holder's save could land between the
  // two and be overwritten from the older copy. It is held until the function returns, which
  // covers the save.
  KORVEL_ASSIGN_OR_RETURN(auto lock,
                          files::lock_settings_folder(path.parent_path(), scope::pause_blocking));
  KORVEL_ASSIGN_OR_RETURN(auto known, settings::load_known_nodes(path));
  const auto address = node::parse_node_address(args.address);
  if (!address) return make_error("invalid address `" + args.address + "`: use host:port");
  // The lookup uses the key built from the parsed address, not the text as the user typed it.
  const std::string key = address->key();
  // An address with no entry ends the command here, before the save, so the file is not rewritten.
  if (known.nodes.erase(key) == 0) {
    return make_error("no identity is recorded for " + key + " in " + files::path_utf8(path));
  }
  KORVEL_TRY(settings::save_known_nodes(known, path));
  out << "Forgot the identity of " << key
      << ". The next connection verifies it again with your token.\n";
  return Unit{};
}

}  // namespace

Status<> run(const cli::identity::List&, LocalContext& context) {
  KORVEL_ASSIGN_OR_RETURN(auto path, settings::known_nodes_path());
  return list(path, context.io.out);
}

Status<> run(const cli::identity::Forget& args, LocalContext& context) {
  KORVEL_ASSIGN_OR_RETURN(auto path, settings::known_nodes_path());
  return forget(args, path, context.io.out);
}

}  // namespace korvel::commands
