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

std::optional<ProcessEntry> read_process(files::ProcessId pid) {
  return detail::read_process_entry(pid);
}

bool runs_this_program_as_this_account(files::ProcessId pid) {
  const auto process = detail::read_process_entry(pid);
  if (!process) return false;
  const auto self = detail::read_process_entry(files::this_process());
  return self && process->real_account == files::this_account() && process->name == self->name;
}

void end_process(const ProcessEntry& found, EndRequest how) {
  (void)ProcessHold::of(found).end(how);
}

bool end_own_process(const ProcessEntry& found, std::chrono::milliseconds grace) {
  ProcessHold process = ProcessHold::of(found);
  switch (process.end(EndRequest::ask)) {
    case EndSent::gone:
      return true;
    case EndSent::refused:
      return false;
    case EndSent::sent:
      break;
  }
  if (process.ends_within(grace)) return true;
  // Gone meanwhile or ended now, its end is what the wait sees.
  (void)process.end(EndRequest::force);
  return process.ends_within(grace);
}

}  // namespace korvel::platform
