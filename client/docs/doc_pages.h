#pragma once

// The user documentation and the guides for assistants, compiled into the program so that they
// match the installed build and read offline (client/docs/pages/, client/docs/guide/).

#include <span>
#include <string_view>

namespace korvel::docs {

struct DocEntry {
  std::string_view id;    // lower-case words joined by "-"
  std::string_view text;  // the page's Markdown, front matter included
};

// Every page, in byte order of the ids.
std::span<const DocEntry> doc_page_table();

// The guide's overview, then the topics setup, sessions, teams, tasks, reports, projects, mcp.
std::span<const std::string_view> guide_texts();

// The web address of the published copy of the pages, without a trailing slash.
inline constexpr std::string_view kDocsBaseUrl = "https://korvel.dev/docs";

}  // namespace korvel::docs
