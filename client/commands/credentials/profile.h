#pragma once

// `korvel profile add | list | remove | use | show`: local commands over "profiles.toml" in the
// configuration folder (no folder: "could not determine config directory"). No node connection
// is made. Every subcommand loads the file first and stops on a load error, so a file that
// cannot be read or parsed is never overwritten. `add` changes only what it is given: --tls can
// only turn TLS on, and --nodes (already split at the commas) replaces the stored list. Its token
// comes from standard input with "--token -" or from KORVEL_TOKEN without --token (the command
// says which, never the token); "--token T" still works, with a warning that the process list
// shows it.

#include "client/commands/gen/handlers_credentials.h"
