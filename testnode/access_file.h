#pragma once

// "local-daemon.toml": the access file a node writes for the account it serves, so that the
// command-line program on this machine reaches it without connection options.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/result/result.h"
#include "identity/identity.h"

namespace korvel::testnode {

struct AccessFile {
  std::string host;
  std::uint16_t port = 0;
  std::string token;
  // Set for a TLS node: clients pin it.
  std::optional<identity::NodeKey> identity;
};

// host, port, token, tls and (for TLS) identity, one key a line. Fails only on text that TOML
// cannot hold (not UTF-8).
Result<std::string> access_file_text(const AccessFile& access);

// Replaces the file whole, readable by its owner only; its folder is created when missing.
Status<> write_access_file(const std::filesystem::path& path, const AccessFile& access);

}  // namespace korvel::testnode
