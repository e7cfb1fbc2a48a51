// What both service backends share: paths, the unit file as the registration.

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>

#include "core/files/entry_status.h"
#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/named_output.h"
#include "platform/detail/service_command.h"
#include "platform/detail/systemd_unit.h"
#include "platform/detail/unit_files.h"
#include "platform/environment_variables.h"
#include "platform/processes.h"
#include "platform/service.h"
#include "platform/user_folders.h"

namespace korvel::platform {

namespace {

// The user's folders as named: every use below opens what is in them through the file door,
// which refuses another account's folder in its own words.
std::filesystem::path user_config_home() {
  auto named = user_folder_as_named(UserFolder::config);
  return named ? std::move(*named) : std::filesystem::path("/.config");
}

std::filesystem::path user_state_home() {
  auto named = user_folder_as_named(UserFolder::state);
  return named ? std::move(*named) : std::filesystem::path("/.local/state");
}

}  // namespace

std::filesystem::path unit_folder(bool user) {
  if (user) return user_config_home() / "systemd" / "user";
  return system_path("/etc/systemd/system");
}

std::filesystem::path unit_path(const std::string& name, bool user) {
  return unit_folder(user) / (name + ".service");
}

std::filesystem::path supervised_state_folder(bool user) {
  if (user) return user_state_home() / "korvel";
  return system_path("/run/korvel");
}

bool systemd_is_running() {
  struct stat info {};
  return ::lstat("/run/systemd/system", &info) == 0 && S_ISDIR(info.st_mode);
}

void fill_from_unit(ServiceInfo& info, std::string_view unit_text) {
  auto exec = unit_setting(unit_text, "ExecStart");
  if (!exec) return;
  auto words = split_exec_start(*exec);
  if (!words) return;
  detail::fill_from_command_words(info,
                                  std::vector<std::filesystem::path>(words->begin(), words->end()));
}

RegistrationPlace service_definition_place(const std::string& name, bool user) {
  return RegistrationPlace(unit_path(name, user).string());
}

bool service_is_registered(const std::string& name, bool user) {
  return files::entry_is_there(unit_path(name, user), files::uses::kServiceUnitFolder);
}

Status<> remove_service_definition(const std::string& name, bool user) {
  return files::remove_named_file(unit_path(name, user), files::uses::kServiceUnitFolder);
}

std::vector<ProcessEntry> node_daemon_processes(const std::filesystem::path& program) {
  std::vector<ProcessEntry> found = list_own_processes();
  std::erase_if(found, [&program](const ProcessEntry& process) {
    return process.program != program.string() || is_terminal_holder(process);
  });
  return found;
}

std::unique_ptr<ServiceBackend> make_service_backend(files::StopToken stop) {
  if (systemd_is_running()) return make_systemd_backend(stop);
  return make_supervised_backend();
}

}  // namespace korvel::platform

#include "core/files/owner_only_file.h"
#include "core/files/store.h"
#include "core/files/store_list.h"
#include "core/files/text_file.h"
#include "core/result/result_try.h"

