/*
 * Turns the text of a case file into a list of golden cases, line by line. read_case_file loads
 * the bytes and read_case_text runs a CaseReader made for that one text. Between lines the reader
 * keeps the current road, type and marks, the case being built and the string that a continuation
 * line extends. An "in" line opens a case and one outcome line completes it, but the case is
 * stored, with its marks expanded, only at the next "in" or at the end, so continuation lines can
 * still add to it. The first line it cannot take ends the read with an error.
 */
#include "tests/protocol/case_file.h"
#include "core/result/result_try.h"

#include <fstream>
#include <optional>
#include <sstream>

namespace korvel::testing {

std::string expand_marks(std::string text, Marks marks) {
  for (const auto& [mark, value] : marks) {
    // Each mark is replaced throughout before the next one starts, so a value may contain later
    // marks. The search resumes behind the inserted value: "$A" replaced by "x$A" is not expanded
    // again, which would never end.
    for (auto at = text.find(mark); at != std::string::npos;
         at = text.find(mark, at + value.size())) {
      text.replace(at, mark.size(), value);
    }
  }
  return text;
}

namespace {

using MarkList = std::vector<std::pair<std::string, std::string>>;

std::optional<CaseOutcome> outcome_named(std::string_view key) {
  if (key == "out") return CaseOutcome::Out;
  if (key == "error") return CaseOutcome::Error;
  if (key == "debug") return CaseOutcome::Debug;
  if (key == "debug lines") return CaseOutcome::DebugLines;
  if (key == "value") return CaseOutcome::Value;
  return std::nullopt;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<std::string> unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    // Steps onto the character after the backslash.
    if (++i == text.size()) return Error{"a backslash ends the text"};
    switch (text[i]) {
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case '\\':
        out += '\\';
        break;
      case 'x': {
        // A digit beyond the end counts as -1, like a character that is not hexadecimal. "\x4a"
        // gives 4 and 10, so the byte 74, "J".
        const int high = i + 1 < text.size() ? hex_digit(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hex_digit(text[i + 2]) : -1;
        if (high < 0 || low < 0) return Error{"\\x takes two hexadecimal digits"};
        out += static_cast<char>(high * 16 + low);
        // `i` stands on the "x"; this moves it to the second digit, and the loop steps past that.
        i += 2;
        break;
      }
      default:
        return Error{std::string("unknown escape \\") + text[i]};
    }
  }
  return out;
}

// What a "read" line names.
Result<std::pair<CaseRoad, std::string>> road_named(std::string_view what) {
  if (what == "message") return std::pair{CaseRoad::Message, std::string()};
  if (what == "client message") return std::pair{CaseRoad::ClientMessage, std::string()};
  // At most one suffix is taken off. "SshAuthMethod as document" gives TypeDocument and
  // "SshAuthMethod"; a second suffix would leave a space in the name and be refused below.
  const std::pair<std::string_view, CaseRoad> suffixes[] = {
      {" from value once", CaseRoad::TypeFromValueOnce},
      {" from value", CaseRoad::TypeFromValue},
      {" as document", CaseRoad::TypeDocument},
  };
  CaseRoad road = CaseRoad::Type;
  for (const auto& [suffix, named] : suffixes) {
    if (what.ends_with(suffix)) {
      what.remove_suffix(suffix.size());
      road = named;
      break;
    }
  }
  if (what.empty() || what.find(' ') != std::string_view::npos) {
    return Error{"read names a message, a client message or one declared type"};
  }
  return std::pair{road, std::string(what)};
}

// A case whose input has been read. `marks` is a copy taken at the "in" line, so mark lines that
// follow do not change this case.
struct Pending {
  GoldenCase c;
  MarkList marks;
  bool has_outcome = false;
};

// Good for one read, which moves the collected cases out.
class CaseReader {
 public:
  explicit CaseReader(std::string_view name) : name_(name) {}

  Result<std::vector<GoldenCase>> read(std::string_view text) {
    int number = 0;
    while (!text.empty()) {
      const auto end = text.find('\n');
      const std::string_view line = text.substr(0, end);
      text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
      ++number;
      if (auto taken = take(line, number); !taken) {
        return Error{name_ + ":" + std::to_string(number) + ": " + taken.error().message};
      }
    }
    // Reported at the line of the case's input, since the end of the text says little about where
    // the outcome is absent.
    if (pending_ && !pending_->has_outcome) {
      return Error{name_ + ":" + std::to_string(pending_->c.line) + ": a case without an outcome"};
    }
    finish();
    return std::move(cases_);
  }

