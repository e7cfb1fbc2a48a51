/*
 * Settles which D-Bus addresses the libraries of this process will find in the environment, by
 * rewriting or removing three variables. An address is split into its entries, and the first one
 * is parsed into a socket name and then checked: its file, the folders on the way to it, and the
 * account behind a trial connection. If it passes, the variable is set to that one entry; if not,
 * the session and system variables get an address under /dev/null and the accessibility variable
 * is removed. The environment is the only state shared between calls, and the functions that
 * answer whether a bus is named read it afresh.
 */
#include "core/files/account.h"
#include "platform/local_boundary/session_bus.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/files/account.h"
#include "core/files/account_linux.h"
#include "core/files/file_status_linux.h"
#include "core/files/folder_writers.h"
#include "core/files/os_error.h"
#include "core/files/os_error_linux.h"
#include "core/files/socket_handle_linux.h"
#include "core/result/result.h"
#include "platform/local_boundary/hand_over_linux.h"
#include "platform/local_boundary/socket_owner.h"
#include "platform/local_boundary/socket_rule.h"

namespace korvel::platform::local_boundary {
namespace {

constexpr const char* kAddressVariable = "DBUS_SESSION_BUS_ADDRESS";
// A path that can never exist (a name below a device), so a connection to it fails at once.
constexpr std::string_view kNoBus = "unix:path=/dev/null/no-session-bus";
constexpr const char* kSystemAddressVariable = "DBUS_SYSTEM_BUS_ADDRESS";
// Where the libraries look for the system bus when none is named.
constexpr std::string_view kDefaultSystemBus = "unix:path=/var/run/dbus/system_bus_socket";
// Setting and testing for "no bus" both go through this constant: `system_bus_named` compares the
// variable's whole text with it.
constexpr std::string_view kNoSystemBus = "unix:path=/dev/null/no-system-bus";
constexpr const char* kAccessibilityAddressVariable = "AT_SPI_BUS_ADDRESS";
// The check's connection: a bus whose queue is full is not waited on past this.
constexpr int kConnectSeconds = 1;
// Addresses longer than this are not looked into.
constexpr std::size_t kLongestAddress = 4096;

// The entries are views into `address`, so its text must outlive them. Empty entries are dropped:
// ";a;;b" gives "a" and "b", and an empty address gives none, which callers must test before
// taking the first.
std::vector<std::string_view> entries_of(std::string_view address) {
  std::vector<std::string_view> entries;
  std::size_t start = 0;
  while (start <= address.size()) {
    std::size_t end = address.find(';', start);
    if (end == std::string_view::npos) end = address.size();
    if (end > start) entries.push_back(address.substr(start, end - start));
    start = end + 1;
  }
  return entries;
}

// One such entry in any place is enough, as in "unix:path=/x;autolaunch:", because a library that
// fails on the first entry may go on to the next.
bool autolaunches(std::string_view address) {
  for (std::string_view entry : entries_of(address)) {
    if (entry.starts_with("autolaunch:")) return true;
  }
  return false;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A value of an address with its %XX escapes undone; none when an escape is broken.
std::optional<std::string> unescaped(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') {
      out += value[i];
      continue;
    }
    // Two characters must follow the percent sign. In "a%4" it is at index 1 of 3, and 1 + 2
    // reaches the size, so the escape is broken.
    if (i + 2 >= value.size()) return std::nullopt;
    const int high = hex_digit(value[i + 1]);
    const int low = hex_digit(value[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // "%2F" gives 2 * 16 + 15 = 47, the slash.
    const int byte = high * 16 + low;
    out += static_cast<char>(byte);
    // Passes the two digits; the loop's own step passes the percent sign.
    i += 2;
  }
  return out;
}

// Where a "unix:" entry listens: a socket file, or a name in the abstract space.
struct UnixBus {
  std::string path;
  bool abstract = false;
};

// Reads one entry into a socket name, refusing whatever it does not know rather than skipping it.
// "unix:path=/run/x/bus,guid=12" gives the path "/run/x/bus" with `abstract` false.
Result<UnixBus> unix_bus(std::string_view entry) {
  if (!entry.starts_with("unix:")) {
    return Error{"only a Unix socket's listener can be told to be this account's"};
  }
  std::optional<UnixBus> found;
  std::string_view rest = entry.substr(5);
  while (!rest.empty()) {
    std::size_t end = rest.find(',');
    const std::string_view pair = rest.substr(0, end);
    // A comma at the end leaves nothing to read and is accepted; an empty pair between two commas
    // has no equals sign and is refused.
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    const std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) return Error{"the address is not one this program reads"};
    const std::string_view key = pair.substr(0, eq);
    // The guid says nothing about where the socket is, so it is left out of the check, though it
    // stays in the address the caller keeps.
    if (key == "guid") continue;
    // A second path or abstract key is refused too: with two sockets named, the one checked here
    // might not be the one a library connects to.
    if ((key != "path" && key != "abstract") || found) {
      return Error{"the address is not one this program reads"};
    }
    auto value = unescaped(pair.substr(eq + 1));
    // A "%00" decodes to a NUL, at which the file calls taking a C string would stop, so they
    // would look at a shorter path than the one named.
    if (!value || value->empty() || value->find('\0') != std::string::npos) {
      return Error{"the address is not one this program reads"};
    }
    found = UnixBus{std::move(*value), key == "abstract"};
  }
  if (!found) return Error{"the address names no socket"};
  return std::move(*found);
}

// A folder on the way to the socket file: this account's or root's, and one no other account may
// change, or whose sticky bit keeps them from moving what is this account's.
Status<> check_folder_on_the_way(const std::filesystem::path& folder, bool follow) {
  // With `follow` the folder a link leads to is judged; without it, the name itself.
  struct stat info {};
  if ((follow ? ::stat(folder.c_str(), &info) : ::lstat(folder.c_str(), &info)) != 0) {
    return Error{
        fmt::format("{} cannot be looked at: {}", folder.string(), files::os_error_text(errno))};
  }
  if (!follow && S_ISLNK(info.st_mode)) return Unit{};
  const files::AccountId owner = files::account_of_uid(info.st_uid);
  if (!files::owner_passes(owner, files::OwnerRule::this_account_or_root)) {
    return Error{fmt::format("its folder {} belongs to another account, {}", folder.string(),
                             account_text(owner))};
  }
  // Mode 0755 passes, 0775 is refused, and 1777 passes because of its sticky bit.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0) {
    return Error{fmt::format("another account may change its folder {}", folder.string())};
  }
  // On a FUSE mount whose kernel checks no account's access every account may change the folder
  // whatever its mode and sticky bit show.
  const files::FileStatus status = files::detail::status_at_path(folder.c_str(), info, follow);
  // Only the unchecked mount counts here; other ways of writing that the status reports do not
  // refuse the folder at this step.
  if (status.others_write_way &&
      status.others_write_way->by == files::OthersWay::By::unchecked_mount) {
    return Error{fmt::format("another account may change its folder {} ({})", folder.string(),
                             files::others_way_words(*status.others_write_way))};
  }
  return Unit{};
}

// Every folder on the way to `socket_file`, as it is named and as it leads.
Status<> check_socket_file(const std::filesystem::path& socket_file, SocketUse use) {
  if (!socket_file.is_absolute()) return Error{"its socket file is not named by a whole path"};
  struct stat info {};
  // Looks at the name itself, so a link in the socket's place is refused below as not being a
  // socket, even if it leads to one.
  if (::lstat(socket_file.c_str(), &info) != 0) {
    return Error{fmt::format("its socket {} cannot be looked at: {}", socket_file.string(),
                             files::os_error_text(errno))};
  }
  if (!S_ISSOCK(info.st_mode)) return Error{"what is there is not a socket"};
  const files::AccountId owner = files::account_of_uid(info.st_uid);
  if (!files::owner_passes(owner, socket_owner_rule(use))) {
    return Error{"its socket file belongs to another account, " + account_text(owner)};
  }
  const std::filesystem::path named = socket_file.lexically_normal().parent_path();
  // For "/run/user/1000/bus" this looks at "/run/user/1000", "/run/user", "/run" and "/". The root
  // is its own parent, which ends the loop after it has been checked.
  for (std::filesystem::path at = named;; at = at.parent_path()) {
    if (auto passed = check_folder_on_the_way(at, true); !passed) return passed;
    if (at == at.parent_path()) break;
  }
  std::error_code error;
  // The walk above sees a link's target but not the folders that hold that target. If "/var/run"
  // leads to "/run", only this second walk looks at "/run/dbus" by its real parents.
  const std::filesystem::path real = std::filesystem::canonical(named, error);
  if (error) return Error{"its folder cannot be followed to where it is"};
  for (std::filesystem::path at = real;; at = at.parent_path()) {
    if (auto passed = check_folder_on_the_way(at, false); !passed) return passed;
    if (at == at.parent_path()) break;
  }
  return Unit{};
}

// The listener's account, from a connection made to it for the check and closed unsent.
Status<> check_listener(const UnixBus& bus, SocketUse use) {
  // Zeroed, so that a path ends in a NUL and an abstract name starts with the NUL that marks it as
  // one.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t offset = bus.abstract ? 1 : 0;
  // Linux gives sun_path 108 bytes: a path may take 107, leaving its closing NUL, and an abstract
  // name 106 after its leading one.
  if (bus.path.size() + offset >= sizeof address.sun_path) return Error{"its name is too long"};
  std::memcpy(address.sun_path + offset, bus.path.data(), bus.path.size());
  // In an abstract name every byte counted is part of the name, so no closing NUL may be included.
  // With sun_path at offset 2, the path "/a/bus" gives 2 + 6 + 1 = 9, and the abstract name "bus"
  // gives 2 + 1 + 3 = 6.
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                           bus.path.size() + (bus.abstract ? 0 : 1));
  files::UniqueSocket fd = files::own_socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    return Error{fmt::format("no socket could be made: {}", files::os_error_text(errno))};
  }
  // Bounds the connect to a bus whose queue is full.
  const timeval bound{kConnectSeconds, 0};
  ::setsockopt(fd_of(fd), SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  // A connect that outlasts the bound fails here like one that is refused.
  if (::connect(fd_of(fd), reinterpret_cast<const sockaddr*>(&address), size) != 0) {
    return Error{fmt::format("it cannot be reached: {}", files::os_error_text(errno))};
  }
  auto account = unix_peer_account(fd.get());
  if (!account) return Error{"the account that runs it cannot be told"};
  if (!socket_owner_passes(use, *account)) {
    return Error{"it is run by another account, " + account_text(*account)};
  }
  return Unit{};
}

