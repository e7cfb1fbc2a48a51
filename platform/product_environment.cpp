#include "platform/product_environment.h"

#include "core/product_env.h"
#include "platform/environment_variables.h"

namespace korvel::platform {

void carry_over_prefixed_environment() {
  for (const auto& [name, value] : env::agreed_prefixed_variables(environment_variables())) {
    (void)set_environment_variable(name, value);
  }
}

}  // namespace korvel::platform
