#pragma once

// What the application reads of the node folder it keeps ("local-node" in its local data
// folder): the configuration's top-level keys, whether the node is set up, whether it runs on
// its own, and whether its program files are older than this application.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result/result.h"
#include "node_life/node_life.h"

namespace korvel::app {

std::filesystem::path local_node_config(const std::filesystem::path& dir);
std::filesystem::path local_node_program(const std::filesystem::path& dir);

// The value written for `key` before the first table header, trimmed and otherwise as written.
std::optional<std::string> find_toml_top_level_value(std::string_view text, std::string_view key);

// The configuration's text, read as the node's settings store (owner-only: it holds the node's
// token); none when there is none. A file that cannot be read, is another account's or in a
// folder others may write, or is not a regular file of UTF-8 text within its bound, is an error:
// "reading {path}: {cause}".
Result<std::optional<std::string>> read_local_node_config(const std::filesystem::path& dir);

// The configuration's top-level "port" when it reads as an unsigned 16-bit decimal number.
std::optional<std::uint16_t> read_local_node_port(const std::filesystem::path& dir);

// The folders the node's program and settings are in, from the application's data folder down
// ("local-node", "config", "bin"), opened as `korvel local-node setup` opens them too
// (files::open_node_folders) before the settings are read or the program runs: a missing one
// is made 0700; one another account made, or others may write (folder_writers.h), is an error in
// words, and nothing in it may be read or run.
Status<> open_node_folders(const std::filesystem::path& dir);

bool local_node_is_set_up(const std::filesystem::path& dir);

// The node folder the application keeps its node in: `current` ("local-node" in its local data
// folder), unless no node is set up there and one is at `earlier`, where an earlier release kept
// it (the data folder's, which Windows' roaming profile carries to other machines): that node is
// used where it is, nothing of it moved, so that its settings, its program while it runs and
// whatever names them (the service or sign-in value of a node that runs on its own) stay as they
// were. A new set-up goes to `current`.
std::filesystem::path chosen_node_folder(const std::filesystem::path& current,
                                         const std::optional<std::filesystem::path>& earlier);
// Who runs the node, as its settings say now (node_life::read_node_runner): yes when the
// service does. One that cannot be read is an error, never taken for the application's own: the
// node may be one the user runs.
Result<bool> local_node_runs_on_its_own(const std::filesystem::path& dir);
// The program files were written by another version, or the program is missing.
bool local_node_needs_refresh(const std::filesystem::path& dir);

// The node folder's turn, held by one instance of the application for as long as it runs the node
// and for each change it makes, so that two instances (or the command line) sharing a data folder
// never run two nodes on one configuration nor change it at once; released when dropped.
using NodeFolderLock = node_life::NodeFolderTurn;

}  // namespace korvel::app