// The file and its folders come first, so no connection is made to a socket whose place already
// fails. An abstract name has no file and rests on its listener's account alone.
Status<> check_bus(std::string_view entry, SocketUse use = SocketUse::session_bus) {
  auto bus = unix_bus(entry);
  if (!bus) return std::move(bus).error();
  if (!bus->abstract) {
    if (auto file = check_socket_file(bus->path, use); !file) return file;
  }
  return check_listener(*bus, use);
}

// The address shown in a refusal: its printable characters, bounded.
std::string shown(std::string_view address) {
  std::string out;
  for (const char c : address.substr(0, 256)) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and every UTF-8
    // letter outside ASCII would become a question mark.
    out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
  }
  return out;
}

// The runtime folder's bus, when only this account could have put it there.
std::optional<std::string> runtime_bus(const std::optional<std::filesystem::path>& runtime,
                                       std::string& why_not) {
  // An empty answer with `why_not` untouched means there was no bus to consider; `why_not` is
  // filled only when a bus is there and fails its check.
  if (!runtime || !runtime->is_absolute()) return std::nullopt;
  // Characters an address would have to escape are not taken as they are.
  const std::string folder = runtime->string();
  // The folder is joined into the address as it stands, where these characters would split it or
  // start an escape.
  if (folder.find_first_of(";,=%") != std::string::npos) return std::nullopt;
  struct stat info {};
  // Mode 0700 passes; 0750 leaves 050 after the mask and is refused. A link to a folder is refused
  // as well.
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
      !files::owner_passes(files::account_of_uid(info.st_uid), files::OwnerRule::this_account) ||
      (info.st_mode & 077) != 0) {
    return std::nullopt;
  }
  const std::string address = "unix:path=" + folder + "/bus";
  if (::lstat((folder + "/bus").c_str(), &info) != 0) return std::nullopt;
  if (auto checked = check_bus(address); !checked) {
    why_not = fmt::format("the session bus at {} was not used: {}", shown(address),
                          checked.error().full_text());
    return std::nullopt;
  }
  return address;
}

}  // namespace

