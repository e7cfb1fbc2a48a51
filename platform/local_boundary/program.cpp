// The rules of a program's name, whatever the system: what a bare name is, which names each use
// takes, and the kinds of file no body starts.

#include <algorithm>
#include <array>

#include "core/files/os_error.h"
#include "core/files/path_text.h"
#include "platform/local_boundary/program.h"
#include "platform/local_boundary/program_lookup.h"
#include "platform/local_boundary/system_names.h"

namespace korvel::platform::local_boundary {
namespace {

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool ends_as(std::string_view name, std::string_view ending) {
  return name.size() >= ending.size() &&
         std::equal(ending.begin(), ending.end(), name.end() - ending.size(),
                    [](char e, char n) { return e == ascii_lower(n); });
}

ProgramFailure not_found() {
  return ProgramFailure{files::system_error_of(files::SystemCondition::not_found), {}};
}

}  // namespace

bool is_batch_file(std::string_view name) {
  constexpr std::array<std::string_view, 2> kEndings{".bat", ".cmd"};
  return std::any_of(kEndings.begin(), kEndings.end(),
                     [&](std::string_view ending) { return ends_as(name, ending); });
}

bool program_file_is_there(const std::filesystem::path& path) {
  auto opened = open_program_file(path);
  if (opened || !opened.error().reason.empty()) return true;
  return opened.error().code != files::SystemCondition::not_found &&
         opened.error().code != files::SystemCondition::not_a_folder;
}

bool Program::found_on_path() const {
  return use_ == ProgramUse::on_path ||
         (use_ == ProgramUse::recorded &&
          name_.find_first_of(this_systems_names().path_separators) == std::string::npos);
}

Result<CheckedProgram, ProgramFailure> open_program(const Program& program) {
  const std::string& name = program.name();
  const bool bare = name.find_first_of(this_systems_names().path_separators) == std::string::npos;
  if (name.empty()) return not_found();
  if (program.use() == ProgramUse::on_path && !bare) {
    return ProgramFailure{{}, "not using " + name + ": a program found on PATH is named bare"};
  }
  if (program.use() == ProgramUse::own && bare) {
    return ProgramFailure{{},
                          "not using " + name +
                              ": a program of these programs' own is named "
                              "by its path"};
  }
  if (is_batch_file(name))
    return ProgramFailure{{}, "not using " + name + ": " + std::string(kBatchFile)};
  std::filesystem::path file = name;
  if (program.found_on_path()) {
    ProgramLookup lookup = find_program(name);
    if (!lookup.found) {
      if (lookup.refused.empty()) return not_found();
      std::string refusal;
      for (const ProgramRefusal& candidate : lookup.refused) {
        if (!refusal.empty()) refusal += "; ";
        refusal += candidate.text();
      }
      return ProgramFailure{{}, std::move(refusal)};
    }
    file = *lookup.found;
  }
  // Checked again here, on the handle the start uses, whatever a lookup saw before.
  auto opened = open_program_file(file);
  if (!opened) {
    if (opened.error().reason.empty()) return ProgramFailure{opened.error().code, {}};
    return ProgramFailure{{}, ProgramRefusal{file, std::move(opened.error().reason)}.text()};
  }
  // Where a link led, the file it reached is what would run.
  if (is_batch_file(files::path_utf8(opened->path()))) {
    return ProgramFailure{{}, ProgramRefusal{file, std::string(kBatchFile)}.text()};
  }
  return std::move(*opened);
}

}  // namespace korvel::platform::local_boundary
