// The node daemon as a service of Windows' service manager: registered, started, stopped and
// asked after through it, by name. Windows has the machine's services alone: a service of the
// user's log-in is refused in words.

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "core/files/file_status_windows.h"
#include "core/files/os_error_windows.h"
#include "core/files/path_text.h"
#include "platform/detail/service_command.h"
#include "platform/local_boundary/command_line.h"
#include "platform/service.h"

namespace korvel::platform {
namespace {

constexpr std::string_view kNoUserServices =
    "Windows keeps no service of a user's log-in: install the machine's service";

Error system_failure(std::string what, DWORD code) {
  return Error{std::move(what), files::os_error_text(files::system_error_of_code(code))};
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

// The service's command line, split as a program splits its own.
void fill_from_command_line(ServiceInfo& info, const wchar_t* line) {
  int count = 0;
  LPWSTR* split = ::CommandLineToArgvW(line, &count);
  if (split == nullptr) return;
  const std::vector<std::filesystem::path> words(split, split + std::max(count, 0));
  ::LocalFree(split);
  detail::fill_from_command_words(info, words);
}

Result<std::wstring> command_line(const ServiceDefinition& service) {
  const std::string program = files::path_utf8(service.program);
  auto line = local_boundary::command_line_of(program, service.arguments);
  if (!line) return with_context("registering " + program, line.error());
  auto wide = files::wide_of(*line);
  if (!wide) return Error{"registering " + program, "its command line is no UTF-8"};
  return std::move(*wide);
}

Status<> describe(SC_HANDLE service, const std::string& name, const ServiceDefinition& definition) {
  auto text = files::wide_of(definition.description);
  if (!text) return Error{"describing the " + name + " service", "its description is no UTF-8"};
  SERVICE_DESCRIPTIONW description{text->data()};
  if (!::ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &description)) {
    return system_failure("describing the " + name + " service", ::GetLastError());
  }
  SC_ACTION restart{
      SC_ACTION_RESTART,
      static_cast<DWORD>(
          definition.restart_after_failure.value_or(std::chrono::seconds(0)).count() * 1000)};
  SERVICE_FAILURE_ACTIONSW actions{};
  actions.dwResetPeriod = INFINITE;
  actions.cActions = definition.restart_after_failure ? 1 : 0;
  actions.lpsaActions = definition.restart_after_failure ? &restart : nullptr;
  if (!::ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &actions)) {
    return system_failure("setting the " + name + " service's restart", ::GetLastError());
  }
  return Unit{};
}

class ServiceManagerBackend final : public ServiceBackend {
 public:
  ServiceInfo query(const std::string& name) override {
    ServiceInfo info;
    info.name = name;
    auto service = open_service(name, SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG);
    if (!service) return info;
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
    if (service.user) return Error{std::string(kNoUserServices)};
    auto line = command_line(service);
    if (!line) return std::move(line.error());
    auto wide = wide_name(name);
    if (!wide) return std::move(wide.error());
    auto sc = manager(SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE);
    if (!sc) return std::move(sc.error());
    ServiceHandle made(::CreateServiceW(sc->get(), wide->c_str(), wide->c_str(), SERVICE_ALL_ACCESS,
                                        SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                        SERVICE_ERROR_NORMAL, line->c_str(), nullptr, nullptr,
                                        nullptr, nullptr, nullptr));
    if (!made && ::GetLastError() == ERROR_SERVICE_EXISTS) {
      made = ServiceHandle(::OpenServiceW(sc->get(), wide->c_str(), SERVICE_ALL_ACCESS));
      if (made && !::ChangeServiceConfigW(made.get(), SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                          SERVICE_ERROR_NORMAL, line->c_str(), nullptr, nullptr,
                                          nullptr, nullptr, nullptr, wide->c_str())) {
        return system_failure("registering the " + name + " service", ::GetLastError());
      }
    }
    if (!made) return system_failure("registering the " + name + " service", ::GetLastError());
    return describe(made.get(), name, service);
  }

  Status<> start(const std::string& name) override {
    auto service = open_service(name, SERVICE_START);
    if (!service) return std::move(service.error());
    if (!::StartServiceW(service->get(), 0, nullptr) &&
        ::GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) {
      return system_failure("starting the " + name + " service", ::GetLastError());
    }
    return Unit{};
  }

  Status<> stop(const std::string& name) override {
    auto service = open_service(name, SERVICE_STOP);
    if (!service) return std::move(service.error());
    SERVICE_STATUS status{};
    if (!::ControlService(service->get(), SERVICE_CONTROL_STOP, &status) &&
        ::GetLastError() != ERROR_SERVICE_NOT_ACTIVE) {
      return system_failure("stopping the " + name + " service", ::GetLastError());
    }
    return Unit{};
  }

  Status<> disable(const std::string& name) override {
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
    if (auto stopped = stop(name); !stopped) {
      if (!service_is_registered(name, false)) return Unit{};
      return stopped;
    }
    return remove_service_definition(name, false);
  }

  std::string kind() const override { return "Windows service manager"; }
};

}  // namespace

RegistrationPlace service_definition_place(const std::string& name, bool) {
  return RegistrationPlace("HKLM\\SYSTEM\\CurrentControlSet\\Services\\" + name);
}

bool service_is_registered(const std::string& name, bool user) {
  return !user && static_cast<bool>(open_service(name, SERVICE_QUERY_STATUS));
}

Status<> remove_service_definition(const std::string& name, bool user) {
  if (user) return Unit{};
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
