// The node daemon as a service of Windows' service manager: registered, started, stopped and
// asked after through it, by name. Windows has the machine's services alone: a service of the
// user's sign-in is a value under the current user's Run key, which the system runs at each
// sign-in; this program starts it itself between sign-ins, stops it by ending the processes of
// this account that run its program as its daemon (a terminal holder of the program keeps the
// user's session), and takes it as running while one does.

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
// The firewall's rules, through its COM interfaces, whose ids this file defines.
#include <initguid.h>
#include <netfw.h>
#include <oleauto.h>

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "core/files/file_status_windows.h"
#include "core/files/os_error_windows.h"
#include "core/files/path_text.h"
#include "core/result/result_try.h"
#include "platform/child_process.h"
#include "platform/detail/service_command.h"
#include "platform/local_boundary/command_line.h"
#include "platform/local_boundary/program.h"
#include "platform/processes.h"
#include "platform/service.h"
#include "platform/user_folders.h"

namespace korvel::platform {
namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr std::string_view kRunKeyText =
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// The longest Run value read back: a command line is at most 32767 UTF-16 units.
constexpr DWORD kMostRunValueBytes = 32768 * sizeof(wchar_t);
// How long a process of the user's service asked to end has before it is ended by force.
constexpr std::chrono::seconds kEndGrace{5};

Error system_failure(std::string what, DWORD code) {
  return Error{std::move(what), files::os_error_text(files::system_error_of_code(code))};
}

// A key of the registry, closed with it.
class RegistryKey {
 public:
  RegistryKey() = default;
  RegistryKey(RegistryKey&& other) noexcept : key_(other.key_) { other.key_ = nullptr; }
  RegistryKey& operator=(RegistryKey&& other) noexcept {
    std::swap(key_, other.key_);
    return *this;
  }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  ~RegistryKey() {
    if (key_ != nullptr) ::RegCloseKey(key_);
  }
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// A path as Windows compares them: letters in either case, either slash.
std::string path_key(std::string_view path) {
  std::string key(path);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '/') c = '\\';
  }
  return key;
}

Result<std::wstring> run_value_name(const std::string& name) {
  auto wide = files::wide_of(sign_in_value_name(name));
  if (!wide || wide->empty()) return Error{"the service name " + name + " is no name"};
  return std::move(*wide);
}

// The data of the user's Run value of that service; none when there is no such value (or no
// Run key).
Result<std::optional<std::wstring>> read_run_value(const std::string& name) {
  KORVEL_ASSIGN_OR_RETURN(const std::wstring value, run_value_name(name));
  RegistryKey key;
  LSTATUS opened = ::RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, key.out());
  if (opened == ERROR_FILE_NOT_FOUND) return std::optional<std::wstring>();
  if (opened != ERROR_SUCCESS) {
    return system_failure(fmt::format("reading {}", kRunKeyText), static_cast<DWORD>(opened));
  }
  std::wstring data(kMostRunValueBytes / sizeof(wchar_t), L'\0');
  DWORD size = kMostRunValueBytes;
  LSTATUS read =
      ::RegGetValueW(key.get(), nullptr, value.c_str(), RRF_RT_REG_SZ, nullptr, data.data(), &size);
  if (read == ERROR_FILE_NOT_FOUND) return std::optional<std::wstring>();
  if (read != ERROR_SUCCESS) {
    return system_failure(
        fmt::format("reading the value {} of {}", sign_in_value_name(name), kRunKeyText),
        static_cast<DWORD>(read));
  }
  data.resize(size / sizeof(wchar_t));
  while (!data.empty() && data.back() == L'\0') data.pop_back();
  return std::optional<std::wstring>(std::move(data));
}

// The settings the node's daemon reads when it is named none: config.toml in the account's
// roaming application-data folder, then tessim\Korvel\config; none when that folder is unknown.
std::optional<std::filesystem::path> default_node_config() {
  auto roaming = user_folder(UserFolder::config);
  if (!roaming) return std::nullopt;
  return *roaming / L"tessim" / L"Korvel" / L"config" / L"config.toml";
}

// The words the Run value starts the program with: none where they name only the settings the
// daemon reads by default, as the sign-in value of a plain install is the program alone.
std::vector<std::string> run_value_arguments(const ServiceDefinition& service) {
  const auto config = default_node_config();
  if (config && service.arguments.size() == 2 && service.arguments[0] == "--config" &&
      path_key(service.arguments[1]) == path_key(files::path_utf8(*config))) {
    return {};
  }
  return service.arguments;
}