std::optional<std::string> name_the_session_bus(
    const std::optional<std::filesystem::path>& runtime_folder) {
  const char* named = std::getenv(kAddressVariable);
  // A named bus that fails its check ends in no bus at all, without trying the runtime folder;
  // only an unset, empty or autolaunching variable goes on to that.
  if (named != nullptr && named[0] != '\0' && !autolaunches(named)) {
    const std::string_view address(named);
    std::string why;
    if (address.size() > kLongestAddress) {
      why = "its address is too long to look into";
    } else {
      const auto entries = entries_of(address);
      if (entries.empty()) {
        why = "it names no address";
      } else if (auto checked = check_bus(entries.front()); checked) {
        // That address alone: a library that fails to reach it goes to no other.
        ::setenv(kAddressVariable, std::string(entries.front()).c_str(), 1);
        return std::nullopt;
      } else {
        why = checked.error().full_text();
      }
    }
    // Put together before the variable is set, because `address` is a view of the environment's
    // own text.
    const std::string words =
        fmt::format("the session bus at {} was not used: {}; the program runs with no session bus",
                    shown(address), why);
    ::setenv(kAddressVariable, std::string(kNoBus).c_str(), 1);
    return words;
  }
  std::string why_not;
  const auto bus = runtime_bus(runtime_folder, why_not);
  ::setenv(kAddressVariable, bus ? bus->c_str() : std::string(kNoBus).c_str(), 1);
  if (why_not.empty()) return std::nullopt;
  return why_not + "; the program runs with no session bus";
}

