#pragma once

// Reading the built-in pages: front matter, titles, sections, `korvel docs list|read|search` and
// the guide texts. Pages are parsed afresh for each use; ids, bodies and sections are slices of
// the compiled-in text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result/result.h"

namespace korvel::docs {

struct DocPage {
  std::string title;
  std::string description;
  std::string_view id;
  std::string_view body;
};

struct DocSection {
  std::string_view heading;  // empty for the part before the first heading
  std::string_view text;     // from the heading line to the next heading line
};

DocPage parse_doc_page(std::string_view id, std::string_view text);
std::vector<DocPage> load_doc_pages();
std::string front_matter_value(std::string_view front_matter, std::string_view key);
std::vector<DocSection> split_doc_sections(std::string_view body);
std::vector<std::string_view> section_headings(const std::vector<DocSection>& sections);

// One line per page: the id padded to 34 characters, a blank and the description.
std::string doc_list_text();

// "Source: {url}/{id}" and the page, or only the section the heading names.
Result<std::string> read_doc_page(std::string_view page, std::optional<std::string_view> section);

// The query's words: letters, digits, "_" and "-", lower-cased, stop words and repeats dropped.
std::vector<std::string> docs_query_words(std::string_view query);
bool is_docs_query_word(std::string_view word);

// The best sections for the query, or the no-match text; always ends with a line feed.
std::string search_docs(std::string_view query, std::uint64_t limit);

// The guide: the overview alone, one topic (0 setup ... 6 mcp), or with `all` everything.
enum class GuideChoice { overview, setup, sessions, teams, tasks, reports, projects, mcp, all };
std::string guide_text(GuideChoice choice);

}  // namespace korvel::docs
