// Which of the machine's processes are the user's, whatever the system that lists them.

#include <algorithm>

#include "core/files/account.h"
#include "platform/processes.h"

namespace korvel::platform {

std::vector<ProcessEntry> list_own_processes() {
  const files::AccountId me = files::this_account();
  std::vector<ProcessEntry> found = list_processes();
  std::erase_if(found, [me](const ProcessEntry& entry) { return entry.real_account != me; });
  return found;
}

std::vector<ProcessEntry> list_own_and_root_processes() {
  const files::AccountId me = files::this_account();
  const files::AccountId root = files::root_account();
  std::vector<ProcessEntry> found = list_processes();
  std::erase_if(found, [me, root](const ProcessEntry& entry) {
    return entry.real_account != me && entry.real_account != root;
  });
  return found;
}

}  // namespace korvel::platform
