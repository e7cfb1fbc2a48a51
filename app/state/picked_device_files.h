#pragma once

// The device files the user picked for the front end, which may be read until released.

#include <mutex>
#include <set>
#include <string>

namespace korvel::app {

class PickedDeviceFiles {
 public:
  void add(const std::string& path);
  // Forgets the path; false when it was not picked.
  bool release(const std::string& path);

 private:
  std::mutex lock_;
  std::set<std::string> paths_;
};

}  // namespace korvel::app
