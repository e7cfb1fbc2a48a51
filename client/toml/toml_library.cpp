// The one compiled copy of toml++, built into the programs rather than loaded as a shared library:
// a run that reads no settings file then loads nothing for it.
#define TOML_IMPLEMENTATION
#include <toml++/toml.h>
