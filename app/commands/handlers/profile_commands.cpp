// The saved connection profiles: read the list, save, delete and rename one. A change is made on
// the list the file holds now, under the store folder's lock, and becomes the list only once the
// file holds it. Waiting for that lock (another program's update) holds neither a worker nor the
// list, which is read meanwhile as it was.

#include <fmt/format.h>

#include <algorithm>

#include "app/api/answer_bounds.h"
#include "app/commands/gen/connection_commands.h"
#include "app/log/app_log.h"
#include "app/state/app_state.h"
#include "app/stores/profile_bounds.h"
#include "core/text_trim.h"
#include "protocol/codec/entry.h"

namespace korvel::app {
namespace {

constexpr std::string_view kTarget = "korvel_app_lib::commands::connection";

// Changes the list the file holds now and, once it is written, takes it as the list. `change`
// runs on the call's own thread (update_profiles_file), so it owns what it captures.
Answer commit(WaitingCommand& context, const handlers::ConnectionOwners& owners,
              ProfilesChange change) {
  auto written = update_profiles_file(
      context.scope, context.state.named_paths, owners.paths.profiles_file(), std::move(change),
      owners.store_locks.folder_turns(),
      [&](const std::vector<ConnectionProfile>& list, const std::optional<StoreFileStamp>& stamp) {
        owners.profiles.replace(list, stamp);
      });
  if (!written) return Answer::error(written.error().full_text());
  return Answer::null();
}

}  // namespace

// The answer holds every profile the file may hold, and no more are saved than it reads back.
static_assert(desktop::kGetProfilesAnswerMaxItems == kMostProfileListEntries);

namespace handlers {

Answer run(const desktop::GetProfilesArgs&, CommandContext&, const ConnectionOwners& owners) {
  // A file that was refused is not an empty list: the page says why rather than offering none.
  if (auto not_read = owners.profiles.not_read()) return Answer::error(*not_read);
  const std::vector<ConnectionProfile> profiles = owners.profiles.list();
  if (auto past = desktop::past_answer_bound(profiles.size(), desktop::kGetProfilesAnswerMaxItems,
                                             "profiles")) {
    return Answer::error(std::move(*past));
  }
  return Answer::json_text(profiles_text(profiles, false));
}

Answer run(const desktop::SaveProfileArgs& args, WaitingCommand& context,
           const ConnectionOwners& owners) {
  ConnectionProfile profile = std::move(args.profile);
  context.log.log(LogLevel::info, kTarget, "save_profile: saving profile",
                  {{"name", profile.name}, {"is_default", profile.is_default ? "true" : "false"}});
  move_legacy_addresses(profile);
  return commit(context, owners, [profile](std::vector<ConnectionProfile>& list) -> Status<> {
    if (profile.is_default) {
      for (ConnectionProfile& p : list) p.is_default = false;
    }
    for (ConnectionProfile& p : list) {
      if (p.name == profile.name) {
        p = profile;
        return Unit{};
      }
    }
    // No more are saved than the list of profiles answers with and the file is read with.
    if (list.size() >= desktop::kGetProfilesAnswerMaxItems) {
      return Error{fmt::format("{} profiles are saved, the most there may be: delete one first",
                               list.size())};
    }
    list.push_back(profile);
    return Unit{};
  });
}

Answer run(const desktop::DeleteProfileArgs& args, WaitingCommand& context,
           const ConnectionOwners& owners) {
  context.log.log(LogLevel::info, kTarget, "delete_profile: deleting profile",
                  {{"name", args.name}});
  return commit(context, owners,
                [name = args.name](std::vector<ConnectionProfile>& list) -> Status<> {
                  std::erase_if(list, [&](const ConnectionProfile& p) { return p.name == name; });
                  return Unit{};
                });
}

Answer run(const desktop::RenameProfileArgs& args, WaitingCommand& context,
           const ConnectionOwners& owners) {
  context.log.log(LogLevel::info, kTarget, "rename_profile: renaming profile",
                  {{"old_name", args.old_name}, {"new_name", args.new_name}});
  const std::string new_name = trim_white_space(args.new_name);
  if (new_name.empty()) return Answer::error("Name cannot be empty");
  return commit(
      context, owners,
      [new_name, old_name = args.old_name](std::vector<ConnectionProfile>& list) -> Status<> {
        if (new_name != old_name) {
          for (const ConnectionProfile& p : list) {
            if (p.name == new_name) {
              return Error{"A profile named \"" + new_name + "\" already exists"};
            }
          }
        }
        for (ConnectionProfile& p : list) {
          if (p.name == old_name) {
            p.name = new_name;
            return Unit{};
          }
        }
        return Error{"Profile \"" + old_name + "\" not found"};
      });
}

}  // namespace handlers
}  // namespace korvel::app