namespace korvel::platform::detail {

Result<std::optional<FoundUnit>> read_unit(const std::string& name) {
  std::optional<Error> refused;
  for (bool user : {false, true}) {
    // A unit names the program this account starts: one another account could write is none.
    auto text = files::read_private_settings_file(unit_path(name, user), 64 * 1024);
    if (!text) {
      if (!refused) refused = std::move(text).error();
      continue;
    }
    if (*text) return std::optional<FoundUnit>(FoundUnit{user, std::move(**text)});
  }
  if (refused) return *std::move(refused);
  return std::optional<FoundUnit>();
}

std::optional<FoundUnit> find_unit(const std::string& name) {
  auto unit = read_unit(name);
  if (!unit) return std::nullopt;
  return std::move(*unit);
}

Result<FoundUnit> installed_unit(const std::string& name) {
  KORVEL_ASSIGN_OR_RETURN(auto unit, read_unit(name));
  if (!unit) return Error{"the " + name + " service is not installed"};
  return std::move(*unit);
}

std::optional<FoundUnit> describe_unit(const std::string& name, ServiceInfo& info) {
  info.name = name;
  auto unit = find_unit(name);
  if (!unit) return unit;
  info.user_install = unit->user;
  fill_from_unit(info, unit->text);
  return unit;
}

Status<> write_unit(const std::string& name, const ServiceDefinition& service) {
  KORVEL_ASSIGN_OR_RETURN(auto text, render_unit(service));
  return write_unit_text(name, service.user, text);
}

Status<> write_unit_text(const std::string& name, bool user, std::string_view text) {
  std::filesystem::path path = unit_path(name, user);
  if (user) {
    // The user's units may be kept where a dotfiles manager's link leads (the unit, or the
    // folder of units): written there, the link left a link, and never through one another
    // account could have placed.
    auto written = files::replace_kept_file(path, text, files::uses::kUserServiceUnitFolderMade,
                                            files::uses::kUserServiceUnit);
    if (!written) return with_context("writing " + path.string(), written.error().error);
    return Unit{};
  }
  KORVEL_ASSIGN_OR_RETURN(const auto file_name, files::Name::of(path.filename().string()));
  KORVEL_ASSIGN_OR_RETURN(
      const auto folder,
      files::Folder::open(path.parent_path(), files::uses::kServiceUnitFolderMade));
  return folder.replace(file_name, text, files::uses::kServiceUnit);
}

namespace {

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool holds(const std::vector<std::string_view>& lines, std::string_view line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The lines of this release's unit the found one lacks, as they read in this release's.
std::vector<std::string> lines_it_lacks(std::string_view found, std::string_view now) {
  const auto had = lines_of(found);
  std::vector<std::string> lacked;
  for (std::string_view line : lines_of(now)) {
    if (!line.empty() && !line.starts_with('[') && !holds(had, line)) lacked.emplace_back(line);
  }
  return lacked;
}

// Why a unit holding lines of its own is none of this program's: its first line that no form
// holds, or, where each line is one of them, that they are not together as one release wrote
// them.
std::string beyond_the_forms(std::string_view found, const std::vector<std::string>& forms) {
  std::vector<std::string_view> written;
  for (const std::string& form : forms) {
    for (std::string_view line : lines_of(form)) written.push_back(line);
  }
  for (std::string_view line : lines_of(found)) {
    if (!holds(written, line)) {
      return fmt::format("the line \"{}\" is none korvel writes", line);
    }
  }
  return "its lines are korvel's, but some are left out, repeated or moved";
}

}  // namespace

Result<UnitReview> review_unit(const std::string& name, const DefinitionRelease& release,
                               bool rewrite) {
  UnitReview found;
  DefinitionReview& review = found.review;
  // A unit refused for its owner or folder is no registration of this account's to change.
  const auto unit = find_unit(name);
  if (!unit) return found;
  found.text_before = unit->text;
  review.place = unit_path(name, unit->user).string();
  review.user = unit->user;
  review.standing = DefinitionReview::Standing::users_own;
  // This release's unit runs what the found one runs, for the same account.
  const auto exec = unit_setting(unit->text, "ExecStart");
  if (!exec) {
    review.beyond = "it has no ExecStart line";
    return found;
  }
  const auto words = split_exec_start(*exec);
  if (!words) {
    review.beyond = "its ExecStart line cannot be read: " + words.error().message;
    return found;
  }
  ServiceDefinition now{release.description, words->front(),
                        std::vector<std::string>(words->begin() + 1, words->end()), unit->user};
  const auto forms = unit_forms(now, release.earlier_descriptions);
  if (!forms) {
    review.beyond = "its ExecStart line holds what korvel never writes: " + forms.error().message;
    return found;
  }
  review.changes = lines_it_lacks(unit->text, forms->front());
  if (unit->text == forms->front()) {
    review.standing = DefinitionReview::Standing::current;
    return found;
  }
  if (std::find(forms->begin() + 1, forms->end(), unit->text) == forms->end()) {
    review.beyond = beyond_the_forms(unit->text, *forms);
    return found;
  }
  review.standing = DefinitionReview::Standing::earlier;
  if (!rewrite) return found;
  if (auto written = write_unit(name, now); !written) {
    return with_context("updating " + review.place, written.error());
  }
  review.rewritten = true;
  return found;
}

}  // namespace korvel::platform::detail

namespace korvel::platform {

Status<> check_service_definition(const std::string& name) {
  auto unit = detail::read_unit(name);
  if (!unit) return with_context("the " + name + " unit was not used", std::move(unit).error());
  return Unit{};
}

}  // namespace korvel::platform
