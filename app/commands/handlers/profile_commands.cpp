// The saved connection profiles: read the list, save, delete and rename one. A change is made on
// a copy under the list's write lock and becomes the list only once the file holds it.

#include <mutex>
#include <shared_mutex>

#include "app/commands/gen/connection_commands.h"
#include "app/state/app_log.h"
#include "app/state/app_state.h"
#include "protocol/codec/entry.h"
#include "util/text_trim.h"

namespace korvel::app {
namespace {

constexpr std::string_view kTarget = "korvel_app_lib::commands::connection";

// Writes the changed copy; on success it becomes the list.
Answer commit(AppState& state, std::vector<ConnectionProfile> copy) {
  if (auto written = write_profiles_file(state.paths().profiles_file(), copy); !written) {
    return Answer::error(written.error().full_text());
  }
  state.profiles = std::move(copy);
  return Answer::null();
}

}  // namespace

namespace handlers {

Answer run(const desktop::GetProfilesArgs&, CommandContext& context) {
  std::vector<ConnectionProfile> copy;
  {
    std::shared_lock lock(context.state.profiles_lock);
    copy = context.state.profiles;
  }
  return Answer::json_text(profiles_text(copy, false));
}

Answer run(const desktop::SaveProfileArgs& args, CommandContext& context) {
  ConnectionProfile profile = std::move(args.profile);
  context.log.log(LogLevel::info, kTarget, "save_profile: saving profile",
                  {{"name", profile.name}, {"is_default", profile.is_default ? "true" : "false"}});
  move_legacy_addresses(profile);
  std::unique_lock lock(context.state.profiles_lock);
  std::vector<ConnectionProfile> copy = context.state.profiles;
  if (profile.is_default) {
    for (ConnectionProfile& p : copy) p.is_default = false;
  }
  bool replaced = false;
  for (ConnectionProfile& p : copy) {
    if (p.name == profile.name) {
      p = profile;
      replaced = true;
      break;
    }
  }
  if (!replaced) copy.push_back(std::move(profile));
  return commit(context.state, std::move(copy));
}

Answer run(const desktop::DeleteProfileArgs& args, CommandContext& context) {
  context.log.log(LogLevel::info, kTarget, "delete_profile: deleting profile",
                  {{"name", args.name}});
  std::unique_lock lock(context.state.profiles_lock);
  std::vector<ConnectionProfile> copy;
  for (const ConnectionProfile& p : context.state.profiles) {
    if (p.name != args.name) copy.push_back(p);
  }
  return commit(context.state, std::move(copy));
}

Answer run(const desktop::RenameProfileArgs& args, CommandContext& context) {
  context.log.log(LogLevel::info, kTarget, "rename_profile: renaming profile",
                  {{"old_name", args.old_name}, {"new_name", args.new_name}});
  const std::string new_name = trim_white_space(args.new_name);
  if (new_name.empty()) return Answer::error("Name cannot be empty");
  std::unique_lock lock(context.state.profiles_lock);
  std::vector<ConnectionProfile> copy = context.state.profiles;
  if (new_name != args.old_name) {
    for (const ConnectionProfile& p : copy) {
      if (p.name == new_name) {
        return Answer::error("A profile named \"" + new_name + "\" already exists");
      }
    }
  }
  ConnectionProfile* found = nullptr;
  for (ConnectionProfile& p : copy) {
    if (p.name == args.old_name) {
      found = &p;
      break;
    }
  }
  if (!found) return Answer::error("Profile \"" + args.old_name + "\" not found");
  found->name = new_name;
  return commit(context.state, std::move(copy));
}

}  // namespace handlers
}  // namespace korvel::app