Status<> write_run_value(const std::string& name, const ServiceDefinition& service) {
  const std::string program = files::path_utf8(service.program);
  auto line = sign_in_command_line(program, run_value_arguments(service));
  if (!line) return with_context("registering " + program, line.error());
  auto data = files::wide_of(*line);
  if (!data) return Error{"registering " + program, "its command line is no UTF-8"};
  KORVEL_ASSIGN_OR_RETURN(const std::wstring value, run_value_name(name));
  RegistryKey key;
  LSTATUS opened = ::RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE,
                                     nullptr, key.out(), nullptr);
  if (opened != ERROR_SUCCESS) {
    return system_failure(fmt::format("opening {}", kRunKeyText), static_cast<DWORD>(opened));
  }
  LSTATUS written = ::RegSetValueExW(key.get(), value.c_str(), 0, REG_SZ,
                                     reinterpret_cast<const BYTE*>(data->c_str()),
                                     static_cast<DWORD>((data->size() + 1) * sizeof(wchar_t)));
  if (written != ERROR_SUCCESS) {
    return system_failure(
        fmt::format("writing the value {} of {}", sign_in_value_name(name), kRunKeyText),
        static_cast<DWORD>(written));
  }
  return Unit{};
}

// A value that is not there is nothing to remove.
Status<> delete_run_value(const std::string& name) {
  KORVEL_ASSIGN_OR_RETURN(const std::wstring value, run_value_name(name));
  RegistryKey key;
  LSTATUS opened = ::RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, key.out());
  if (opened == ERROR_FILE_NOT_FOUND) return Unit{};
  if (opened != ERROR_SUCCESS) {
    return system_failure(fmt::format("opening {}", kRunKeyText), static_cast<DWORD>(opened));
  }
  LSTATUS removed = ::RegDeleteValueW(key.get(), value.c_str());
  if (removed != ERROR_SUCCESS && removed != ERROR_FILE_NOT_FOUND) {
    return system_failure(
        fmt::format("removing the value {} of {}", sign_in_value_name(name), kRunKeyText),
        static_cast<DWORD>(removed));
  }
  return Unit{};
}

// The service's command line, split as a program splits its own.
std::vector<std::filesystem::path> command_words(const wchar_t* line) {
  int count = 0;
  LPWSTR* split = ::CommandLineToArgvW(line, &count);
  if (split == nullptr) return {};
  std::vector<std::filesystem::path> words(split, split + std::max(count, 0));
  ::LocalFree(split);
  return words;
}

// The user's service as its Run value says: what it is, and the words the system starts its
// program with at sign-in.
struct UserService {
  ServiceInfo info;
  std::vector<std::string> arguments;
};

std::optional<UserService> user_service(const std::string& name) {
  auto data = read_run_value(name);
  if (!data || !*data) return std::nullopt;
  UserService service;
  service.info.name = name;
  service.info.user_install = true;
  const std::vector<std::filesystem::path> words = command_words((*data)->c_str());
  detail::fill_from_command_words(service.info, words);
  // A value that names no settings starts a daemon that reads those it reads by default.
  if (service.info.program && !service.info.config) service.info.config = default_node_config();
  for (std::size_t at = 1; at < words.size(); ++at) {
    service.arguments.push_back(files::path_utf8(words[at]));
  }
  const bool runs = service.info.program && !node_daemon_processes(*service.info.program).empty();
  service.info.state = runs ? ServiceState::running() : ServiceState::stopped();
  return service;
}

