// The one compiled copy of toml++, built into the programs rather than loaded as a shared library:
// a run that reads no settings file then loads nothing for it.
//
// The parser states what it takes for granted about the text as assertions, which a build with
// NDEBUG turns into assumptions the optimiser builds on; text that breaks one (some invalid TOML
// does) would then be undefined behaviour. Here every such assertion is checked in every build,
// and a broken one ends the reading as a parse error.
#undef NDEBUG

namespace korvel {
[[noreturn]] void toml_assumption_broken();
}
#define TOML_ASSERT(expr) ((expr) ? static_cast<void>(0) : ::korvel::toml_assumption_broken())

#define TOML_IMPLEMENTATION
#include <toml++/toml.h>

namespace korvel {

void toml_assumption_broken() {
  throw toml::parse_error("text the TOML reader cannot read", toml::source_position{});
}

}  // namespace korvel
