// Full-text search over the built-in pages: every section scored against the query's words, the
// best listed with an excerpt. No index; each search reads every page once per word.

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "client/docs/doc_pages.h"
#include "client/docs/docs.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"
#include "core/text_case.h"

namespace korvel::docs {

namespace {

// Lower case only, because words are lowered before they are compared with it.
constexpr std::array<std::string_view, 21> kStopWords = {
    "a",  "i",  "an", "to",  "of",  "in",  "on",  "or",  "is",   "do",  "my",
    "it", "be", "by", "the", "for", "and", "how", "can", "with", "what"};

// Owns its title, heading and excerpt because the loaded pages are gone once the search loop ends.
// The id can be a view: it points into the page table compiled into the program.
struct Hit {
  std::string title;
  std::string heading;
  std::string snippet;
  std::string_view id;
  std::uint32_t score = 0;
};

// Counts matches that do not overlap: "aa" occurs twice in "aaaa". `word` must not be empty, or
// the position would never advance; docs_query_words yields no empty words.
std::size_t count_occurrences(std::string_view text, std::string_view word) {
  std::size_t count = 0;
  for (std::size_t at = text.find(word); at != std::string_view::npos;
       at = text.find(word, at + word.size())) {
    ++count;
  }
  return count;
}

// Turns a byte offset into a character count.
std::size_t chars_before(std::string_view text, std::size_t byte) {
  std::size_t pos = 0;
  std::size_t n = 0;
  while (pos < byte && pos < text.size()) {
    next_utf8_or_replacement(text, pos);
    ++n;
  }
  return n;
}

// Up to `count` characters of `text` from character index `start`.
std::string_view char_slice(std::string_view text, std::size_t start, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < start && pos < text.size(); ++n) next_utf8_or_replacement(text, pos);
  const std::size_t from = pos;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) next_utf8_or_replacement(text, pos);
  return text.substr(from, pos - from);
}

// A gap is only remembered, and written as one space when the next visible character comes.
// Leading and trailing white space thus vanishes: "  a \n b " becomes "a b".
std::string collapse_white_space(std::string_view text) {
  std::string out;
  bool gap = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = next_utf8_or_replacement(text, pos);
    if (unicode::is_white_space(c)) {
      gap = true;
      continue;
    }
    if (gap && !out.empty()) out += ' ';
    gap = false;
    out.append(text.substr(start, pos - start));
  }
  return out;
}

// The match is found in `lower` but the excerpt is cut from `text`. Lowering can change how many
// bytes a letter takes, so the position is carried over as a character count, which relies on each
// character lowering to one character.
std::string snippet_of(std::string_view text, std::string_view lower,
                       const std::vector<std::string>& words) {
  std::size_t first = std::string_view::npos;
  // npos is the largest value, so a word that does not occur cannot win the minimum. If no word
  // occurs, as when only the heading matched, the excerpt starts at the section's beginning.
  for (const auto& word : words) first = std::min(first, lower.find(word));
  const std::size_t c = first == std::string_view::npos ? 0 : chars_before(lower, first);
  // A match at character 200 gives an excerpt of characters 120 to 359, before white space is
  // collapsed. One at 80 or earlier starts at 0 and so gets no leading dots.
  const std::size_t start = c >= 80 ? c - 80 : 0;
  const std::string piece = collapse_white_space(char_slice(text, start, 240));
  return c > 80 ? fmt::format("...{}...", piece) : fmt::format("{}...", piece);
}

}  // namespace

bool is_docs_query_word(std::string_view word) {
  if (word.empty()) return false;
  return std::find(kStopWords.begin(), kStopWords.end(), word) == kStopWords.end();
}

// Splits at everything but letters, digits, "_" and "-", so "How to set-up nodes?" gives "set-up"
// and "nodes".
std::vector<std::string> docs_query_words(std::string_view query) {
  std::vector<std::string> words;
  std::string piece;
  const auto flush = [&] {
    std::string lower = unicode_lower(piece);
    piece.clear();
    if (!is_docs_query_word(lower)) return;
    // Compares with the last kept word only: "node node" gives one word, "node token node" gives
    // three.
    if (!words.empty() && words.back() == lower) return;
    words.push_back(std::move(lower));
  };
  std::size_t pos = 0;
  while (pos < query.size()) {
    const std::size_t start = pos;
    const char32_t c = next_utf8_or_replacement(query, pos);
    if (c == '_' || c == '-' || unicode::is_letter_or_digit(c)) {
      piece.append(query.substr(start, pos - start));
    } else {
      flush();
    }
  }
  // The last word has no separator after it to flush it.
  flush();
  return words;
}

std::string search_docs(std::string_view query, std::uint64_t limit) {
  const std::string no_match = fmt::format(
      "No documentation matches '{}'. Try other words, or `korvel docs list`.\n", query);
  const std::vector<std::string> words = docs_query_words(query);
  if (words.empty()) return no_match;
  std::vector<Hit> hits;
  for (const DocPage& page : load_doc_pages()) {
    const std::string title = unicode_lower(page.title);
    const std::string description = unicode_lower(page.description);
    for (const DocSection& section : split_doc_sections(page.body)) {
      const std::string heading = unicode_lower(section.heading);
      const std::string text = unicode_lower(section.text);
      std::uint32_t matched = 0;
      std::uint32_t points = 0;
      for (const auto& word : words) {
        const std::size_t count = count_occurrences(text, word);
        const bool in_heading = heading.find(word) != std::string::npos;
        const bool in_title =
            title.find(word) != std::string::npos || page.id.find(word) != std::string_view::npos;
        const bool in_description = description.find(word) != std::string::npos;
        // The description adds points but does not count as a match: a section that matches
        // nowhere else is left out.
        if (count > 0 || in_heading || in_title) ++matched;
        // Text matches are capped at 5, so a long section cannot win by repetition. A word found 3
        // times in the text and once in the heading earns 3 + 6 = 9; the most one word can earn is
        // 5 + 6 + 3 + 2 = 16.
        points += static_cast<std::uint32_t>(std::min<std::size_t>(count, 5)) +
                  (in_heading ? 6 : 0) + (in_title ? 3 : 0) + (in_description ? 2 : 0);
      }
      if (matched == 0) continue;
      // Each matched word weighs 100. With up to six query words the points reach at most 96, so a
      // section that matches more of the words ranks first.
      hits.push_back(Hit{page.title, std::string(section.heading),
                         snippet_of(section.text, text, words), page.id, matched * 100 + points});
    }
  }
  if (hits.empty()) return no_match;
  // Stable, so sections of one page with equal scores keep their order in the page.
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.id < b.id;
  });
  // A limit of 0 still shows one hit.
  const std::size_t keep = std::min<std::size_t>(hits.size(), std::max<std::uint64_t>(limit, 1));
  std::string out;
  for (std::size_t i = 0; i < keep; ++i) {
    const Hit& hit = hits[i];
    out += fmt::format("[{}] {}{}\n  {}/{}\n  {}\n\n", hit.id, hit.title,
                       hit.heading.empty() ? "" : fmt::format(" > {}", hit.heading), kDocsBaseUrl,
                       hit.id, hit.snippet);
  }
  out += "Read one with `korvel docs read <page> [--section <heading>]`.\n";
  return out;
}

}  // namespace korvel::docs
