/*
 * Keeps a folder's handle and a name's bytes ready, so that the removal needs only one unlinkat
 * call.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "core/files/handle_linux.h"
#include "core/files/native_access.h"
#include "core/files/removal_at_signal.h"

namespace korvel::files {

bool RemovalAtSignal::set(const Folder& folder, const Name& name) noexcept {
  if (name.text().size() > kNameUnits) return false;
  folder_ = NativeAccess::handle(folder);
  // The added one copies the end mark, which unlinkat needs to find the name's end.
  std::memcpy(name_, name.text().c_str(), name.text().size() + 1);
  return true;
}

void RemovalAtSignal::remove_now() const noexcept {
  if (folder_.valid()) ::unlinkat(fd_of(folder_), reinterpret_cast<const char*>(name_), 0);
}

}  // namespace korvel::files
