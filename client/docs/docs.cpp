/*
 * Parses the built-in Markdown pages and produces the texts for listing them, reading one and
 * printing the guide. Each page is split into front matter and body, and the body into sections at
 * its second- and third-level headings. Bodies, ids and sections are views into the text passed
 * in, not copies, so that text must outlive them; for the built-in pages it is the compiled table.
 */
#include "client/docs/docs.h"

#include <fmt/format.h>

#include "client/docs/doc_pages.h"
#include "core/text_case.h"
#include "core/text_trim.h"

namespace korvel::docs {

namespace {

// The line starting at `pos`, its line break included.
std::string_view line_at(std::string_view text, std::size_t pos) {
  // The last line may lack a break; it then runs to the end. For a `pos` inside the text the
  // result is never empty, so loops that advance by its size come to an end.
  const std::size_t end = text.find('\n', pos);
  return text.substr(pos, end == std::string_view::npos ? text.size() - pos : end + 1 - pos);
}

// A line without its line break and a carriage return before it.
std::string_view without_break(std::string_view line) {
  // The line feed must go first, since the carriage return is last only after that.
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

std::string_view trim_end(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' ||
                           text.back() == '\r' || text.back() == '\f' || text.back() == '\v')) {
    text.remove_suffix(1);
  }
  return text;
}

bool is_blank(std::string_view text) {
  return trim_white_space(text).empty();
}

}  // namespace

// The first line that starts with the key and a colon wins; with none, the result is empty.
// Surrounding white space and double quotes are removed from the value.
std::string front_matter_value(std::string_view front_matter, std::string_view key) {
  for (std::size_t pos = 0; pos < front_matter.size();) {
    const std::string_view raw = line_at(front_matter, pos);
    pos += raw.size();
    const std::string_view line = without_break(raw);
    // The size test comes first so that line[key.size()] is in range. The colon keeps "title" from
    // matching a line such as "titles: x".
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ':') {
      std::string value = trim_white_space(line.substr(key.size() + 1));
      std::string_view v = value;
      while (v.starts_with('"')) v.remove_prefix(1);
      while (v.ends_with('"')) v.remove_suffix(1);
      // Copied, because `v` points into the local `value`.
      return std::string(v);
    }
  }
  return {};
}

// The title is the body's first "# " line, else the front matter's title, else the id, so a page
// with an id has one.
DocPage parse_doc_page(std::string_view id, std::string_view text) {
  std::string_view front;
  std::string_view body = text;
  std::size_t open = 0;
  if (text.starts_with("---\r\n")) {
    open = 5;
  } else if (text.starts_with("---\n")) {
    open = 4;
  }
  // `open` is the offset just past the opening marker, and 0 means there is none. If no closing
  // marker follows, nothing is cut and the whole text stays the body.
  if (open != 0) {
    for (std::size_t pos = open; pos < text.size();) {
      const std::string_view line = line_at(text, pos);
      if (trim_end(line) == "---") {
        // Neither marker line is part of `front` or `body`. For "---\ntitle: A\n---\n# B\n" the
        // closing marker is at 13, so `front` is the 9 bytes from 4 and `body` starts at 17; the
        // title is then "B", not "A".
        front = text.substr(open, pos - open);
        body = text.substr(pos + line.size());
        break;
      }
      pos += line.size();
    }
  }
  DocPage page{
      .title = {}, .description = front_matter_value(front, "description"), .id = id, .body = body};
  for (std::size_t pos = 0; pos < body.size();) {
    const std::string_view raw = line_at(body, pos);
    pos += raw.size();
    const std::string_view line = without_break(raw);
    if (line.size() >= 2 && line.starts_with("# ")) {
      page.title = trim_white_space(line.substr(2));
      break;
    }
  }
  if (page.title.empty()) page.title = front_matter_value(front, "title");
  if (page.title.empty()) page.title = std::string(id);
  return page;
}

std::vector<DocPage> load_doc_pages() {
  std::vector<DocPage> pages;
  for (const DocEntry& entry : doc_page_table())
    pages.push_back(parse_doc_page(entry.id, entry.text));
  return pages;
}

