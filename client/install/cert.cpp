#include "client/install/cert.h"

#include <fmt/format.h>

#include <ostream>

#include "client/install/daemon_control.h"
#include "client/scope/blocking_steps.h"
#include "client/scope/command_ending.h"
#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/folder_removal.h"
#include "core/files/owner_only_file.h"
#include "core/files/process_id.h"
#include "core/files/store.h"
#include "core/files/store_list.h"
#include "core/files/store_turn.h"
#include "core/product_env.h"
#include "core/result/result_try.h"
#include "core/text_trim.h"
#include "core/toml/toml_write.h"
#include "platform/child_process.h"
#include "platform/local_boundary/program_lookup.h"
#include "platform/product_environment.h"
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
    KORVEL_ASSIGN_OR_RETURN(
        auto name, files::Name::of(".issuing-" + std::to_string(files::this_process().number())));
    // One an earlier run of this pid left behind is its own.
    KORVEL_TRY(
        files::remove_folder_and_files(tls.path() / name.text(), files::uses::kNodeTlsFolder));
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

// The file tailscale issued under `name`, put in place of that name in the TLS folder.
Status<> put_in_place(const IssuingFolder& issuing, const files::Folder& tls,
                      const files::Name& name, const files::FileUse& use) {
  KORVEL_ASSIGN_OR_RETURN(const auto issued,
                          issuing.folder().open_file(name, files::uses::kTlsIssuedFile));
  KORVEL_ASSIGN_OR_RETURN(const auto bytes, issued.read_window(0, kMaxIssuedBytes + 1));
  if (bytes.size() > kMaxIssuedBytes) {
    return Error{
        fmt::format("{} is larger than {} bytes", issued.path().string(), kMaxIssuedBytes)};
  }
  return tls.replace(name, bytes, use);
}

}  // namespace

std::string locate_tailscale() {
  if (auto configured = env::read_prefixed("TAILSCALE_BIN"); configured && !configured->empty()) {
    return *configured;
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
                    config.string())};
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
  const bool present = std::filesystem::path(tailscale).is_absolute()
                           ? std::filesystem::exists(std::filesystem::status(tailscale, unread))
                           : answers_version();
  // One that started and never ended is there: it did not answer.
  if (!answered) return Error{no_answer_text()};
  if (!present) {
    // A tailscale that only another account could have put on PATH is not run: say so.
    if (!std::filesystem::path(tailscale).is_absolute()) {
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
  KORVEL_ASSIGN_OR_RETURN(const auto cert_name, files::Name::of(domain + ".crt"));
  KORVEL_ASSIGN_OR_RETURN(const auto key_name, files::Name::of(domain + ".key"));
  std::filesystem::path cert = folder / cert_name.text();
  std::filesystem::path key = folder / key_name.text();
  KORVEL_ASSIGN_OR_RETURN(const auto issuing, IssuingFolder::make(tls_folder));
  const std::filesystem::path issuing_path = issuing.folder().path();
  auto issued =
      scope::run_program(scope, platform::local_boundary::Program::recorded(tailscale),
                         {"cert", "--cert-file", (issuing_path / cert_name.text()).string(),
                          "--key-file", (issuing_path / key_name.text()).string(), domain},
                         platform::RunOptions{std::chrono::minutes(5), 0, true});
  if (!issued) {
    return Error{
        "failed to run `tailscale cert` - is the Tailscale CLI installed and on PATH? You "
        "may also need to run this with sudo.",
        issued.error().cause_text()};
  }
  if (!issued->success()) {
    return Error{fmt::format(
        "`tailscale cert {}` failed.\nCommon causes:\n  - HTTPS certificates are not enabled for "
        "your tailnet (enable them in the admin console: DNS -> HTTPS Certificates)\n  - the "
        "command needs elevated privileges (try: sudo korvel cert)\n  - the name is not this "
        "machine's MagicDNS name",
        domain)};
  }
  if (auto placed = put_in_place(issuing, tls_folder, key_name, files::uses::kTlsKey); !placed) {
    return with_context("writing " + key.string(), placed.error());
  }
  if (auto placed = put_in_place(issuing, tls_folder, cert_name, files::uses::kTlsCertificate);
      !placed) {
    return with_context("writing " + cert.string(), placed.error());
  }
  // Read again and changed in the settings' turn, so that no other writer's change is lost.
  KORVEL_ASSIGN_OR_RETURN(
      files::StoreTurn settings,
      files::StoreTurn::take(files::stores::kNodeConfig, config, scope::pause_blocking));
  if (!settings.text()) return Error{"reading " + config.string(), "gone"};
  auto updated = set_top_level_toml_keys(*settings.text(),
                                         {{"tls_cert", cert.string()}, {"tls_key", key.string()}});
  if (!updated) return with_context("writing " + config.string(), updated.error());
  if (auto written = settings.write(*updated); !written) {
    return with_context("writing " + config.string(), written.error());
  }
  out << "Wrote certificate: " << cert.string() << "\n"
      << "Wrote private key: " << key.string() << "\n"
      << "Updated " << config.string() << " (tls_cert / tls_key set).\n"
      << std::flush;
  if (restart) {
    if (auto restarted = control_local_daemon_service(ServiceControl::restart, services);
        !restarted) {
      return with_context("restarting korveld", restarted.error());
    }
    out << "korveld restarted.\n" << std::flush;
    return Unit{};
  }
  out << "\nRestart the daemon to start serving wss://, then connect the web client to:\n"
      << "  " << domain << ":<port>   (with TLS enabled)\n\n"
      << "Restart with:  korvel cert --restart   (or: sudo systemctl restart korveld)\n\n"
      << "Note: Tailscale certificates expire after ~90 days. The daemon renews this one "
         "automatically and reloads it without a restart.\n"
      << std::flush;
  return Unit{};
}

}  // namespace korvel::install
