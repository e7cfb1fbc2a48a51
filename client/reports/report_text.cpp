/*
 * Turns a report into the text shown for it and supplies two plain facts about files: the MIME
 * type a name implies and the current directory. The functions share no state and none depends on
 * another having run. What can go wrong is answered by value: an unknown extension gives the
 * generic binary type, an unreadable directory gives none.
 */
#include "client/reports/report_text.h"

#include <fmt/format.h>

#include <filesystem>

#include "core/civil_time.h"
#include "core/files/path_text.h"
#include "core/text/utf8.h"
#include "protocol/codec/entry.h"
#include "protocol/json/uuid.h"

namespace korvel::reports {

std::string report_result_text(const proto::Report& report, bool json) {
  if (json) return json::to_pretty(to_json_value(report)) + "\n";
  const std::size_t count = report.attachments.size();
  return fmt::format("report {} ({} attachment{})\n", json::to_string(report.id), count,
                     count == 1 ? "" : "s");
}

std::string report_list_line(const proto::Report& report) {
  const std::string when = civil_minutes_text(utc_civil_time(report.created_at.seconds)) + "Z";
  // The level is padded to seven columns so that the times line up; the star marks a report not
  // yet read.
  std::string line =
      fmt::format("{}  {:<7}  {}  {}{}", json::to_string(report.id), proto::wire_name(report.level),
                  when, report.read ? "" : "* ", report.title);
  if (report.task_name) line += fmt::format("  ({})", *report.task_name);
  if (!report.tags.empty()) line += fmt::format("  [{}]", fmt::join(report.tags, ", "));
  return line;
}

std::string_view mime_type_for_name(std::string_view name) {
  // Only the last path component counts, so the dot in "v1.2/notes" is not taken for an extension.
  const std::size_t slash = name.find_last_of("/\\");
  const std::string_view component =
      slash == std::string_view::npos ? name : name.substr(slash + 1);
  const std::size_t dot = component.rfind('.');
  // A leading dot alone is a hidden file's name: ".png" gets the generic type, while "a.tar.PNG"
  // goes on with "PNG".
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  std::string ext(component.substr(dot + 1));
  // Lower-cased by hand, so the result does not depend on the locale.
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"svg", "image/svg+xml"},
      {"csv", "text/csv"},
      {"tsv", "text/tab-separated-values"},
      {"txt", "text/plain"},
      {"log", "text/plain"},
      {"md", "text/markdown"},
      {"markdown", "text/markdown"},
      {"htm", "text/html"},
      {"html", "text/html"},
      {"json", "application/json"},
      {"pdf", "application/pdf"},
      {"zip", "application/zip"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"}};
  for (const auto& [known, type] : kTypes) {
    if (ext == known) return type;
  }
  return "application/octet-stream";
}

std::optional<std::string> current_dir_text() {
  // The error code overload reports a failure, such as a removed directory, without throwing.
  std::error_code failed;
  const auto dir = std::filesystem::current_path(failed);
  if (failed) return std::nullopt;
  // The folder's name in UTF-8 whatever the system's own form of a path (bytes or UTF-16).
  return utf8_lossy(files::path_utf8(dir));
}

}  // namespace korvel::reports