// A handle of the service manager's, closed with it.
class ServiceHandle {
 public:
  explicit ServiceHandle(SC_HANDLE handle = nullptr) : handle_(handle) {}
  ServiceHandle(ServiceHandle&& other) noexcept : handle_(other.handle_) {
    other.handle_ = nullptr;
  }
  ServiceHandle& operator=(ServiceHandle&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;
  ~ServiceHandle() {
    if (handle_ != nullptr) ::CloseServiceHandle(handle_);
  }
  SC_HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  SC_HANDLE handle_;
};

Result<ServiceHandle> manager(DWORD access) {
  ServiceHandle opened(::OpenSCManagerW(nullptr, nullptr, access));
  if (!opened) return system_failure("opening the service manager", ::GetLastError());
  return opened;
}

Result<std::wstring> wide_name(const std::string& name) {
  auto wide = files::wide_of(name);
  if (!wide || wide->empty()) return Error{"the service name " + name + " is no name"};
  return std::move(*wide);
}

// The service of that name; a failure's code stays for the caller to read.
Result<ServiceHandle> open_service(const std::string& name, DWORD access) {
  auto sc = manager(SC_MANAGER_CONNECT);
  if (!sc) return std::move(sc.error());
  auto wide = wide_name(name);
  if (!wide) return std::move(wide.error());
  ServiceHandle opened(::OpenServiceW(sc->get(), wide->c_str(), access));
  if (!opened) return system_failure("opening the " + name + " service", ::GetLastError());
  return opened;
}

ServiceState state_of(DWORD current) {
  switch (current) {
    case SERVICE_STOPPED:
      return ServiceState::stopped();
    case SERVICE_RUNNING:
      return ServiceState::running();
    case SERVICE_START_PENDING:
      return ServiceState::other_state("activating");
    case SERVICE_STOP_PENDING:
      return ServiceState::other_state("deactivating");
    case SERVICE_PAUSED:
    case SERVICE_PAUSE_PENDING:
    case SERVICE_CONTINUE_PENDING:
      return ServiceState::other_state("paused");
    default:
      return ServiceState::other_state("unknown");
  }
}

void fill_from_command_line(ServiceInfo& info, const wchar_t* line) {
  detail::fill_from_command_words(info, command_words(line));
}

// A word in quotes whatever it holds, as the runtime's rules take it back.
std::string in_quotes(std::string_view word) {
  std::string quoted = local_boundary::quoted_argument(word);
  if (quoted.starts_with('"')) return quoted;
  // Nothing in it to escape: only the backslashes before the closing quote are doubled.
  quoted = "\"" + quoted;
  for (auto at = word.rbegin(); at != word.rend() && *at == '\\'; ++at) quoted += '\\';
  return quoted + '"';
}

// The service's command line as the service manager shows it: the program and each value in
// quotes, an option word ("--config") as it is.
Result<std::wstring> command_line(const ServiceDefinition& service) {
  const std::string program = files::path_utf8(service.program);
  // Refused as a child's line is (a quote in the program, a NUL anywhere).
  auto checked = local_boundary::command_line_of(program, service.arguments);
  if (!checked) return with_context("registering " + program, checked.error());
  std::string line = in_quotes(program);
  for (const std::string& argument : service.arguments) {
    const bool option =
        argument.starts_with("--") && local_boundary::quoted_argument(argument) == argument;
    line += ' ';
    line += option ? argument : in_quotes(argument);
  }
  auto wide = files::wide_of(line);
  if (!wide) return Error{"registering " + program, "its command line is no UTF-8"};
  return std::move(*wide);
}

Error com_failure(std::string what, HRESULT result) {
  return Error{std::move(what),
               fmt::format("the system's answer 0x{:08x}", static_cast<std::uint32_t>(result))};
}

// COM started on this thread for one call, and ended with it unless it was started before in
// another mode.
class ComUse {
 public:
  ComUse() : result_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ComUse() {
    if (SUCCEEDED(result_)) ::CoUninitialize();
  }
  ComUse(const ComUse&) = delete;
  ComUse& operator=(const ComUse&) = delete;
  bool usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }
  HRESULT result() const { return result_; }

 private:
  HRESULT result_;
};

// A COM interface pointer, released with it.
template <typename Interface>
class ComPointer {
 public:
  ComPointer() = default;
  ~ComPointer() {
    if (pointer_ != nullptr) pointer_->Release();
  }
  ComPointer(const ComPointer&) = delete;
  ComPointer& operator=(const ComPointer&) = delete;
  Interface** out() { return &pointer_; }
  void** out_void() { return reinterpret_cast<void**>(&pointer_); }
  Interface* operator->() const { return pointer_; }
  Interface* get() const { return pointer_; }

 private:
  Interface* pointer_ = nullptr;
};

// A text as COM takes it, freed with it.
class ComText {
 public:
  explicit ComText(const std::wstring& text) : text_(::SysAllocString(text.c_str())) {}
  ~ComText() { ::SysFreeString(text_); }
  ComText(const ComText&) = delete;
  ComText& operator=(const ComText&) = delete;
  BSTR get() const { return text_; }
  explicit operator bool() const { return text_ != nullptr; }

 private:
  BSTR text_;
};

