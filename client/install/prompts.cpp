/*
 * Asks the user questions on the console and reads one line for each. The public functions go
 * through read_answer, which settles the echo, writes the prompt, reads, and strips the line; they
 * differ in whether the answer is secret and whether its blanks are kept. Failed writes and reads
 * come back as errors, while end of input counts as an empty answer.
 */
#include "client/install/prompts.h"

#include <istream>
#include <ostream>

#include "client/scope/terminal_mode.h"
#include "core/files/input_reads.h"
#include "core/result/result_try.h"

namespace korvel::install {

namespace {

// Text of blanks alone becomes "". The casts matter, as std::isspace is undefined for a negative
// char.
std::string trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return std::string(text);
}

// The line without its line end, or trimmed.
// With `held`, the echo is the caller's, kept off across several questions.
Result<std::string> read_answer(ConsoleIo& io, std::string_view prompt, bool secret,
                                bool trim = true, const scope::EchoOff* held = nullptr) {
  // Echo goes off before the prompt shows, so a secret typed at once is never echoed.
  const scope::EchoOff own(held == nullptr && secret && io.in_is_terminal);
  // Tells whether the echo is really off, not merely asked for: only then did the user's Enter
  // leave no line break on the screen, and one is written below.
  const bool echo_off = held != nullptr ? held->active() : own.active();
  io.out << prompt << std::flush;
  // No answer is read to a question that could not be shown.
  if (!io.out) return Error{"writing the prompt failed"};
  auto read = files::read_input_line(io.in);
  if (!read) return with_context("reading the answer failed", read.error());
  // End of input has no line and becomes "", so prompt_with_default and prompt_yes_no then give
  // their fallback.
  std::string line = read->value_or("");
  if (echo_off) io.out << "\n" << std::flush;
  // "a b \r\n" keeps its last blank and becomes "a b ".
  if (!trim) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
  }
  return trimmed(line);
}

}  // namespace

Result<std::string> prompt_line(ConsoleIo& io, std::string_view prompt) {
  return read_answer(io, prompt, false);
}

Result<std::string> prompt_secret(ConsoleIo& io, std::string_view prompt) {
  return read_answer(io, prompt, true);
}

Result<std::string> prompt_secret_untrimmed(ConsoleIo& io, std::string_view prompt) {
  return read_answer(io, prompt, true, false);
}

Result<std::string> prompt_secret_untrimmed(ConsoleIo& io, std::string_view prompt,
                                            const scope::EchoOff& held) {
  return read_answer(io, prompt, true, false, &held);
}

Result<std::string> prompt_with_default(ConsoleIo& io, std::string_view prompt,
                                        std::string_view fallback) {
  KORVEL_ASSIGN_OR_RETURN(std::string answer, prompt_line(io, prompt));
  // The answer is already trimmed, so one of blanks alone takes the fallback too.
  if (answer.empty()) return std::string(fallback);
  return answer;
}

Result<bool> prompt_yes_no(ConsoleIo& io, const ApprovalText& prompt, bool fallback) {
  KORVEL_ASSIGN_OR_RETURN(const std::string answer, prompt_line(io, prompt.text()));
  std::string lower;
  // Lower-cased first, so "YES" and "Yes" both approve.
  for (char c : answer) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "y" || lower == "yes") return true;
  if (lower == "n" || lower == "no") return false;
  return fallback;
}

}  // namespace korvel::install
