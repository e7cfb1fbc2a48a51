#pragma once

// The part of a node daemon's config.toml the stand-in node reads (--config), so that it can be
// started where an installed node would be:
//
//   bind = "127.0.0.1"          the address to listen on
//   port = 9178                 the client port
//   token = "..."               the node token
//   display_name = "My node"    the node's name (auth_result's node_name)
//   [pairing]                   the pairing secret as the installer stores it:
//   verifier = "<base64 of 32 bytes>"   the key derived from the secret
//   salt = "<base64 of 16 bytes>"
//   iterations = 600000
//   kind = "generated" | "custom"
//
// Other keys and tables are passed over. Values are TOML basic ("...") or literal ('...')
// strings on one line, integers and booleans; a key this reader needs in another form is an
// error naming the file's line.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result/result.h"
#include "testnode/pairing.h"

namespace korvel::testnode {

struct NodeConfigFile {
  std::optional<std::string> bind;
  std::optional<std::uint16_t> port;
  std::optional<std::string> token;
  std::optional<std::string> display_name;
  std::optional<PairingSecret> pairing;
};

Result<NodeConfigFile> parse_node_config_file(std::string_view text);
Result<NodeConfigFile> read_node_config_file(const std::filesystem::path& path);

}  // namespace korvel::testnode
