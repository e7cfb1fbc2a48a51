#pragma once

// "known_nodes.toml": the node identities this program verified itself, by address key. A node
// that proved it knows the user's token is recorded here; later connections to the same address
// expect the same key, and only another successful proof can change it.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/result/result.h"
#include "identity/identity.h"

namespace korvel::settings {

struct KnownNode {
  std::string identity;                // 64 lowercase hex characters; checked when looked up
  std::optional<std::string> node_id;  // not written when absent or empty
  std::string verified_at;             // RFC 3339, whole seconds, "Z"; kept as text

  bool operator==(const KnownNode&) const = default;
};

struct KnownNodes {
  std::map<std::string, KnownNode> nodes;  // by node address key, byte order

  bool operator==(const KnownNodes&) const = default;
};

// The TOML text of the file; fails with the cause only (a text that is not UTF-8).
Result<std::string> known_nodes_to_toml(const KnownNodes& known);

// Reads the TOML text; unknown keys are ignored; an entry without "identity" or "verified_at", or
// a value of the wrong kind, is an error (its cause).
Result<KnownNodes> parse_known_nodes_toml(std::string_view text);

// A missing file gives no entries. Errors: "reading {path}: ...", "parsing {path}: ...".
Result<KnownNodes> load_known_nodes(const std::filesystem::path& path);

// Replaces the file atomically, owner-only. Errors: "creating {folder}: ...", "serializing known
// nodes: ...", "writing {temporary}: ...", "replacing {path}: ..." (the temporary file stays).
Status<> save_known_nodes(const KnownNodes& known, const std::filesystem::path& path);

// The recorded identity of the address key, none without an entry. An entry whose identity is
// not 64 lowercase hex characters fails with "{path} holds an invalid identity for {key}; fix it
// or run `korvel identity forget {key}`: ...". Other entries are not looked at.
Result<std::optional<identity::NodeKey>> known_node_identity_for_address(
    const KnownNodes& known, const std::filesystem::path& path, std::string_view key);

struct RecordOutcome {
  // The identity text of the entry this one replaced, when it differed: the caller warns.
  std::optional<std::string> replaced_identity;
};

// Loads the file (a file that cannot be read or parsed is left alone), sets the entry of the key
// and saves the file. An empty node id counts as none.
Result<RecordOutcome> record_known_node(const std::filesystem::path& path, std::string_view key,
                                        const identity::NodeKey& identity,
                                        std::optional<std::string_view> node_id,
                                        std::chrono::system_clock::time_point verified_at);
Result<RecordOutcome> record_known_node(const std::filesystem::path& path, std::string_view key,
                                        const identity::NodeKey& identity,
                                        std::optional<std::string_view> node_id);

// "warning: could not record the identity of {address}: {error}", without a line end.
std::string record_failure_warning(std::string_view address, const Error& error);

}  // namespace korvel::settings
