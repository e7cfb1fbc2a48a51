// Which of the machine's processes are the user's and how one is ended, whatever the system that
// lists them and sends the requests.

#include <algorithm>

#include "core/files/account.h"
#include "platform/detail/process_calls.h"
#include "platform/processes.h"

namespace korvel::platform {

std::vector<ProcessEntry> list_processes() {
  const files::ProcessId me = files::this_process();
  std::vector<ProcessEntry> found = detail::read_process_table();
  std::erase_if(found, [me](const ProcessEntry& entry) { return entry.pid == me; });
  std::sort(found.begin(), found.end(), [](const ProcessEntry& a, const ProcessEntry& b) {
    return a.pid.number() < b.pid.number();
  });
  return found;
}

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

void end_process(files::ProcessId pid, EndRequest how) {
  (void)detail::send_end(pid, how);
}

bool end_own_process(files::ProcessId pid, std::chrono::milliseconds grace) {
  switch (detail::send_end(pid, EndRequest::ask)) {
    case detail::EndSent::gone:
      return true;
    case detail::EndSent::refused:
      return false;
    case detail::EndSent::sent:
      break;
  }
  if (detail::process_ends_within(pid, grace)) return true;
  // Gone meanwhile or ended now, its end is what the wait sees.
  (void)detail::send_end(pid, EndRequest::force);
  return detail::process_ends_within(pid, grace);
}

}  // namespace korvel::platform
