#include "client/install/cert.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <ostream>

#include "client/install/daemon_control.h"
#include "client/scope/blocking_steps.h"
#include "client/scope/command_ending.h"
#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/folder_removal.h"
#include "core/files/owner_only_file.h"
#include "core/files/path_text.h"
#include "core/files/process_id.h"
#include "core/files/run_temporary.h"
#include "core/files/store.h"
#include "core/files/store_list.h"
#include "core/files/store_turn.h"
#include "core/product_env.h"
#include "core/result/result_try.h"
#include "core/text_trim.h"
#include "core/toml/toml_read.h"
#include "core/toml/toml_write.h"
#include "platform/child_process.h"
#include "platform/local_boundary/program.h"
#include "platform/local_boundary/program_lookup.h"
#include "platform/machine_places.h"
#include "platform/product_environment.h"
#include "platform/system_words.h"
#include "protocol/json/value.h"

namespace korvel::install {

namespace {

constexpr std::string_view kNotInstalled =
    "Tailscale is not installed on this node, so wss/TLS cannot be enabled.\n"
    "Korvel serves the web client over wss:// using a Tailscale HTTPS certificate for the node's "
    "MagicDNS name. Install Tailscale, join the tailnet, and enable HTTPS certificates (admin "
    "console: DNS -> HTTPS Certificates), then retry.\n"
    "If Tailscale is installed at a non-standard path, set KORVEL_TAILSCALE_BIN.";

// How long `tailscale version` may take: it answers at once.
constexpr std::chrono::seconds kTailscaleAnswerLimit{30};
std::string no_answer_text() {
  return fmt::format(
      "Tailscale did not answer within {} s (`tailscale version` did not end), so wss/TLS cannot "
      "be enabled.\n"
      "Check that tailscaled is running and answers `tailscale status`, then retry.",
      kTailscaleAnswerLimit.count());
}

Result<std::string> detect_domain(const std::string& tailscale, scope::CommandScope& scope) {
  auto status = scope::run_program(scope, platform::local_boundary::Program::recorded(tailscale),
                                   {"status", "--json"},
                                   platform::RunOptions{std::chrono::seconds(30), 8u << 20});
  if (!status) {
    return Error{
        "failed to run `tailscale status` - is the Tailscale CLI installed and on PATH? "
        "Pass --name <node>.<tailnet>.ts.net to skip detection.",
        status.error().cause_text()};
  }
  if (!status->success()) {
    return Error{fmt::format("`tailscale status` failed: {}", trim_ascii_space(status->err))};
  }
  auto value = json::parse_value(status->out);
  if (!value) return Error{"parsing `tailscale status --json`", value.error().to_string()};
  const char* no_name =
      "tailscale status did not report a MagicDNS name - enable MagicDNS + HTTPS in the Tailscale "
      "admin console, or pass --name";
  if (value->kind() != json::Kind::Object) return Error{no_name};
  const json::Value* self = value->as_object().find("Self");
  if (self == nullptr || self->kind() != json::Kind::Object) return Error{no_name};
  const json::Value* name = self->as_object().find("DNSName");
  if (name == nullptr || name->kind() != json::Kind::String) return Error{no_name};
  std::string domain = name->as_string();
  while (!domain.empty() && domain.back() == '.') domain.pop_back();
  if (domain.empty()) return Error{no_name};
  return domain;
}

// A certificate or key is a few kilobytes.
constexpr std::uint64_t kMaxIssuedBytes = files::uses::kTlsIssuedFile.bound;

// The folder tailscale writes into, this call's own inside the TLS folder, gone at the end.
class IssuingFolder {
 public:
  static Result<IssuingFolder> make(const files::Folder& tls) {
    KORVEL_ASSIGN_OR_RETURN(auto name,
                            files::Name::of(".issuing-" + files::run_text(files::this_run())));
    // One an earlier run of this run's name left behind is its own.
    KORVEL_TRY(files::remove_folder_and_files(tls.path() / files::path_of_utf8(name.text()),
                                              files::uses::kNodeTlsFolder));
    KORVEL_ASSIGN_OR_RETURN(auto folder, tls.create_subfolder(name, files::uses::kNodeTlsFolder));
    return IssuingFolder(std::move(folder));
  }
  IssuingFolder(IssuingFolder&& other) noexcept : folder_(std::move(other.folder_)) {
    other.folder_.reset();
  }
  IssuingFolder& operator=(IssuingFolder&&) = delete;
  ~IssuingFolder() {
    if (folder_) (void)files::remove_folder_and_files(folder_->path(), files::uses::kNodeTlsFolder);
  }
  const files::Folder& folder() const { return *folder_; }

