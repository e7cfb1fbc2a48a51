#include "platform/local_boundary/inherited_start.h"

namespace korvel::platform::local_boundary {

// Windows has neither a file-size signal nor a stack limit of the account's: nothing changes.
StartPrepared prepare_inherited_start() {
  return {};
}

std::string stack_refusal(std::uint64_t) {
  return {};
}

const InheritedStart& inherited_start() {
  static const InheritedStart unchanged;
  return unchanged;
}

}  // namespace korvel::platform::local_boundary
