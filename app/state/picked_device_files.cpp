/*
 * Holds the picked paths as exact strings in a set under one mutex, so a path added twice is gone
 * after one release.
 */
#include "app/state/picked_device_files.h"

namespace korvel::app {

void PickedDeviceFiles::add(const std::string& path) {
  std::lock_guard guard(lock_);
  paths_.insert(path);
}

bool PickedDeviceFiles::release(const std::string& path) {
  std::lock_guard guard(lock_);
  return paths_.erase(path) > 0;
}

}  // namespace korvel::app
