#pragma once

// The texts that the session commands show: mode names, the session table of `ls`, the export
// line, and the directory argument as it is sent to a node.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result/result.h"
#include "protocol/messages.h"
#include "protocol/sessions.h"

namespace korvel::commands {

// "Pty", "Sdk", "Adopted": the name people see in the "  Mode: " lines. It is not the wire tag.
std::string_view session_mode_display_name(proto::SessionMode mode);

// The name in the `ls` table: the display name in lower case ("pty", "sdk", "adopted").
std::string session_mode_table_name(proto::SessionMode mode);

// The whole output of `ls`: "No active sessions." alone, or the header "ID", "MODE", "CLIENTS",
// "DIR" and one row per session in the order given, columns padded to 38, 8 and 8 characters.
// Every line ends in a line feed.
std::string session_table(const std::vector<proto::SessionInfo>& sessions);

// An optional exit code as the completion line shows it: "Some(0)", or "None".
std::string optional_exit_code_text(std::optional<std::int32_t> exit_code);

// `export --format json`: one compact object with the keys in sorted order ("content",
// "filename", "session_id"), without the line feed.
std::string session_export_json(const ServerMessage::SessionExport& export_reply);

// A directory option as it is sent to a node. Drive paths ("C:\x", "D:/x"), rooted paths and
// network paths (two backslashes) are kept as typed, since they may name places on the node
// rather than here. Any other path becomes its canonical absolute form when it exists here, else
// the current directory joined with it; when even the current directory cannot be read, the
// text as typed. A place that is not UTF-8 would reach the node naming another folder, so it is
// the error "{place} is not a UTF-8 name; rename it" instead.
Result<std::string> absolutize_path_arg(std::string_view path);

}  // namespace korvel::commands
