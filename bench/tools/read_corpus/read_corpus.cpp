// Reads a corpus of node messages (one JSON text a line) as typed messages, then writes the
// known ones back as compact text, the way the reference reader and writer under
// ../shared/anchors do, and prints MB/s and messages/s for each: reading each into a message of
// its own, reading message after message into one message kept for it (as a connection can read
// its stream), writing each message into a string of its own (as the reference writer does),
// and writing message after message into one buffer kept for it.
// Usage: korvel_read_corpus FILE ITERATIONS
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "protocol/messages.h"

namespace {

using Clock = std::chrono::steady_clock;

// "LABEL: SHOWN WHAT, MB/s, msgs/s" for `iterations` passes of `messages` messages and `bytes`
// bytes each.
void print_rate(const char* label, std::size_t shown, const char* what, std::size_t messages,
                std::size_t bytes, long iterations, Clock::time_point start) {
  const double s = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("%s: %zu %s, %.1f MB/s, %.0f msgs/s\n", label, shown, what,
              static_cast<double>(bytes) * static_cast<double>(iterations) / s / 1e6,
              static_cast<double>(messages) * static_cast<double>(iterations) / s);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: korvel_read_corpus FILE ITERATIONS\n");
    return 2;
  }
  std::vector<std::string> lines;
  std::ifstream in(argv[1]);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(std::move(line));
  }
  const long iterations = std::strtol(argv[2], nullptr, 10);
  std::size_t bytes = 0;
  for (const auto& l : lines) bytes += l.size();
  korvel::json::BufferedDoc doc;
  std::size_t ok = 0;
  auto start = Clock::now();
  for (long i = 0; i < iterations; ++i) {
    for (const auto& l : lines) {
      if (korvel::read_server_message(l, doc)) ++ok;
    }
  }
  print_rate("korvel", ok, "msgs ok", lines.size(), bytes, iterations, start);
  ok = 0;
  korvel::ServerMessage kept;
  start = Clock::now();
  for (long i = 0; i < iterations; ++i) {
    for (const auto& l : lines) {
      if (korvel::read_server_message(l, doc, kept)) ++ok;
    }
  }
  print_rate("korvel (one kept message)", ok, "msgs ok", lines.size(), bytes, iterations, start);

  // Writing: the messages that read, those of unknown kinds aside.
  std::vector<korvel::ServerMessage> messages;
  std::size_t out_bytes = 0;
  for (const auto& l : lines) {
    auto m = korvel::read_server_message(l, doc);
    if (!m || m->index() == korvel::proto::ServerMessagePayloads::kUnknown) continue;
    out_bytes += korvel::write_server_message_json(*m).size();
    messages.push_back(std::move(*m));
  }
  std::size_t written = 0;
  auto timed = Clock::now();
  for (long i = 0; i < iterations; ++i) {
    for (const auto& m : messages) written += korvel::write_server_message_json(m).size();
  }
  print_rate("korvel write", messages.size(), "msgs", messages.size(), out_bytes, iterations,
             timed);
  std::string buffer;
  timed = Clock::now();
  for (long i = 0; i < iterations; ++i) {
    for (const auto& m : messages) {
      buffer.clear();
      korvel::write_server_message_json(m, buffer);
      written += buffer.size();
    }
  }
  print_rate("korvel write (one buffer)", messages.size(), "msgs", messages.size(), out_bytes,
             iterations, timed);
  return written == 2 * out_bytes * static_cast<std::size_t>(iterations) ? 0 : 1;
}
