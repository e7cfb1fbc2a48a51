#pragma once

// The blocking steps of a command that run on its thread (a file copy, another program) and end
// with its scope: each asks for the scope, and gives up at once once the scope has ended or the
// program is ending (a signal), so that no later step of the command runs.

namespace korvel::scope {

class CommandScope;

// A descriptor that turns readable once the command is ending, for a blocking step that polls it
// beside its own (a copy's source, a child program's end). It stays open for the program's life.
int stop_descriptor(const CommandScope& scope);

}  // namespace korvel::scope
