/*
 * Turns knowledge entries, vault summaries, note listings and search hits into the text that tools
 * and commands show, and resolves a vault named by a user to its id. Each function works only on
 * its arguments and shares no state, so calls need no order. Lesson fields go through one helper
 * that either passes them on untouched or holds them to one line, and the repository listing is a
 * filter in front of the general lesson list. Vault lookup builds its error texts from the same
 * held-vault names that callers can print themselves.
 */
#include "client/knowledge/knowledge_text.h"

#include <fmt/format.h>

#include "client/tool_framework/tool_args.h"
#include "core/text/terminal_text.h"
#include "core/text_case.h"
#include "protocol/json/uuid.h"

namespace korvel::knowledge {

namespace {

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

// A field as the list shows it. A body is shown whole, however long; a name, a folder or a
// source as one line of a message is.
std::string shown_field(std::string_view text, FieldLines fields, bool whole = false) {
  // Text given as is skips both the one-line treatment and the length limit.
  if (fields == FieldLines::as_given) return std::string(text);
  // The limit for a whole body grows with its size, so the fixed one-line limit does not apply: 10
  // bytes get a limit of 41, and an empty body still gets 1.
  return one_line_text(text, whole ? text.size() * 4 + 1 : kOneLineBytes);
}

}  // namespace

std::string format_lesson_list(const std::vector<proto::KnowledgeEntry>& entries,
                               FieldLines fields) {
  if (entries.empty()) return "No lessons recorded for this repository yet.";
  std::vector<std::string> lines;
  for (const auto& entry : entries) {
    // The body is trimmed even when fields are shown as given, so line breaks at its ends do not
    // split the list.
    lines.push_back(
        fmt::format("- {} ({}): {}", shown_field(entry.name, fields),
                    entry.repo ? shown_field(*entry.repo, fields) : "everywhere",
                    shown_field(tool_framework::trim_white_space(entry.body), fields, true)));
  }
  return join(lines, "\n");
}

// Taking the list by value lets the kept entries be moved out rather than copied; a caller that
// still needs its own list passes a copy.
std::vector<proto::KnowledgeEntry> pending_lessons(std::vector<proto::KnowledgeEntry> entries) {
  std::vector<proto::KnowledgeEntry> out;
  for (auto& entry : entries) {
    if (entry.kind == proto::KnowledgeKind::Lesson &&
        entry.status == proto::KnowledgeStatus::Proposed && !entry.deleted) {
      out.push_back(std::move(entry));
    }
  }
  return out;
}

std::string format_pending_lessons(const std::vector<proto::KnowledgeEntry>& pending) {
  if (pending.empty()) return "No lessons waiting for review.\n";
  std::string out;
  for (const auto& entry : pending) {
    constexpr FieldLines kept = FieldLines::kept_on_their_line;
    out += fmt::format("{}  {}\n    {}\n    repo: {}  from: {}\n", json::to_string(entry.id),
                       shown_field(entry.name, kept),
                       shown_field(tool_framework::trim_white_space(entry.body), kept, true),
                       shown_field(entry.repo.value_or("-"), kept),
                       shown_field(entry.source.value_or("-"), kept));
  }
  return out;
}

// Keeps entries bound to any repository without comparing which one, so the caller must pass
// entries already chosen for the repository in question.
std::string render_repository_lessons(const std::vector<proto::KnowledgeEntry>& entries) {
  std::vector<proto::KnowledgeEntry> bound;
  for (const auto& entry : entries) {
    if (entry.repo) bound.push_back(entry);
  }
  // Answered here because the list's own empty text would say that no lessons exist, while global
  // ones may.
  if (bound.empty()) {
    return "No lessons for this repository beyond the global ones already in your instructions.";
  }
  return format_lesson_list(bound);
}

std::string held_vault_list_text(const std::vector<proto::VaultSummary>& vaults) {
  std::vector<std::string> lines;
  for (const auto& vault : vaults) {
    if (vault.held) lines.push_back(fmt::format("{}: {}", vault.id, vault.name));
  }
  if (lines.empty()) return "This node holds no Notes vault.";
  return join(lines, "\n");
}

std::string held_vault_names_text(const std::vector<proto::VaultSummary>& vaults) {
  std::vector<std::string> names;
  for (const auto& vault : vaults) {
    if (vault.held) names.push_back(vault.name);
  }
  return names.empty() ? "none" : join(names, ", ");
}

// Ids are tried across the whole list before any name. With vaults (id a, name b) and (id b, name
// Work), the text b gives the second, though the first one's name matches too.
Result<std::string> resolve_notes_vault(const std::vector<proto::VaultSummary>& vaults,
                                        std::string_view text) {
  const proto::VaultSummary* found = nullptr;
  for (const auto& vault : vaults) {
    if (vault.id == text) {
      found = &vault;
      break;
    }
  }
  if (found == nullptr) {
    const std::string lower = unicode_lower(text);
    for (const auto& vault : vaults) {
      if (unicode_lower(vault.name) == lower) {
        found = &vault;
        break;
      }
    }
  }
  if (found == nullptr) {
    return Error{fmt::format("unknown vault '{}'. Vaults available here: {}", text,
                             held_vault_names_text(vaults))};
  }
  // Checked after the lookup, so a known vault held elsewhere gets a different error from an
  // unknown one.
  if (!found->held) {
    return Error{fmt::format("vault '{}' is not kept on this node. Vaults available here: {}",
                             found->name, held_vault_names_text(vaults))};
  }
  return found->id;
}

std::vector<std::string> note_entry_lines(const std::vector<proto::FsEntry>& entries) {
  std::vector<std::string> lines;
  for (const auto& entry : entries) {
    if (entry.kind == proto::FsEntryKind::Dir) {
      lines.push_back(fmt::format("[folder] {}", entry.path));
    } else {
      lines.push_back(fmt::format("[note] {} ({} bytes)", entry.path, entry.size));
    }
  }
  return lines;
}

std::vector<std::string> note_search_hit_texts(const std::vector<proto::TextSearchHit>& hits) {
  std::vector<std::string> texts;
  for (const auto& hit : hits) {
    std::vector<std::string> lines = hit.before;
    lines.push_back(hit.line_text);
    lines.insert(lines.end(), hit.after.begin(), hit.after.end());
    texts.push_back(fmt::format("{}:{}:{}\n{}", hit.path, hit.line, hit.column, join(lines, "\n")));
  }
  return texts;
}

}  // namespace korvel::knowledge
