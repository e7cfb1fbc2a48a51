// korvel-proto: checks protocol texts by hand. Each command reads one text from standard input.

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "devtools/types/type_index.h"
#include "protocol/json/value.h"
#include "protocol/messages.h"

namespace {

// Reads up to the end of input, so a command run at a terminal waits until the input is closed. A
// trailing newline stays in the text.
std::string read_stdin() {
  std::ios::sync_with_stdio(false);
  return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

// Hands the status back so that a command can print and finish in one return. Errors are printed
// to standard output like results, so the exit status is what tells them apart. Writing by size
// keeps a NUL byte inside the text from cutting it short.
int print_line(const std::string& text, int status) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  return status;
}

int json_check(const std::string& input) {
  auto value = korvel::json::parse_value(input);
  if (!value) return print_line("error: " + value.error().to_string(), 1);
  return print_line(korvel::json::to_compact(*value), 0);
}

// What is printed is built from the message that was read, not copied from the input, so comparing
// the two shows what reading and writing change.
int read_server(const std::string& input) {
  auto message = korvel::read_server_message(input);
  if (!message) return print_line("error: " + message.error().to_string(), 1);
  return print_line(korvel::write_server_message_json(*message), 0);
}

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

// The run function gets the whole of standard input and returns the exit status of the process.
struct Command {
  std::string_view name;
  std::string_view help;
  int (*run)(const std::string& input);
};

// Both main and usage walk this table, so a new row is enough to add a command that takes no
// arguments. The commands types, read and diag do not fit this form: main handles them by name and
// usage lists them by hand.
constexpr Command kCommands[] = {
    {"json-check", "parse JSON (keys sorted, later duplicate wins) and print it compactly",
     json_check},
    {"read-server", "read a node message and write it again", read_server},
    {"diag-server", "read a node message and print its diagnostic text", diag_server},
    {"write-client", "read a request and write it as the client sends it", write_client},
};

// Reads one value of a declared type, named by its name or a second name, on a road, and
// writes it again.
enum class Road { Buffered, Value, ThroughValue };

int read_type(const korvel::types::TypeEntry& type, Road road, const std::string& input) {
  using korvel::types::ValueTrip;
  // The two value roads share one function and differ only in the trip they pass.
  auto written = road == Road::Buffered ? type.read_and_write(input)
                 : road == Road::Value  ? type.read_value_and_write(input, ValueTrip::Once)
                                        : type.read_value_and_write(input, ValueTrip::ThroughValue);
  if (!written) return print_line("error: " + written.error().message, 1);
  return print_line(*written, 0);
}

// The words accepted after --from. They are repeated by hand in the usage text, which has to
// change along with them.
constexpr struct {
  std::string_view name;
  Road road;
} kRoads[] = {
    {"message", Road::Buffered},
    {"value", Road::Value},
    {"value-trip", Road::ThroughValue},
};

// Keeps the order declared_types gives and never touches standard input, so it does not wait for
// any.
int list_types() {
  std::string out;
  for (const auto* type : korvel::types::declared_types()) {
    out.append(type->name);
    out.push_back('\n');
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

// Goes to standard error, which keeps standard output for results. Status 2 means the command line
// was wrong; 1 means the input was refused.
int usage() {
  std::fputs("usage: korvel-proto <command> < input\n\ncommands:\n", stderr);
  for (const auto& c : kCommands) {
    // A string_view need not end in NUL, so each length is passed along. The 12 columns just fit
    // write-client; a longer name would push its help text out of line.
    std::fprintf(stderr, "  %-12.*s %.*s\n", static_cast<int>(c.name.size()), c.name.data(),
                 static_cast<int>(c.help.size()), c.help.data());
  }
  std::fputs(
      "  types        list every declared type name, sorted\n"
      "  read TYPE [--from message|value|value-trip]\n"
      "               read a value of a declared type and write it again: as in a node message\n"
      "               (the default), from a parsed JSON value, or from a parsed JSON value and\n"
      "               once more from the JSON value it is written into\n"
      "  diag TYPE    read a value of a declared type as in a node message and print its\n"
      "               diagnostic text\n",
      stderr);
  return 2;
}

// Reports an unknown name itself, so a caller that gets null only has to return 2.
const korvel::types::TypeEntry* named_type(const char* name) {
  const auto* type = korvel::types::find_declared_type(name);
  if (type == nullptr) std::fprintf(stderr, "korvel-proto: no declared type is named %s\n", name);
  return type;
}

int diag_command(int argc, char** argv) {
  if (argc != 3) return usage();
  const auto* type = named_type(argv[2]);
  // The name is looked up before input is read, so a mistyped type fails at once instead of
  // waiting for text.
  if (type == nullptr) return 2;
  auto text = type->read_and_diagnose(read_stdin());
  if (!text) return print_line("error: " + text.error().message, 1);
  return print_line(*text, 0);
}

int read_command(int argc, char** argv) {
  Road road = Road::Buffered;
  // Only three or five words are valid: "read TYPE" keeps the buffered road, and "read TYPE --from
  // value" picks another. Four words, or a fourth word other than --from, end in the usage text.
  if (argc == 5 && std::string_view(argv[3]) == "--from") {
    const auto* it = std::find_if(std::begin(kRoads), std::end(kRoads),
                                  [&](const auto& r) { return r.name == argv[4]; });
    if (it == std::end(kRoads)) return usage();
    road = it->road;
  } else if (argc != 3) {
    return usage();
  }
  const auto* type = named_type(argv[2]);
  if (type == nullptr) return 2;
  return read_type(*type, road, read_stdin());
}

}  // namespace

int main(int argc, char** argv) {
  // These two take further arguments, so they are handled before the check for exactly one word.
  // They check their own counts, and a lone "read" still gets the usage text.
  if (argc >= 2 && std::string_view(argv[1]) == "read") return read_command(argc, argv);
  if (argc >= 2 && std::string_view(argv[1]) == "diag") return diag_command(argc, argv);
  if (argc != 2) return usage();
  const std::string_view name = argv[1];
  if (name == "types") return list_types();
  for (const auto& c : kCommands) {
    if (c.name == name) return c.run(read_stdin());
  }
  return usage();
}