// Lets `program` through the firewall inbound, in every profile, as the one rule named `shown`:
// the rules of that name an earlier registration made go first.
Status<> allow_through_firewall(const std::string& shown, const std::filesystem::path& program) {
  const std::string context = "adding the firewall rule " + shown;
  const ComUse com;
  if (!com.usable()) return com_failure(context, com.result());
  ComPointer<INetFwPolicy2> policy;
  HRESULT result = ::CoCreateInstance(CLSID_NetFwPolicy2, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_INetFwPolicy2, policy.out_void());
  if (FAILED(result)) return com_failure(context, result);
  ComPointer<INetFwRules> rules;
  if (result = policy->get_Rules(rules.out()); FAILED(result)) return com_failure(context, result);
  auto wide_name = files::wide_of(shown);
  if (!wide_name) return Error{context, "its name is no UTF-8"};
  const ComText name(*wide_name);
  const ComText path(program.wstring());
  if (!name || !path) return com_failure(context, E_OUTOFMEMORY);
  // Each Remove takes one rule of the name; bounded, as a firewall that answers for none it
  // keeps is no reason to go on.
  for (int left = 64; left > 0; --left) {
    ComPointer<INetFwRule> found;
    if (FAILED(rules->Item(name.get(), found.out()))) break;
    if (result = rules->Remove(name.get()); FAILED(result)) return com_failure(context, result);
  }
  ComPointer<INetFwRule> rule;
  result = ::CoCreateInstance(CLSID_NetFwRule, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwRule,
                              rule.out_void());
  if (FAILED(result)) return com_failure(context, result);
  for (HRESULT step :
       {rule->put_Name(name.get()), rule->put_ApplicationName(path.get()),
        rule->put_Direction(NET_FW_RULE_DIR_IN), rule->put_Action(NET_FW_ACTION_ALLOW),
        rule->put_Profiles(NET_FW_PROFILE2_ALL), rule->put_Enabled(VARIANT_TRUE)}) {
    if (FAILED(step)) return com_failure(context, step);
  }
  if (result = rules->Add(rule.get()); FAILED(result)) return com_failure(context, result);
  return Unit{};
}

Status<> describe(SC_HANDLE service, const std::string& name, const ServiceDefinition& definition) {
  auto text = files::wide_of(definition.description);
  if (!text) return Error{"describing the " + name + " service", "its description is no UTF-8"};
  SERVICE_DESCRIPTIONW description{text->data()};
  if (!::ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &description)) {
    return system_failure("describing the " + name + " service", ::GetLastError());
  }
  // Restarted after each failure, later each time, the count of failures forgotten once it has
  // run for a while without one.
  std::vector<SC_ACTION> restarts;
  for (const std::chrono::milliseconds delay : restart_delays(definition)) {
    restarts.push_back({SC_ACTION_RESTART, static_cast<DWORD>(delay.count())});
  }
  SERVICE_FAILURE_ACTIONSW actions{};
  actions.dwResetPeriod = static_cast<DWORD>(definition.failures_counted_for.count());
  actions.cActions = static_cast<DWORD>(restarts.size());
  actions.lpsaActions = restarts.empty() ? nullptr : restarts.data();
  if (!::ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &actions)) {
    return system_failure("setting the " + name + " service's restart", ::GetLastError());
  }
  return Unit{};
}

// What the service manager keeps of a service's definition, of what this program writes there.
struct KeptService {
  std::string command_line;
  std::string display_name;
  DWORD type = 0;
  DWORD start = 0;
  DWORD error_control = 0;
  std::string description;
  // The delays of its restarts after a failure, and how long it counts failures for; no delays
  // where the manager keeps no actions at all (Wine's keeps none of those it is given).
  std::vector<DWORD> restarts_ms;
  DWORD failures_counted_for = 0;
};

// A second configuration of the service (its description, its failure actions), read whole; none
// where the manager keeps none of that kind.
std::optional<std::vector<unsigned char>> second_config(SC_HANDLE service, DWORD level) {
  DWORD size = 0;
  ::QueryServiceConfig2W(service, level, nullptr, 0, &size);
  if (size == 0) return std::nullopt;
  std::vector<unsigned char> config(size);
  if (!::QueryServiceConfig2W(service, level, config.data(), size, &size)) return std::nullopt;
  return config;
}

