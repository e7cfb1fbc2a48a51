#include "client/commands/session_text.h"

#include "protocol/sessions.h"

#include <filesystem>
#include <system_error>

#include "core/files/path_text.h"
#include "core/files/utf8_name.h"
#include "core/result/result_try.h"
#include "core/text/terminal_text.h"
#include "core/text/utf8.h"
#include "core/text/utf8_columns.h"
#include "protocol/json/uuid.h"
#include "protocol/json/value.h"

namespace korvel::commands {

namespace {

constexpr std::size_t kIdWidth = 38;
constexpr std::size_t kModeWidth = 8;
constexpr std::size_t kClientsWidth = 8;

std::string table_row(std::string_view id, std::string_view mode, std::string_view clients,
                      std::string_view dir) {
  std::string row = pad_right(id, kIdWidth);
  row += ' ';
  row += pad_right(mode, kModeWidth);
  row += ' ';
  row += pad_right(clients, kClientsWidth);
  row += ' ';
  row += dir;
  row += '\n';
  return row;
}

bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Paths that name a place by themselves, wherever the text is read.
bool kept_as_typed(std::string_view path) {
  if (path.size() >= 3 && is_ascii_letter(path[0]) && path[1] == ':' &&
      (path[2] == '\\' || path[2] == '/')) {
    return true;
  }
  return path.starts_with('/') || path.starts_with("\\\\");
}

}  // namespace

std::string_view session_mode_display_name(proto::SessionMode mode) {
  // The display names are the declared variant names, as the diagnostic text shows them.
  return proto::debug_name(mode);
}

std::string session_mode_table_name(proto::SessionMode mode) {
  std::string name(session_mode_display_name(mode));
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

std::string session_table(const std::vector<proto::SessionInfo>& sessions) {
  if (sessions.empty()) return "No active sessions.\n";
  std::string text = table_row("ID", "MODE", "CLIENTS", "DIR");
  for (const auto& session : sessions) {
    text += table_row(json::to_string(session.id), session_mode_table_name(session.mode),
                      std::to_string(session.attached_clients), one_line_text(session.working_dir));
  }
  return text;
}

std::string optional_exit_code_text(std::optional<std::int32_t> exit_code) {
  if (!exit_code) return "None";
  return "Some(" + std::to_string(*exit_code) + ")";
}

std::string session_export_json(const ServerMessage::SessionExport& export_reply) {
  // The object keeps its keys sorted, which is the order the line promises.
  json::Object object;
  object.insert("content", json::Value(export_reply.content));
  object.insert("filename", json::Value(export_reply.filename));
  object.insert("session_id", json::Value(json::to_string(export_reply.session_id)));
  return json::to_compact(json::Value(std::move(object)));
}

namespace {

std::string place_of(std::string_view path) {
  if (kept_as_typed(path)) return std::string(path);
  namespace fs = std::filesystem;
  const fs::path typed = files::path_of_utf8(path);
  std::error_code ec;
  if (fs::exists(typed, ec)) {
    fs::path canonical = fs::canonical(typed, ec);
    if (!ec) return files::path_utf8(canonical);
  }
  const fs::path here = fs::current_path(ec);
  if (ec) return std::string(path);
  return files::path_utf8(here / typed);
}

}  // namespace

Result<std::string> absolutize_path_arg(std::string_view path) {
  std::string place = place_of(path);
  KORVEL_TRY(files::check_utf8_name(place));
  return place;
}

}  // namespace korvel::commands