 private:
  Result<bool> take(std::string_view line, int number) {
    // Tested before all else because any other line ends the continuation. "in: a" followed by "|
    // b" gives "a\nb", and a bare "|" adds an empty line. Continued text is taken as it stands,
    // even under an "(escaped)" key.
    if (line.starts_with("|")) {
      if (continued_ == nullptr) return Error{"nothing to continue"};
      if (line.size() > 1 && !line.starts_with("| "))
        return Error{"a continuation starts with \"| \""};
      *continued_ += '\n';
      *continued_ += line.substr(line.size() > 1 ? 2 : 1);
      return true;
    }
    continued_ = nullptr;
    const bool mark = line.starts_with("mark ");
    const bool in_mark_block = marking_;
    marking_ = mark;
    if (line.empty() || line.starts_with("#")) return true;
    if (mark) {
      // Adjacent mark lines form one set, and a new block replaces the old one. A blank line or a
      // comment also splits a block: marks before it are dropped when the next mark line comes.
      if (!in_mark_block) marks_.clear();
      const std::string_view rest = line.substr(5);
      const auto space = rest.find(' ');
      // An empty name must be refused: expand_marks would find it at every position and never
      // finish.
      if (space == std::string_view::npos || space == 0)
        return Error{"mark takes a name and a text"};
      marks_.emplace_back(std::string(rest.substr(0, space)), std::string(rest.substr(space + 1)));
      return true;
    }
    if (line == "no marks") {
      marks_.clear();
      return true;
    }
    if (line.starts_with("read ")) {
      KORVEL_ASSIGN_OR_RETURN(auto road, road_named(line.substr(5)));
      std::tie(road_, type_) = road;
      return true;
    }
    // The first colon splits the line, so the value may hold more of them.
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return Error{"a line this file cannot take"};
    std::string_view key = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    if (!value.empty()) {
      if (!value.starts_with(' ')) return Error{"a key is followed by \": \""};
      value.remove_prefix(1);
    }
    std::string text(value);
    if (key.ends_with(" (escaped)")) {
      key.remove_suffix(10);
      KORVEL_ASSIGN_OR_RETURN(auto plain, unescape(value));
      text = std::move(plain);
    }
    if (key == "in") {
      if (pending_ && !pending_->has_outcome) return Error{"the case before has no outcome"};
      finish();
      GoldenCase c;
      c.file = name_;
      c.line = number;
      c.road = road_;
      c.type = type_;
      c.input = std::move(text);
      // Stored first, then pointed at: `continued_` needs the address of the string inside
      // `pending_`.
      pending_ = Pending{std::move(c), marks_};
      continued_ = &pending_->c.input;
      return true;
    }
    const auto outcome = outcome_named(key);
    if (!outcome) return Error{"unknown key `" + std::string(key) + "`"};
    if (!pending_ || pending_->has_outcome) return Error{"an outcome without its input"};
    pending_->has_outcome = true;
    pending_->c.outcome = *outcome;
    // The prefix matches the one the roads put before their error texts.
    pending_->c.expected = *outcome == CaseOutcome::Error ? "error: " + text : std::move(text);
    continued_ = &pending_->c.expected;
    return true;
  }

  // Stores the pending case, if there is one. Marks are expanded here, after unescaping and
  // continuation, so they work in continued lines and their values are not unescaped.
  void finish() {
    if (!pending_) return;
    // These views point into `pending_`, so it may be reset only after both texts are expanded.
    std::vector<std::pair<std::string_view, std::string_view>> marks(pending_->marks.begin(),
                                                                     pending_->marks.end());
    GoldenCase c = std::move(pending_->c);
    c.input = expand_marks(std::move(c.input), marks);
    c.expected = expand_marks(std::move(c.expected), marks);
    cases_.push_back(std::move(c));
    pending_.reset();
  }

  std::string name_;
  CaseRoad road_ = CaseRoad::Message;
  std::string type_;
  MarkList marks_;
  bool marking_ = false;
  std::optional<Pending> pending_;
  // Points into `pending_`, or is null when there is nothing to continue; take clears it before
  // finish can destroy the string.
  std::string* continued_ = nullptr;
  std::vector<GoldenCase> cases_;
};

}  // namespace

Result<std::vector<GoldenCase>> read_case_text(std::string_view name, std::string_view text) {
  return CaseReader(name).read(text);
}

Result<std::vector<GoldenCase>> read_case_file(const std::filesystem::path& path) {
  // Binary mode keeps line ends and other bytes as they are on disk.
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error{"cannot open " + path.string()};
  std::stringstream text;
  text << in.rdbuf();
  return read_case_text(path.string(), text.str());
}

}  // namespace korvel::testing