Result<KeptService> read_kept_service(SC_HANDLE service, const std::string& name) {
  KeptService kept;
  DWORD size = 0;
  ::QueryServiceConfigW(service, nullptr, 0, &size);
  std::vector<unsigned char> config(std::max<DWORD>(size, sizeof(QUERY_SERVICE_CONFIGW)));
  if (!::QueryServiceConfigW(service, reinterpret_cast<QUERY_SERVICE_CONFIGW*>(config.data()),
                             static_cast<DWORD>(config.size()), &size)) {
    return system_failure("reading the " + name + " service's definition", ::GetLastError());
  }
  const auto* read = reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(config.data());
  if (read->lpBinaryPathName != nullptr) kept.command_line = files::utf8_of(read->lpBinaryPathName);
  if (read->lpDisplayName != nullptr) kept.display_name = files::utf8_of(read->lpDisplayName);
  kept.type = read->dwServiceType;
  kept.start = read->dwStartType;
  kept.error_control = read->dwErrorControl;
  if (const auto text = second_config(service, SERVICE_CONFIG_DESCRIPTION)) {
    const auto* description = reinterpret_cast<const SERVICE_DESCRIPTIONW*>(text->data());
    if (description->lpDescription != nullptr) {
      kept.description = files::utf8_of(description->lpDescription);
    }
  }
  if (const auto failures = second_config(service, SERVICE_CONFIG_FAILURE_ACTIONS)) {
    const auto* actions = reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(failures->data());
    kept.failures_counted_for = actions->dwResetPeriod;
    for (DWORD at = 0; at < actions->cActions && actions->lpsaActions != nullptr; ++at) {
      // Any action but a restart is no restart this program set: a delay of none marks it.
      kept.restarts_ms.push_back(actions->lpsaActions[at].Type == SC_ACTION_RESTART
                                     ? actions->lpsaActions[at].Delay
                                     : INFINITE);
    }
  }
  return kept;
}

// The restarts this release sets, in the manager's units.
std::vector<DWORD> restarts_ms_of(const ServiceDefinition& definition) {
  std::vector<DWORD> delays;
  for (const std::chrono::milliseconds delay : restart_delays(definition)) {
    delays.push_back(static_cast<DWORD>(delay.count()));
  }
  return delays;
}

std::string restarts_words(const std::vector<DWORD>& restarts_ms, DWORD counted_for) {
  std::string delays;
  for (std::size_t at = 0; at < restarts_ms.size(); ++at) {
    const char* between = at == 0 ? "" : at + 1 == restarts_ms.size() ? " and " : ", ";
    delays += fmt::format("{}{}", between, restarts_ms[at] / 1000);
  }
  return fmt::format("restarts {} s after a failure, counted anew after {} s", delays, counted_for);
}

std::string start_words(DWORD start) {
  switch (start) {
    case SERVICE_BOOT_START:
    case SERVICE_SYSTEM_START:
      return "with the system";
    case SERVICE_AUTO_START:
      return "automatic";
    case SERVICE_DEMAND_START:
      return "on demand";
    case SERVICE_DISABLED:
      return "disabled";
    default:
      return fmt::format("start type {}", start);
  }
}

// A word of a change: the value in quotes.
std::string quoted_value(std::string_view what, std::string_view value) {
  return fmt::format("{} \"{}\"", what, value);
}

