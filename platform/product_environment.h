#pragma once

// The product's variables of this process's environment, under both their names.

namespace korvel::platform {

// Makes every "KORVEL_x" and "OLMET_x" pair agree in this process's environment, as
// env::agreed_prefixed_variables (core/product_env.h) has it; a variable the system refuses to
// set keeps its value. Call it before any other thread exists.
void carry_over_prefixed_environment();

}  // namespace korvel::platform
