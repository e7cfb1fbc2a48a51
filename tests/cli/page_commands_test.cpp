// Every command line the pages show a user, parsed as written: the guides and documentation
// pages compiled into the program, the README and the developers' pages of the tree. A line
// with a word the parser does not know (an option or a command that is not there, a value its
// kind refuses) fails here; a line that only names a command or an option in prose (`korvel
// task new`, `korvel update --from`) passes when what it leaves out is all the parser misses.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/cli/cli.h"
#include "client/docs/doc_pages.h"

namespace korvel::cli {
namespace {

struct PageLine {
  std::string page;
  std::string line;  // as the page shows it
};

bool starts_command(std::string_view text) {
  return text.starts_with("korvel ") || text == "korvel";
}

// The `korvel` commands of a code line: its prompt taken off, and each command of it (the parts
// between pipes and list operators) with the variables set before it taken off and what follows
// a redirection or a comment left out.
std::vector<std::string> commands_of(std::string_view line) {
  std::vector<std::string> parts{""};
  char quote = 0;
  std::string_view text = line;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  if (text.starts_with("$ ")) text.remove_prefix(2);
  bool redirected = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    std::string& out = parts.back();
    if (quote) {
      if (c == quote) quote = 0;
      if (!redirected) out += c;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      if (!redirected) out += c;
      continue;
    }
    if (c == '#' && (out.empty() || out.back() == ' ')) break;
    // "\|" is a Markdown table's escaped bar: the shell's pipe all the same. A bar between
    // words is the shell's pipe; one inside a word lists alternatives.
    const bool escaped_bar = c == '\\' && i + 1 < text.size() && text[i + 1] == '|';
    const bool pipe = c == '|' && (out.empty() || out.back() == ' ' || i + 1 == text.size() ||
                                   text[i + 1] == ' ' || text[i + 1] == '|');
    if (escaped_bar || pipe || c == ';' || c == '&') {
      while (i + 1 < text.size() && (text[i + 1] == '|' || text[i + 1] == '&')) ++i;
      parts.emplace_back();
      redirected = false;
      continue;
    }
    if (c == '>' || c == '<') {
      // "2>" redirects a descriptor: its number is no word of the command.
      if (!redirected && out.size() >= 2 && std::isdigit(static_cast<unsigned char>(out.back())) &&
          out[out.size() - 2] == ' ') {
        out.pop_back();
      }
      redirected = true;
    }
    if (!redirected) out += c;
  }
  std::vector<std::string> commands;
  for (std::string_view part : parts) {
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    // VAR=value words before the program.
    while (true) {
      const auto blank = part.find(' ');
      const auto equals = part.find('=');
      if (blank == std::string_view::npos || equals == std::string_view::npos || equals > blank) {
        break;
      }
      bool variable = equals > 0;
      for (char c : part.substr(0, equals)) {
        variable = variable && (std::isupper(static_cast<unsigned char>(c)) || c == '_');
      }
      if (!variable) break;
      part.remove_prefix(blank + 1);
    }
    if (part.starts_with("build/bin/")) part.remove_prefix(std::string_view("build/bin/").size());
    if (starts_command(part)) commands.emplace_back(part);
  }
  return commands;
}

// Every line of the pages that runs `korvel`: inline code spans, and the lines of code blocks
// (joined where a line ends in a backslash).
std::vector<std::string> commands_in(std::string_view page) {
  std::vector<std::string> found;
  std::istringstream lines{std::string(page)};
  std::string line;
  bool in_block = false;
  std::string held;
  while (std::getline(lines, line)) {
    std::string_view trimmed = line;
    while (!trimmed.empty() && trimmed.front() == ' ') trimmed.remove_prefix(1);
    if (trimmed.starts_with("```")) {
      in_block = !in_block;
      held.clear();
      continue;
    }
    if (in_block) {
      if (!line.empty() && line.back() == '\\') {
        held += line.substr(0, line.size() - 1);
        continue;
      }
      held += line;
      for (auto& command : commands_of(held)) found.push_back(std::move(command));
      held.clear();
      continue;
    }
    for (std::size_t at = line.find('`'); at != std::string::npos;) {
      const std::size_t end = line.find('`', at + 1);
      if (end == std::string::npos) break;
      for (auto& command : commands_of(std::string_view(line).substr(at + 1, end - at - 1))) {
        found.push_back(std::move(command));
      }
      at = line.find('`', end + 1);
    }
  }
  return found;
}

// The words of a command, split as the shell splits them.
std::vector<std::string> shell_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  char quote = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == quote) {
        quote = 0;
      } else if (quote == '"' && c == '\\' && i + 1 < text.size()) {
        word += text[++i];
      } else {
        word += c;
      }
      continue;
    }
    if (c == ' ' || c == '\t') {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '\\' && i + 1 < text.size()) {
      word += text[++i];
    } else {
      word += c;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

// What a page's placeholder stands for, by its name: a value of the kind such an argument takes.
std::optional<std::string> value_for(std::string_view word) {
  std::string name(word);
  if (name.size() > 2 && name.front() == '<' && name.back() == '>') {
    name = name.substr(1, name.size() - 2);
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  bool placeholder = !name.empty() && std::isupper(static_cast<unsigned char>(name.front()));
  for (char c : name) {
    placeholder = placeholder &&
                  (std::isupper(static_cast<unsigned char>(c)) ||
                   std::isdigit(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == ':');
  }
  if (!placeholder) return std::nullopt;
  static const std::map<std::string, std::string, std::less<>> kValues = {
      {"H", "127.0.0.1"},
      {"HOST", "127.0.0.1"},
      {"P", "9178"},
      {"PORT", "9178"},
      {"HOST:PORT", "127.0.0.1:9178"},
      {"X.Y.Z", "1.2.3"},
      {"URL", "https://releases.example/manifest.json"},
  };
  if (auto known = kValues.find(name); known != kValues.end()) return known->second;
  // An id, or what a command names by its id.
  if (name == "ID" || name.ends_with("_ID") || name == "TEAM" || name == "SESSION" ||
      name == "TASK" || name == "NODE") {
    return "0f8fad5b-d9cb-469f-a165-70867728950e";
  }
  if (name == "COMMAND") return "ls";
  return "x";
}

// The forms a page's line stands for: each "[...]" left out and put in, each word "a|b|c" as
// each of its alternatives, each placeholder given a value, "..." left out.
std::vector<std::vector<std::string>> forms_of(const std::vector<std::string>& words) {
  std::vector<std::vector<std::string>> forms{{}};
  std::vector<std::string> optional_group;
  bool in_group = false;
  const auto add = [](std::vector<std::vector<std::string>>& to,
                      const std::vector<std::string>& w) {
    for (auto& form : to) form.insert(form.end(), w.begin(), w.end());
  };
  const auto expand_word = [](const std::string& word) {
    std::vector<std::string> out;
    if (word == "...") return out;
    if (auto value = value_for(word)) return std::vector<std::string>{*value};
    if (word.find('|') != std::string::npos && word.front() != '{' && word.front() != '\'') {
      std::string part;
      for (char c : word + "|") {
        if (c == '|') {
          out.push_back(part);
          part.clear();
        } else {
          part += c;
        }
      }
      return out;
    }
    return std::vector<std::string>{word};
  };
  for (const std::string& raw : words) {
    std::string word = raw;
    const bool opens = word.starts_with("[");
    if (opens) {
      in_group = true;
      word.erase(0, 1);
    }
    const bool closes = in_group && word.ends_with("]");
    if (closes) word.pop_back();
    if (in_group) {
      for (const std::string& one : expand_word(word)) optional_group.push_back(one);
      if (closes) {
        auto with = forms;
        add(with, optional_group);
        forms.insert(forms.end(), with.begin(), with.end());
        optional_group.clear();
        in_group = false;
      }
      continue;
    }
    const auto choices = expand_word(word);
    if (choices.empty()) continue;
    std::vector<std::vector<std::string>> next;
    for (const auto& form : forms) {
      for (const std::string& choice : choices) {
        next.push_back(form);
        next.back().push_back(choice);
      }
    }
    forms = std::move(next);
  }
  return forms;
}

// Whether all a refusal says is that something was left out: a required argument, an option's
// value, a subcommand. Every other refusal names a word the parser does not take.
bool only_something_left_out(const Exit& exit) {
  const std::string_view text = exit.text;
  return text.starts_with("error: the following required arguments were not provided") ||
         (text.starts_with("error: a value is required for") &&
          text.find("but none was supplied") != std::string_view::npos) ||
         (text.find("\nUsage: korvel") != std::string_view::npos && !text.starts_with("error:"));
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::pair<std::string, std::string>> pages() {
  std::vector<std::pair<std::string, std::string>> all;
  const auto guides = docs::guide_texts();
  for (std::size_t i = 0; i < guides.size(); ++i) {
    all.emplace_back("guide text " + std::to_string(i), std::string(guides[i]));
  }
  for (const auto& page : docs::doc_page_table()) {
    all.emplace_back("page " + std::string(page.id), std::string(page.text));
  }
  const std::filesystem::path tree = KORVEL_SOURCE_TREE;
  all.emplace_back("README.md", read_file(tree / "README.md"));
  for (const auto& entry : std::filesystem::directory_iterator(tree / "docs")) {
    if (entry.path().extension() == ".md") {
      all.emplace_back("docs/" + entry.path().filename().string(), read_file(entry.path()));
    }
  }
  return all;
}

TEST(PageCommands, EveryCommandLineOfThePagesParsesAsWritten) {
  std::size_t lines = 0;
  for (const auto& [page, text] : pages()) {
    for (const std::string& line : commands_in(text)) {
      ++lines;
      for (const auto& form : forms_of(shell_words(line))) {
        std::vector<std::string> argv = form;
        argv.front() = "korvel";
        auto parsed = parse_cli(argv, [](const std::string&) { return std::nullopt; });
        if (parsed) continue;
        const Exit& exit = parsed.error();
        // --help and --version end the parse with status 0.
        if (exit.status == 0) continue;
        EXPECT_TRUE(only_something_left_out(exit)) << page << ": `" << line << "` is refused:\n"
                                                   << exit.text;
      }
    }
  }
  // The extraction itself works: the pages show many commands.
  EXPECT_GT(lines, 0u);
}

TEST(PageCommands, TheLinesOfAPageAreFoundAndSplitAsTheShellSplitsThem) {
  const std::string page =
      "Run `korvel task new --name x --schedule \"cron:0 0 3 * * *\" --cmd \"a b\"` now,\n"
      "or `korvel tool ls \\| head -1` and `korvel file ls|read PROJECT_ID [--json]`.\n"
      "```sh\n"
      "$ KORVEL_TOKEN=t korvel profile add home \\\n"
      "    --host 127.0.0.1 # a comment\n"
      "korvel-testnode --port 1 &\n"
      "korvel team merge TEAM --apply && korvel team delete TEAM  # 6.\n"
      "korvel ls > out.txt; korvel kill ID 2>/dev/null\n"
      "```\n";
  const auto found = commands_in(page);
  ASSERT_EQ(found.size(), 8u);
  EXPECT_EQ(shell_words(found[0]),
            (std::vector<std::string>{"korvel", "task", "new", "--name", "x", "--schedule",
                                      "cron:0 0 3 * * *", "--cmd", "a b"}));
  EXPECT_EQ(found[1], "korvel tool ls");
  EXPECT_EQ(forms_of(shell_words(found[2])).size(), 4u);
  EXPECT_EQ(shell_words(found[3]),
            (std::vector<std::string>{"korvel", "profile", "add", "home", "--host", "127.0.0.1"}));
  EXPECT_EQ(found[4], "korvel team merge TEAM --apply");
  EXPECT_EQ(found[5], "korvel team delete TEAM");
  EXPECT_EQ(found[6], "korvel ls");
  EXPECT_EQ(found[7], "korvel kill ID");
}

TEST(PageCommands, AWordTheParserDoesNotTakeIsTold) {
  const auto refused = [](std::vector<std::string> argv) {
    auto parsed = parse_cli(argv, [](const std::string&) { return std::nullopt; });
    return !parsed && !only_something_left_out(parsed.error());
  };
  EXPECT_TRUE(
      refused({"korvel", "task", "new", "--name", "x", "--cron", "0 3 * * *", "--cmd", "y"}));
  EXPECT_TRUE(refused({"korvel", "no-such-command"}));
  EXPECT_TRUE(refused({"korvel", "task", "get", "not-a-uuid"}));
  EXPECT_FALSE(refused({"korvel", "task", "new"}));
  EXPECT_FALSE(refused({"korvel", "update", "--from"}));
  EXPECT_FALSE(refused({"korvel", "daemon"}));
}

}  // namespace
}  // namespace korvel::cli