// The machine's service against this release's definition: one whose every field holds what this
// release or an earlier one wrote there, with the command line's own program and words, is this
// program's; one field holding anything else makes the definition the user's.
Result<DefinitionReview> review_machine_service(const std::string& name,
                                                const DefinitionRelease& release, bool rewrite) {
  DefinitionReview review;
  review.place = service_definition_place(name, false).text();
  KORVEL_ASSIGN_OR_RETURN(const ServiceHandle service,
                          open_service(name, rewrite ? SERVICE_QUERY_CONFIG | SERVICE_CHANGE_CONFIG
                                                     : SERVICE_QUERY_CONFIG));
  KORVEL_ASSIGN_OR_RETURN(const KeptService kept, read_kept_service(service.get(), name));
  review.standing = DefinitionReview::Standing::users_own;
  const auto line = files::wide_of(kept.command_line);
  const std::vector<std::filesystem::path> words =
      line ? command_words(line->c_str()) : std::vector<std::filesystem::path>{};
  if (words.empty()) {
    review.beyond = "its command line names no program";
    return review;
  }
  ServiceDefinition now{release.description, words.front(), {}, false};
  for (std::size_t at = 1; at < words.size(); ++at) {
    now.arguments.push_back(files::path_utf8(words[at]));
  }
  const std::string program = files::path_utf8(now.program);
  const auto now_line = command_line(now);
  const auto earlier_line = local_boundary::command_line_of(program, now.arguments);
  if (!now_line || !earlier_line) {
    review.beyond = "its command line holds what korvel never writes";
    return review;
  }
  const std::string shown = service_display_name(name);
  const std::string written_line = files::utf8_of(*now_line);
  const std::vector<DWORD> restarts = restarts_ms_of(now);
  const auto counted_for = static_cast<DWORD>(now.failures_counted_for.count());
  // Before the restarts followed one another, one restart, the failures counted for ever.
  const std::vector<DWORD> earlier_restarts{static_cast<DWORD>(
      now.restart_after_failure.value_or(std::chrono::seconds(0)).count() * 1000)};
  const auto& earlier_descriptions = release.earlier_descriptions;
  const bool display_now = kept.display_name == shown;
  const bool display_ours = display_now || kept.display_name == name;
  const bool description_now = kept.description == release.description;
  const bool description_ours =
      description_now ||
      std::ranges::find(earlier_descriptions, kept.description) != earlier_descriptions.end();
  // Restarts the manager keeps none of tell nothing (Wine's keeps none of those it is given).
  const bool restarts_unkept = kept.restarts_ms.empty();
  const bool restarts_now =
      restarts_unkept || (kept.restarts_ms == restarts && kept.failures_counted_for == counted_for);
  const bool restarts_ours = restarts_now || (kept.restarts_ms == earlier_restarts &&
                                              kept.failures_counted_for == INFINITE);
  const bool line_now = kept.command_line == written_line;
  const bool line_ours = line_now || kept.command_line == *earlier_line;
  if (kept.type != SERVICE_WIN32_OWN_PROCESS) {
    review.beyond = fmt::format("its type {} is none korvel writes", kept.type);
  } else if (kept.start != SERVICE_AUTO_START) {
    review.beyond = fmt::format("its start ({}) is none korvel writes", start_words(kept.start));
  } else if (kept.error_control != SERVICE_ERROR_NORMAL) {
    review.beyond = fmt::format("its error control {} is none korvel writes", kept.error_control);
  } else if (!display_ours) {
    review.beyond = quoted_value("its display name", kept.display_name) + " is none korvel writes";
  } else if (!description_ours) {
    review.beyond = quoted_value("its description", kept.description) + " is none korvel writes";
  } else if (!restarts_ours) {
    review.beyond = "its restarts after a failure are none korvel sets";
  } else if (!line_ours) {
    review.beyond = "its command line " + kept.command_line + " is none korvel writes";
  } else {
    review.standing = DefinitionReview::Standing::earlier;
  }
  if (!display_now) review.changes.push_back(quoted_value("display name", shown));
  if (!description_now) review.changes.push_back(quoted_value("description", release.description));
  if (!restarts_now) review.changes.push_back(restarts_words(restarts, counted_for));
  if (!line_now) review.changes.push_back("command line " + written_line);
  if (review.standing == DefinitionReview::Standing::users_own) return review;
  if (review.changes.empty()) {
    review.standing = DefinitionReview::Standing::current;
    return review;
  }
  if (!rewrite) return review;
  // The fields this program writes, in place: its start, type and account stay as they are.
  auto wide_shown = files::wide_of(shown);
  if (!wide_shown) return Error{"registering the " + name + " service", "its name is no UTF-8"};
  if (!::ChangeServiceConfigW(service.get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                              SERVICE_NO_CHANGE, now_line->c_str(), nullptr, nullptr, nullptr,
                              nullptr, nullptr, wide_shown->c_str())) {
    return system_failure("updating the " + name + " service's definition", ::GetLastError());
  }
  KORVEL_TRY(describe(service.get(), name, now));
  review.rewritten = true;
  return review;
}

// The user's Run value against this release's: its data as this release writes it for the
// program and words it names, or as an earlier one wrote it (the settings named even where they
// are those the daemon reads by default); anything else is the user's.
Result<DefinitionReview> review_sign_in_value(const std::string& name,
                                              const DefinitionRelease& release, bool rewrite) {
  DefinitionReview review;
  KORVEL_ASSIGN_OR_RETURN(const auto data, read_run_value(name));
  if (!data) return review;
  review.place = service_definition_place(name, true).text();
  review.user = true;
  review.standing = DefinitionReview::Standing::users_own;
  const std::vector<std::filesystem::path> words = command_words(data->c_str());
  if (words.empty()) {
    review.beyond = "its data names no program";
    return review;
  }
  ServiceDefinition now{release.description, words.front(), {}, true};
  for (std::size_t at = 1; at < words.size(); ++at) {
    now.arguments.push_back(files::path_utf8(words[at]));
  }
  // A value naming no settings starts a daemon that reads those it reads by default.
  const auto config = default_node_config();
  if (now.arguments.empty() && config) now.arguments = {"--config", files::path_utf8(*config)};
  const std::string program = files::path_utf8(now.program);
  const auto written = sign_in_command_line(program, run_value_arguments(now));
  const auto earlier = sign_in_command_line(program, now.arguments);
  const std::string found = files::utf8_of(*data);
  if (!written || !earlier) {
    review.beyond = "its data holds what korvel never writes";
    return review;
  }
  if (found != *written) review.changes.push_back("command line " + *written);
  if (found == *written) {
    review.standing = DefinitionReview::Standing::current;
    return review;
  }
  if (found != *earlier) {
    review.beyond = "its data " + found + " is none korvel writes";
    return review;
  }
  review.standing = DefinitionReview::Standing::earlier;
  if (!rewrite) return review;
  KORVEL_TRY(write_run_value(name, now));
  review.rewritten = true;
  return review;
}