 private:
  explicit IssuingFolder(files::Folder folder) : folder_(std::move(folder)) {}
  std::optional<files::Folder> folder_;
};

constexpr std::string_view kIssuingPrefix = ".issuing-";

// The digits alone as a number; none for anything else.
std::optional<std::int64_t> number_of(std::string_view digits) {
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  std::int64_t number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  return number;
}

// The run that placed a pair under its own names, "{domain}.{run}.{stamp}.crt" and ".key" (an
// earlier release's run the process id alone); none for any other name.
std::optional<files::RunIdentity> run_of_pair_file(std::string_view name) {
  if (!name.ends_with(".crt") && !name.ends_with(".key")) return std::nullopt;
  name.remove_suffix(4);
  const auto stamp_at = name.rfind('.');
  if (stamp_at == std::string_view::npos || !number_of(name.substr(stamp_at + 1))) {
    return std::nullopt;
  }
  name = name.substr(0, stamp_at);
  const auto pid_at = name.rfind('.');
  if (pid_at == std::string_view::npos || pid_at == 0) return std::nullopt;
  return files::run_of_text(name.substr(pid_at + 1));
}

// The run whose placing of a file left this temporary, ".{name}.{run}.{32 hex digits}.tmp"; none
// for any other name.
std::optional<files::RunIdentity> run_of_placing(std::string_view name) {
  constexpr std::string_view kSuffix = ".tmp";
  if (!name.starts_with('.') || !name.ends_with(kSuffix)) return std::nullopt;
  const std::string_view stem = name.substr(0, name.size() - kSuffix.size());
  const auto hex_at = stem.rfind('.');
  if (hex_at == std::string_view::npos || hex_at == 0) return std::nullopt;
  const auto pid_at = stem.rfind('.', hex_at - 1);
  if (pid_at == std::string_view::npos) return std::nullopt;
  return files::run_of_temporary(name, name.substr(0, pid_at + 1), kSuffix);
}

// What runs killed midway left in the TLS folder: their issuing folders (each holds a copy of the
// issued private key), the temporaries of their placing, and the pairs they placed that no
// settings name. Never one of a run still going, nor a file the settings name.
void remove_what_ended_runs_left(const files::Folder& tls, const std::vector<std::string>& named) {
  auto names = tls.list();
  if (!names) return;
  for (const std::string& name : *names) {
    if (name.starts_with(kIssuingPrefix)) {
      const auto run = files::run_of_text(std::string_view(name).substr(kIssuingPrefix.size()));
      const auto folder = files::Name::of(name);
      if (run && folder && files::run_has_ended(*run)) {
        (void)files::remove_folder_and_files(tls, *folder, files::uses::kNodeTlsFolder);
      }
      continue;
    }
    if (const auto run = run_of_placing(name)) {
      const auto file = files::Name::of(name);
      if (file && files::run_has_ended(*run)) (void)tls.remove(*file);
      continue;
    }
    const auto run = run_of_pair_file(name);
    if (!run || run->pid == files::this_process() || !files::run_has_ended(*run)) continue;
    if (std::find(named.begin(), named.end(), files::path_utf8(tls.path() / name)) != named.end()) {
      continue;
    }
    if (const auto file = files::Name::of(name)) (void)tls.remove(*file);
  }
}

// The certificate's and the key's names for this run: the domain's own where neither is there
// yet (a first issuance), else names of this run's that nothing holds, so that the pair in use
// stays whole until the settings name the new one.
Result<std::pair<files::Name, files::Name>> pair_names(const files::Folder& tls,
                                                       const std::string& domain) {
  KORVEL_ASSIGN_OR_RETURN(auto cert, files::Name::of(domain + ".crt"));
  KORVEL_ASSIGN_OR_RETURN(auto key, files::Name::of(domain + ".key"));
  KORVEL_ASSIGN_OR_RETURN(const auto cert_held, tls.status_of(cert));
  KORVEL_ASSIGN_OR_RETURN(const auto key_held, tls.status_of(key));
  if (!cert_held && !key_held) return std::pair{std::move(cert), std::move(key)};
  auto stamp = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  for (;; ++stamp) {
    const std::string stem =
        fmt::format("{}.{}.{}", domain, files::run_text(files::this_run()), stamp < 0 ? 0 : stamp);
    KORVEL_ASSIGN_OR_RETURN(cert, files::Name::of(stem + ".crt"));
    KORVEL_ASSIGN_OR_RETURN(key, files::Name::of(stem + ".key"));
    KORVEL_ASSIGN_OR_RETURN(const auto cert_taken, tls.status_of(cert));
    KORVEL_ASSIGN_OR_RETURN(const auto key_taken, tls.status_of(key));
    if (!cert_taken && !key_taken) return std::pair{std::move(cert), std::move(key)};
  }
}

// The paths of the certificate and the key the settings name; empty where a key is missing.
std::vector<std::string> named_pair(std::string_view settings_text) {
  std::vector<std::string> named;
  auto table = toml_io::parse_toml(settings_text);
  if (!table) return named;
  for (const char* key : {"tls_cert", "tls_key"}) {
    if (auto value = toml_io::read_string(*table, key, ""); value && *value) {
      named.push_back(**value);
    }
  }
  return named;
}

// The file tailscale issued under `issued_name`, put in the TLS folder under `name`.
Status<> put_in_place(const IssuingFolder& issuing, const files::Name& issued_name,
                      const files::Folder& tls, const files::Name& name,
                      const files::FileUse& use) {
  KORVEL_ASSIGN_OR_RETURN(const auto issued,
                          issuing.folder().open_file(issued_name, files::uses::kTlsIssuedFile));
  KORVEL_ASSIGN_OR_RETURN(const auto bytes, issued.read_window(0, kMaxIssuedBytes + 1));
  if (bytes.size() > kMaxIssuedBytes) {
    return Error{fmt::format("{} is larger than {} bytes", files::path_utf8(issued.path()),
                             kMaxIssuedBytes)};
  }
  return tls.replace(name, bytes, use);
}

}  // namespace

std::string locate_tailscale() {
  if (auto configured = env::read_prefixed("TAILSCALE_BIN"); configured && !configured->empty()) {
    return *configured;
  }
  for (const std::filesystem::path& place : platform::tailscale_program_places()) {
    if (platform::local_boundary::program_file_is_there(place)) return files::path_utf8(place);
  }
  return "tailscale";
}

Status<> check_certificate_domain(std::string_view domain) {
  bool ok = !domain.empty() && domain.front() != '.' && domain.find("..") == std::string_view::npos;
  for (char c : domain) {
    ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-');
  }
  if (!ok) {
    std::string shown;
    for (char c : domain) {
      if (std::isprint(static_cast<unsigned char>(c)))
        shown += c;
      else
        shown += fmt::format("\\x{:02x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
    }
    return Error{fmt::format(
        "the certificate name \"{}\" cannot be a file name: use letters, digits, \".\" and \"-\" "
        "only, not starting with \".\" and without \"..\"",
        shown)};
  }
  return Unit{};
}

Result<std::string> set_top_level_toml_keys(
    std::string_view text, const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r' && end < text.size()) line.remove_suffix(1);
    lines.emplace_back(line);
    start = end + 1;
  }
  for (const auto& [key, value] : pairs) {
    auto quoted = toml_io::toml_string(value);
    if (!quoted) return with_context("writing " + key, quoted.error());
    std::string new_line = key + " = " + *quoted;
    bool done = false;
    for (std::size_t i = 0; i < lines.size() && !done; ++i) {
      std::string_view line = lines[i];
      std::size_t first = line.find_first_not_of(" \t");
      if (first == std::string_view::npos) continue;
      line.remove_prefix(first);
      if (line.front() == '[') {
        lines.insert(lines.begin() + static_cast<long>(i), new_line);
        done = true;
        break;
      }
      std::size_t equals = line.find('=');
      if (equals != std::string_view::npos && trim_ascii_space(line.substr(0, equals)) == key) {
        lines[i] = new_line;
        done = true;
      }
    }
    if (!done) lines.push_back(new_line);
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  if (!text.empty() && text.back() == '\n' && (out.empty() || out.back() != '\n')) out += '\n';
  return out;
}

Status<> provision_tls_certificate(const std::optional<std::string>& name, bool restart,
                                   const std::filesystem::path& config,
                                   platform::ServiceBackend& services, std::ostream& out,
                                   scope::CommandScope& scope) {
  std::error_code unread;
  if (!std::filesystem::exists(std::filesystem::status(config, unread))) {
    return Error{
        fmt::format("no daemon config at {} - run `korvel install` first, or pass the "
                    "correct config path",
                    files::path_utf8(config))};
  }
  std::string domain;
  if (name) {
    domain = std::string(trim_ascii_space(*name));
    if (domain.empty())
      return Error{"could not determine a domain name - pass one with --name <name>"};
    KORVEL_TRY(check_certificate_domain(domain));
  }
  std::string tailscale = locate_tailscale();
  bool answered = true;
  const auto answers_version = [&] {
    auto version = scope::run_program(scope, platform::local_boundary::Program::recorded(tailscale),
                                      {"version"}, platform::RunOptions{kTailscaleAnswerLimit});
    answered = !version || !version->timed_out;
    return version && version->success();
  };
  const bool present = files::path_of_utf8(tailscale).is_absolute()
                           ? std::filesystem::exists(std::filesystem::status(tailscale, unread))
                           : answers_version();
  // One that started and never ended is there: it did not answer.
  if (!answered) return Error{no_answer_text()};
  if (!present) {
    // A tailscale that only another account could have put on PATH is not run: say so.
    if (!files::path_of_utf8(tailscale).is_absolute()) {
      const auto lookup = platform::local_boundary::find_program(tailscale);
      if (!lookup.found && !lookup.refused.empty()) {
        return Error{"running " + tailscale, lookup.refused.front().text()};
      }
    }
    return Error{std::string(kNotInstalled)};
  }
  if (domain.empty()) {
    KORVEL_ASSIGN_OR_RETURN(domain, detect_domain(tailscale, scope));
    KORVEL_TRY(check_certificate_domain(domain));
  }
  if (!config.has_parent_path()) return Error{"config path has no parent directory"};
  // Both folders are checked before anything is written into them.
  KORVEL_ASSIGN_OR_RETURN(
      const auto settings_folder,
      files::Folder::open(config.parent_path(), files::uses::kNodeSettingsFolder));
  KORVEL_ASSIGN_OR_RETURN(const auto tls_name, files::Name::of("tls"));
  KORVEL_ASSIGN_OR_RETURN(const auto tls_folder,
                          settings_folder.subfolder(tls_name, files::uses::kNodeTlsFolder));
  out << "Provisioning a TLS certificate for: " << domain << "\n" << std::flush;
  const std::filesystem::path folder = tls_folder.path();
  KORVEL_ASSIGN_OR_RETURN(const auto issued_cert, files::Name::of(domain + ".crt"));
  KORVEL_ASSIGN_OR_RETURN(const auto issued_key, files::Name::of(domain + ".key"));
  {
    // What killed runs left goes first; the files the settings name stay, whatever their names.
    auto current =
        files::StoreTurn::take(files::stores::kNodeConfig, config, scope::pause_blocking);
    if (current) {
      remove_what_ended_runs_left(
          tls_folder, current->text() ? named_pair(*current->text()) : std::vector<std::string>{});
    }
  }
  KORVEL_ASSIGN_OR_RETURN(const auto issuing, IssuingFolder::make(tls_folder));
  const std::filesystem::path issuing_path = issuing.folder().path();
  auto issued = scope::run_program(
      scope, platform::local_boundary::Program::recorded(tailscale),
      {"cert", "--cert-file",
       files::path_utf8(issuing_path / files::path_of_utf8(issued_cert.text())), "--key-file",
       files::path_utf8(issuing_path / files::path_of_utf8(issued_key.text())), domain},
      platform::RunOptions{std::chrono::minutes(5), 0, true});
  if (!issued) {
    return Error{fmt::format("failed to run `tailscale cert` - is the Tailscale CLI installed and "
                             "on PATH? You may also need to run this with {}.",
                             platform::system_words().machine_rights_tool),
                 issued.error().cause_text()};
  }
  if (!issued->success()) {
    return Error{fmt::format(
        "`tailscale cert {}` failed.\nCommon causes:\n  - HTTPS certificates are not enabled for "
        "your tailnet (enable them in the admin console: DNS -> HTTPS Certificates)\n  - the "
        "command needs elevated privileges (try: {} korvel cert)\n  - the name is not this "
        "machine's MagicDNS name",
        domain, platform::system_words().machine_rights_tool)};
  }
  // The new pair goes beside the one in use, under names of its own, and the settings switch to
  // it in one durable write; the old pair goes after. At every step the settings name a pair
  // that matches: the old one until the switch, the new one from it.
  KORVEL_ASSIGN_OR_RETURN(const auto names, pair_names(tls_folder, domain));
  const auto& [cert_name, key_name] = names;
  std::filesystem::path cert = folder / files::path_of_utf8(cert_name.text());
  std::filesystem::path key = folder / files::path_of_utf8(key_name.text());
  const auto drop_new_pair = [&] {
    (void)tls_folder.remove(key_name);
    (void)tls_folder.remove(cert_name);
  };
  if (auto placed = put_in_place(issuing, issued_key, tls_folder, key_name, files::uses::kTlsKey);
      !placed) {
    drop_new_pair();
    return with_context("writing " + files::path_utf8(key), placed.error());
  }
  if (auto placed =
          put_in_place(issuing, issued_cert, tls_folder, cert_name, files::uses::kTlsCertificate);
      !placed) {
    drop_new_pair();
    return with_context("writing " + files::path_utf8(cert), placed.error());
  }
  // Read again and changed in the settings' turn, so that no other writer's change is lost.
  auto taken = files::StoreTurn::take(files::stores::kNodeConfig, config, scope::pause_blocking);
  if (!taken) {
    drop_new_pair();
    return std::move(taken).error();
  }
  files::StoreTurn settings = std::move(*taken);
  if (!settings.text()) {
    drop_new_pair();
    return Error{"reading " + files::path_utf8(config), "gone"};
  }
  const std::vector<std::string> old_pair = named_pair(*settings.text());
  auto updated = set_top_level_toml_keys(
      *settings.text(), {{"tls_cert", files::path_utf8(cert)}, {"tls_key", files::path_utf8(key)}});
  if (!updated) {
    drop_new_pair();
    return with_context("writing " + files::path_utf8(config), updated.error());
  }
  if (auto written = settings.write(*updated); !written) {
    // The write's last step is the folder's sync: the new text may be in place already, and then
    // it names the new pair, which stays, as does the old one until a sync is sure.
    auto now = files::read_store_text(files::stores::kNodeConfig, config);
    if (now && *now && **now == *updated) {
      return with_context(files::path_utf8(config) +
                              " names the new certificate and key, but its folder "
                              "could not be synced, so a power loss may undo it",
                          written.error());
    }
    drop_new_pair();
    return with_context("writing " + files::path_utf8(config), written.error());
  }
  // The pair the settings named before, where this folder holds it, is of no more use, and nor
  // is one under the domain's own names that a killed renewal left unnamed.
  bool removed = false;
  std::vector<std::string> unused = old_pair;
  unused.push_back(files::path_utf8(folder / files::path_of_utf8(issued_cert.text())));
  unused.push_back(files::path_utf8(folder / files::path_of_utf8(issued_key.text())));
  for (const std::string& path : unused) {
    const std::filesystem::path old(path);
    if (old.parent_path() != folder || old == cert || old == key) continue;
    if (const auto name = files::Name::of(files::path_utf8(old.filename()))) {
      removed = tls_folder.remove(*name).ok() || removed;
    }
  }
  if (removed) (void)tls_folder.sync();
  out << "Wrote certificate: " << files::path_utf8(cert) << "\n"
      << "Wrote private key: " << files::path_utf8(key) << "\n"
      << "Updated " << files::path_utf8(config) << " (tls_cert / tls_key set).\n"
      << std::flush;
  if (restart) {
    if (auto restarted = control_local_daemon_service(ServiceControl::restart, services, out);
        !restarted) {
      return with_context("restarting korveld", restarted.error());
    }
    out << "korveld restarted.\n" << std::flush;
    return Unit{};
  }
  out << "\nRestart the daemon to start serving wss://, then connect the web client to:\n"
      << "  " << domain << ":<port>   (with TLS enabled)\n\n"
      << "Restart with:  korvel cert --restart   (or: "
      << platform::system_words().restart_machine_service << ")\n\n"
      << "Note: Tailscale certificates expire after ~90 days. The daemon renews this one "
         "automatically and reloads it without a restart.\n"
      << std::flush;
  return Unit{};
}

}  // namespace korvel::install
