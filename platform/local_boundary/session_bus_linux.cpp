#include "core/files/account.h"
#include "platform/local_boundary/session_bus.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace korvel::platform::local_boundary {
namespace {

constexpr const char* kAddressVariable = "DBUS_SESSION_BUS_ADDRESS";
// A path that can never exist (a name below a device), so a connection to it fails at once.
constexpr std::string_view kNoBus = "unix:path=/dev/null/no-session-bus";

bool autolaunches(std::string_view address) {
  std::size_t start = 0;
  while (start <= address.size()) {
    std::size_t end = address.find(';', start);
    if (end == std::string_view::npos) end = address.size();
    if (address.substr(start, end - start).starts_with("autolaunch:")) return true;
    start = end + 1;
  }
  return false;
}

bool owned_here(const struct stat& info) {
  return files::AccountId{info.st_uid} == files::this_account();
}

// The runtime folder's bus, when only this account could have put it there.
std::string runtime_bus() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] != '/') return {};
  // Characters an address would have to escape are not taken as they are.
  const std::string_view folder(runtime);
  if (folder.find_first_of(";,=%") != std::string_view::npos) return {};
  struct stat info {};
  if (::lstat(runtime, &info) != 0 || !S_ISDIR(info.st_mode) || !owned_here(info) ||
      (info.st_mode & 077) != 0) {
    return {};
  }
  const std::string bus = std::string(folder) + "/bus";
  if (::lstat(bus.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) || !owned_here(info)) return {};
  return "unix:path=" + bus;
}

}  // namespace

void name_the_session_bus() {
  const char* named = std::getenv(kAddressVariable);
  if (named != nullptr && named[0] != '\0' && !autolaunches(named)) return;
  const std::string bus = runtime_bus();
  ::setenv(kAddressVariable, bus.empty() ? std::string(kNoBus).c_str() : bus.c_str(), 1);
}

void name_no_session_bus() {
  ::setenv(kAddressVariable, std::string(kNoBus).c_str(), 1);
}

bool session_bus_named() {
  const char* named = std::getenv(kAddressVariable);
  return named != nullptr && named[0] != '\0' && named != kNoBus && !autolaunches(named);
}

}  // namespace korvel::platform::local_boundary