class ServiceManagerBackend final : public ServiceBackend {
 public:
  // The machine's service first, then the user's.
  ServiceInfo query(const std::string& name) override {
    ServiceInfo info;
    info.name = name;
    auto service = open_service(name, SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG);
    if (!service) {
      if (auto user = user_service(name)) return std::move(user->info);
      return info;
    }
    SERVICE_STATUS_PROCESS status{};
    DWORD size = 0;
    if (!::QueryServiceStatusEx(service->get(), SC_STATUS_PROCESS_INFO,
                                reinterpret_cast<LPBYTE>(&status), sizeof status, &size)) {
      info.state = ServiceState::other_state("unknown");
      return info;
    }
    info.state = state_of(status.dwCurrentState);
    ::QueryServiceConfigW(service->get(), nullptr, 0, &size);
    std::vector<unsigned char> config(size);
    if (size != 0 &&
        ::QueryServiceConfigW(
            service->get(), reinterpret_cast<QUERY_SERVICE_CONFIGW*>(config.data()), size, &size)) {
      const auto* read = reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(config.data());
      if (read->lpBinaryPathName != nullptr) fill_from_command_line(info, read->lpBinaryPathName);
    }
    return info;
  }

  Status<> register_service(const std::string& name, const ServiceDefinition& service) override {
    if (service.user) return write_run_value(name, service);
    auto line = command_line(service);
    if (!line) return std::move(line.error());
    auto wide = wide_name(name);
    if (!wide) return std::move(wide.error());
    auto sc = manager(SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE);
    if (!sc) return std::move(sc.error());
    auto shown = files::wide_of(service_display_name(name));
    if (!shown) return Error{"registering the " + name + " service", "its name is no UTF-8"};
    ServiceHandle made(::CreateServiceW(sc->get(), wide->c_str(), shown->c_str(),
                                        SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                        SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, line->c_str(),
                                        nullptr, nullptr, nullptr, nullptr, nullptr));
    if (!made && ::GetLastError() == ERROR_SERVICE_EXISTS) {
      made = ServiceHandle(::OpenServiceW(sc->get(), wide->c_str(), SERVICE_ALL_ACCESS));
      if (made && !::ChangeServiceConfigW(made.get(), SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                          SERVICE_ERROR_NORMAL, line->c_str(), nullptr, nullptr,
                                          nullptr, nullptr, nullptr, shown->c_str())) {
        return system_failure("registering the " + name + " service", ::GetLastError());
      }
    }
    if (!made) return system_failure("registering the " + name + " service", ::GetLastError());
    KORVEL_TRY(describe(made.get(), name, service));
    // The node listens for its clients and peers: its program is let through the firewall.
    return allow_through_firewall(service_display_name(name), service.program);
  }

  Status<> start(const std::string& name) override {
    if (!service_is_registered(name, false)) {
      if (auto user = user_service(name)) return start_user_service(*user);
    }
    auto service = open_service(name, SERVICE_START);
    if (!service) return std::move(service.error());
    if (!::StartServiceW(service->get(), 0, nullptr) &&
        ::GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) {
      return system_failure("starting the " + name + " service", ::GetLastError());
    }
    return Unit{};
  }

  Status<> stop(const std::string& name) override {
    if (!service_is_registered(name, false)) {
      if (auto user = user_service(name)) return stop_user_service(*user);
    }
    auto service = open_service(name, SERVICE_STOP);
    if (!service) return std::move(service.error());
    SERVICE_STATUS status{};
    if (!::ControlService(service->get(), SERVICE_CONTROL_STOP, &status) &&
        ::GetLastError() != ERROR_SERVICE_NOT_ACTIVE) {
      return system_failure("stopping the " + name + " service", ::GetLastError());
    }
    return Unit{};
  }

