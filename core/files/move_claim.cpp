/*
 * Writes the text of a claim and reads the run back out of it, both from the same header.
 */
#include "core/files/move_claim.h"

namespace korvel::files {

namespace {

constexpr std::string_view kHeader = "korvel move claim\n";
constexpr std::size_t kLongestName = 255;

}  // namespace

std::string move_claim_mark(const RunIdentity& run, std::string_view source) {
  std::string mark(kHeader);
  mark += run_text(run);
  mark += '\n';
  mark += source;
  mark += '\n';
  return mark;
}

std::optional<RunIdentity> run_of_move_claim(std::string_view content) {
  if (!content.starts_with(kHeader)) return std::nullopt;
  content.remove_prefix(kHeader.size());
  const std::size_t run_end = content.find('\n');
  if (run_end == std::string_view::npos) return std::nullopt;
  const auto run = run_of_text(content.substr(0, run_end));
  if (!run) return std::nullopt;
  std::string_view source = content.substr(run_end + 1);
  // The closing newline shows the mark is whole: one cut short within its source names no run.
  if (!source.ends_with('\n')) return std::nullopt;
  source.remove_suffix(1);
  // The length 3 keeps the NUL in the searched set; a newline still found here means lines follow
  // the source.
  if (source.empty() || source.size() > kLongestName ||
      source.find_first_of(std::string_view("/\n\0", 3)) != std::string_view::npos) {
    return std::nullopt;
  }
  return run;
}

}  // namespace korvel::files
