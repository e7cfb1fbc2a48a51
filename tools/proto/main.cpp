// korvel-proto: checks protocol texts by hand. Each command reads one text from standard input.

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "protocol/json/value.h"
#include "protocol/messages.h"
#include "protocol/type_index.h"

namespace {

// Reads to the end of input and keeps every byte, a final newline included. The sync setting has
// to come before the first use of `std::cin`; output here goes through C stdio, so it does not
// depend on that setting.
std::string read_stdin() {
  std::ios::sync_with_stdio(false);
  return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

// Hands `status` back so that a command can print and return in one statement. The length is
// passed explicitly, so a zero byte in the text does not cut it short.
int print_line(const std::string& text, int status) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  return status;
}

// An error is printed on standard output like a result; only the status, 1 instead of 0, tells
// them apart.
int json_check(const std::string& input) {
  auto value = korvel::json::parse_value(input);
  if (!value) return print_line("error: " + value.error().to_string(), 1);
  return print_line(korvel::json::to_compact(*value), 0);
}

int read_server(const std::string& input) {
  auto message = korvel::read_server_message(input);
  if (!message) return print_line("error: " + message.error().to_string(), 1);
  return print_line(korvel::write_server_message_json(*message), 0);
}

// Uses the same reader as `read_server`, so both refuse the same inputs and differ only in what
// they print.
int diag_server(const std::string& input) {
  auto message = korvel::read_server_message(input);
  if (!message) return print_line("error: " + message.error().to_string(), 1);
  return print_line(korvel::diagnostic_text(*message), 0);
}

int write_client(const std::string& input) {
  auto message = korvel::read_client_message(input);
  if (!message) return print_line("error: " + message.error().to_string(), 1);
  return print_line(korvel::write_client_message_json(*message), 0);
}

// `run` gets the whole of standard input, and what it returns becomes the program's exit status.
struct Command {
  std::string_view name;
  std::string_view help;
  int (*run)(const std::string& input);
};

// Both the lookup in `main` and the help text walk this table, so a new command needs only a row.
// `read` is absent because it takes a type name as a further argument.
constexpr Command kCommands[] = {
    {"json-check", "parse JSON (keys sorted, later duplicate wins) and print it compactly",
     json_check},
    {"read-server", "read a node message and write it again", read_server},
    {"diag-server", "read a node message and print its diagnostic text", diag_server},
    {"write-client", "read a request and write it as the client sends it", write_client},
};

// Reads one value of a declared type, named by its name or a second name, and writes it again.
int read_type(const korvel::proto::TypeEntry& type, const std::string& input) {
  auto written = type.read_and_write(input);
  if (!written) return print_line("error: " + written.error().message, 1);
  return print_line(*written, 0);
}

// Status 2 marks a wrong call, as distinct from 1 for refused input.
int usage() {
  std::fputs("usage: korvel-proto <command> < input\n\ncommands:\n", stderr);
  for (const auto& c : kCommands) {
    // A string_view need not end in a zero byte, hence the explicit lengths. Names are padded to
    // 12 characters, which "write-client" fills exactly; a longer one would push its help out of
    // line.
    std::fprintf(stderr, "  %-12.*s %.*s\n", static_cast<int>(c.name.size()), c.name.data(),
                 static_cast<int>(c.help.size()), c.help.data());
  }
  std::fputs("  read TYPE    read a value of a declared type and write it again\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "read") {
    // The name is looked up before any input is read, so an unknown type fails at once instead of
    // waiting for standard input.
    const auto* type = korvel::proto::find_declared_type(argv[2]);
    if (type == nullptr) {
      std::fprintf(stderr, "korvel-proto: no declared type is named %s\n", argv[2]);
      return 2;
    }
    return read_type(*type, read_stdin());
  }
  if (argc != 2) return usage();
  const std::string_view name = argv[1];
  for (const auto& c : kCommands) {
    if (c.name == name) return c.run(read_stdin());
  }
  return usage();
}