void name_no_session_bus() {
  ::setenv(kAddressVariable, std::string(kNoBus).c_str(), 1);
}

std::optional<std::string> name_the_system_bus() {
  const char* named = std::getenv(kSystemAddressVariable);
  const bool was_named = named != nullptr && named[0] != '\0';
  // The usual address passes through the same checks as a named one, and is written into the
  // variable when it passes.
  const std::string_view address = was_named ? std::string_view(named) : kDefaultSystemBus;
  std::string why;
  if (address.size() > kLongestAddress) {
    why = "its address is too long to look into";
  } else if (autolaunches(address)) {
    why = "it names a bus to be started";
  } else if (const auto entries = entries_of(address); entries.empty()) {
    why = "it names no address";
  } else if (auto checked = check_bus(entries.front(), SocketUse::system_bus); checked) {
    ::setenv(kSystemAddressVariable, std::string(entries.front()).c_str(), 1);
    return std::nullopt;
  } else {
    why = checked.error().full_text();
  }
  const std::string words =
      fmt::format("the system bus at {} was not used: {}; the program runs with no system bus",
                  shown(address), why);
  ::setenv(kSystemAddressVariable, std::string(kNoSystemBus).c_str(), 1);
  // A machine with no system bus at its usual place is not worth a word.
  if (!was_named) return std::nullopt;
  return words;
}

void name_no_system_bus() {
  ::setenv(kSystemAddressVariable, std::string(kNoSystemBus).c_str(), 1);
}

std::optional<std::string> name_the_accessibility_bus() {
  const char* named = std::getenv(kAccessibilityAddressVariable);
  // An unset variable is left alone, while one that is set but empty is removed below.
  if (named == nullptr) return std::nullopt;
  // A copy, unlike in the other two functions, as the message is put together after the variable
  // has been removed.
  const std::string address(named);
  std::string why;
  if (address.empty()) {
    why = "it names no address";
  } else if (address.size() > kLongestAddress) {
    why = "its address is too long to look into";
  } else if (autolaunches(address)) {
    why = "it names a bus to be started";
  } else if (const auto entries = entries_of(address); entries.empty()) {
    why = "it names no address";
  } else if (auto checked = check_bus(entries.front()); checked) {
    ::setenv(kAccessibilityAddressVariable, std::string(entries.front()).c_str(), 1);
    return std::nullopt;
  } else {
    why = checked.error().full_text();
  }
  ::unsetenv(kAccessibilityAddressVariable);
  // An empty variable is no bus named: it goes unsaid.
  if (address.empty()) return std::nullopt;
  return fmt::format(
      "the accessibility bus at {} was not used: {}; the toolkit and the web engine are not "
      "given it",
      shown(address), why);
}

// An unset variable counts as no bus, even though the libraries would then try the usual place.
// The answer therefore fits what they do only after `name_the_system_bus`, which sets the variable
// on every path.
bool system_bus_named() {
  const char* named = std::getenv(kSystemAddressVariable);
  return named != nullptr && named[0] != '\0' && named != kNoSystemBus;
}

bool session_bus_named() {
  const char* named = std::getenv(kAddressVariable);
  // The autolaunch test matters before `name_the_session_bus` has run, while the variable may
  // still hold such an entry.
  return named != nullptr && named[0] != '\0' && named != kNoBus && !autolaunches(named);
}

}  // namespace korvel::platform::local_boundary