  // The user's service starts at sign-in alone: disabled, its Run value goes.
  Status<> disable(const std::string& name) override {
    if (!service_is_registered(name, false) && service_is_registered(name, true)) {
      return delete_run_value(name);
    }
    auto service = open_service(name, SERVICE_CHANGE_CONFIG);
    if (!service) return std::move(service.error());
    if (!::ChangeServiceConfigW(service->get(), SERVICE_NO_CHANGE, SERVICE_DEMAND_START,
                                SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr)) {
      return system_failure("disabling the " + name + " service", ::GetLastError());
    }
    return Unit{};
  }

  Status<> remove(const std::string& name) override {
    if (!service_is_registered(name, false) && service_is_registered(name, true)) {
      KORVEL_TRY(stop(name));
      return delete_run_value(name);
    }
    if (auto stopped = stop(name); !stopped) {
      if (!service_is_registered(name, false)) return Unit{};
      return stopped;
    }
    return remove_service_definition(name, false);
  }

  // The machine's service where it is registered, else the user's Run value. The service manager
  // takes a change at once: there is nothing to reload.
  Result<DefinitionReview> review_definition(const std::string& name,
                                             const DefinitionRelease& release,
                                             bool rewrite) override {
    if (service_is_registered(name, false)) return review_machine_service(name, release, rewrite);
    return review_sign_in_value(name, release, rewrite);
  }

  std::string kind() const override { return "Windows"; }

 private:
  // Started as the system starts it at sign-in, unless a process of it runs already.
  static Status<> start_user_service(const UserService& service) {
    const ServiceInfo& info = service.info;
    if (!info.program) return Error{"the " + info.name + " Run value names no program"};
    if (info.state.kind == ServiceState::Kind::running) return Unit{};
    // It runs on after this program, as at sign-in: its handle is let go.
    auto started = start_hidden_detached(local_boundary::Program::own(*info.program),
                                         service.arguments, node_environment());
    if (!started) {
      return Error{"starting " + files::path_utf8(*info.program), started.error().reason()};
    }
    return Unit{};
  }

  static Status<> stop_user_service(const UserService& service) {
    const ServiceInfo& info = service.info;
    if (!info.program) return Unit{};
    // Its daemons alone: a terminal holder of the program keeps the user's session.
    for (const ProcessEntry& process : node_daemon_processes(*info.program)) {
      if (!end_own_process(process, kEndGrace)) {
        return Error{fmt::format("stopping the {} service", info.name),
                     fmt::format("process {} did not end", process.pid.number())};
      }
    }
    return Unit{};
  }
};

}  // namespace

std::vector<ProcessEntry> node_daemon_processes(const std::filesystem::path& program) {
  const std::string wanted = path_key(files::path_utf8(program));
  std::vector<ProcessEntry> found = list_own_processes();
  std::erase_if(found, [&wanted](const ProcessEntry& process) {
    return !process.executable || path_key(*process.executable) != wanted ||
           is_terminal_holder(process);
  });
  return found;
}

RegistrationPlace service_definition_place(const std::string& name, bool user) {
  if (user) {
    return RegistrationPlace(
        fmt::format("{} (the value {})", kRunKeyText, sign_in_value_name(name)));
  }
  return RegistrationPlace("HKLM\\SYSTEM\\CurrentControlSet\\Services\\" + name);
}

bool service_is_registered(const std::string& name, bool user) {
  if (user) {
    auto value = read_run_value(name);
    return value && *value;
  }
  return static_cast<bool>(open_service(name, SERVICE_QUERY_STATUS));
}

Status<> remove_service_definition(const std::string& name, bool user) {
  if (user) return delete_run_value(name);
  auto service = open_service(name, DELETE);
  if (!service)
    return service_is_registered(name, false) ? Status<>(std::move(service.error()))
                                              : Status<>(Unit{});
  if (!::DeleteService(service->get()) && ::GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE) {
    return system_failure("removing the " + name + " service", ::GetLastError());
  }
  return Unit{};
}

// The service manager keeps the definition where only the machine's administrators may change
// it: one that is there is used.
Status<> check_service_definition(const std::string&) {
  return Unit{};
}

std::unique_ptr<ServiceBackend> make_service_backend(files::StopToken) {
  return std::make_unique<ServiceManagerBackend>();
}

}  // namespace korvel::platform