// One pass records a section at each heading and one at the end. Text before the first heading
// becomes a section with an empty heading.
std::vector<DocSection> split_doc_sections(std::string_view body) {
  std::vector<DocSection> recorded;
  std::string_view heading;
  std::size_t start = 0;
  bool fenced = false;
  for (std::size_t pos = 0; pos < body.size();) {
    const std::string_view raw = line_at(body, pos);
    const std::string_view line = trim_end(raw);
    if (line.starts_with("```")) {
      // Inside a code fence a line starting with "## " is code, not a heading.
      fenced = !fenced;
    } else if (!fenced && (line.starts_with("### ") || line.starts_with("## "))) {
      // Closes the section before this heading. The new one starts at the heading line itself, so
      // a section's text includes its heading.
      recorded.push_back({heading, body.substr(start, pos - start)});
      // The marker's length with its space: "### Ports" loses 4 characters, "## Ports" 3.
      const std::size_t marker = line.starts_with("### ") ? 4 : 3;
      heading = line.substr(marker);
      while (!heading.empty() && (heading.front() == ' ' || heading.front() == '\t')) {
        heading.remove_prefix(1);
      }
      start = pos;
    }
    pos += raw.size();
  }
  recorded.push_back({heading, body.substr(start)});
  std::vector<DocSection> sections;
  for (const DocSection& section : recorded) {
    // Drops the empty piece that arises when the body opens with a heading.
    if (!is_blank(section.text)) sections.push_back(section);
  }
  return sections;
}

std::vector<std::string_view> section_headings(const std::vector<DocSection>& sections) {
  std::vector<std::string_view> out;
  for (const DocSection& section : sections) {
    if (!section.heading.empty()) out.push_back(section.heading);
  }
  return out;
}

std::string doc_list_text() {
  std::string out;
  for (const DocPage& page : load_doc_pages()) {
    // Ids are padded to 34 columns, not cut; a longer one pushes its description to the right.
    out += fmt::format("{:<34} {}\n", page.id, page.description);
  }
  return out;
}

// The page name is forgiving about form: "/setup.md" finds "setup". An unknown page or section is
// an error that tells the user where the valid names are.
Result<std::string> read_doc_page(std::string_view page_argument,
                                  std::optional<std::string_view> section_argument) {
  std::string name = trim_white_space(page_argument);
  while (name.ends_with(".md")) name.resize(name.size() - 3);
  std::string_view wanted_page = name;
  while (wanted_page.starts_with('/')) wanted_page.remove_prefix(1);
  const DocEntry* entry = nullptr;
  for (const DocEntry& candidate : doc_page_table()) {
    if (candidate.id == wanted_page) entry = &candidate;
  }
  if (entry == nullptr) {
    return Error{fmt::format(
        "no documentation page '{}'. Run `korvel docs list` for the page names", wanted_page)};
  }
  const DocPage page = parse_doc_page(entry->id, entry->text);
  std::string out = fmt::format("Source: {}/{}\n\n", kDocsBaseUrl, page.id);
  // A blank section argument counts as none and gives the whole page.
  if (!section_argument || is_blank(*section_argument)) return out + std::string(page.body);
  // Must stay alive as long as `rest`, which is a view of it. Leading "#" marks are dropped, so
  // "## Setup" pasted from a page looks for "setup".
  std::string trimmed = trim_white_space(*section_argument);
  std::string_view rest = trimmed;
  while (rest.starts_with('#')) rest.remove_prefix(1);
  const std::string wanted = unicode_lower(trim_white_space(rest));
  const auto sections = split_doc_sections(page.body);
  const DocSection* found = nullptr;
  // Whole headings are compared before parts of them, so "Setup" finds that section even if "Setup
  // tips" comes earlier. In both passes the first match in page order is taken.
  for (const DocSection& section : sections) {
    if (unicode_lower(section.heading) == wanted) {
      found = &section;
      break;
    }
  }
  if (found == nullptr) {
    for (const DocSection& section : sections) {
      if (unicode_lower(section.heading).find(wanted) != std::string::npos) {
        found = &section;
        break;
      }
    }
  }
  if (found == nullptr) {
    std::string headings;
    for (std::string_view heading : section_headings(sections)) {
      if (!headings.empty()) headings += "; ";
      headings += heading;
    }
    return Error{
        fmt::format("page '{}' has no section '{}'. Sections: {}", page.id, wanted, headings)};
  }
  return out + std::string(found->text);
}

std::string guide_text(GuideChoice choice) {
  const auto texts = guide_texts();
  // The value of any other choice is used as an index into the guide texts, so the enumerators
  // must keep the order of that table.
  if (choice != GuideChoice::all) return std::string(texts[static_cast<std::size_t>(choice)]);
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i != 0) out += "\n---\n\n";
    out += texts[i];
  }
  return out;
}

}  // namespace korvel::docs
