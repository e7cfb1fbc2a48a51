#pragma once

// The texts of the knowledge tools and commands: lessons as agents and users see them, and the
// notes vaults, listings and search hits of a node. Pure; no node access.

#include <string>
#include <string_view>
#include <vector>

#include "core/result/result.h"
#include "protocol/knowledge.h"
#include "protocol/node_files.h"
#include "protocol/notes.h"
#include "protocol/project_files.h"

namespace korvel::knowledge {

// How a list shows each field of an entry: as the node gave it (an agent's tool answer), or on
// its own line, a line break in it shown and not obeyed (a listing a person reads, where a name
// holding a line feed could otherwise pose as an entry of its own).
enum class FieldLines { as_given, kept_on_their_line };

// "- {name} ({repo or everywhere}): {body trimmed}" per entry; the no-lessons text for none.
std::string format_lesson_list(const std::vector<proto::KnowledgeEntry>& entries,
                               FieldLines fields = FieldLines::as_given);

// The proposed lessons that are not deleted, in order.
std::vector<proto::KnowledgeEntry> pending_lessons(std::vector<proto::KnowledgeEntry> entries);

// The review listing of `korvel lessons pending`, each entry a block ending in a line feed, each
// field kept on its line.
std::string format_pending_lessons(const std::vector<proto::KnowledgeEntry>& pending);

// The lessons bound to a repository (the global ones are already in the agent's instructions).
std::string render_repository_lessons(const std::vector<proto::KnowledgeEntry>& entries);

// "{id}: {name}" per vault this node holds, or "This node holds no Notes vault.".
std::string held_vault_list_text(const std::vector<proto::VaultSummary>& vaults);

// The held vaults' names joined by ", ", or "none".
std::string held_vault_names_text(const std::vector<proto::VaultSummary>& vaults);

// The id of the vault the text names: by exact id first, then by name ignoring case.
Result<std::string> resolve_notes_vault(const std::vector<proto::VaultSummary>& vaults,
                                        std::string_view text);

std::vector<std::string> note_entry_lines(const std::vector<proto::FsEntry>& entries);
std::vector<std::string> note_search_hit_texts(const std::vector<proto::TextSearchHit>& hits);

}  // namespace korvel::knowledge
