#pragma once

// "local-daemon.toml": the access file a node on this machine writes for the account it serves,
// so that the program reaches it without connection options. The program only reads it, and a
// file that is missing or broken simply counts as absent.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result/result.h"

namespace korvel::settings {

struct LocalDaemonAccess {
  std::string host;
  std::uint16_t port = 0;
  std::string token;  // a secret
  bool tls = false;
  std::optional<std::string> identity;  // its form is checked only where it is used

  bool operator==(const LocalDaemonAccess&) const = default;
};

// "host" (string), "port" (0 to 65535) and "token" (string) are required; "tls" counts only as a
// boolean, "identity" only as a string. Anything else gives none.
std::optional<LocalDaemonAccess> parse_local_daemon_access(std::string_view text);

// The file at the path, none when it is missing, unreadable or not of the shape above.
std::optional<LocalDaemonAccess> read_local_daemon_access_file(const std::filesystem::path& path);

// The access file in the configuration folder: none when it is missing or not of the shape
// above; a file there that was not used (another account's, in a folder another account may
// write, not a regular file, unreadable) is the error saying why: "{path} was not used: {cause}",
// for a command that finds no token elsewhere to tell.
Result<std::optional<LocalDaemonAccess>> read_local_daemon_access();

// The same with the reason dropped, for a caller that has other ways to the node.
std::optional<LocalDaemonAccess> read_local_daemon_access_file();

}  // namespace korvel::settings
