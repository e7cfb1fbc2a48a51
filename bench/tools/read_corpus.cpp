// Reads a corpus of node messages (one JSON text a line) as typed messages, the way the
// reference readers under ../shared/anchors do, and prints MB/s and messages/s.
// Usage: korvel_read_corpus FILE ITERATIONS
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "protocol/messages.h"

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
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < iterations; ++i) {
    for (const auto& l : lines) {
      if (korvel::read_server_message(l, doc)) ++ok;
    }
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("korvel: %zu msgs ok, %.1f MB/s, %.0f msgs/s\n", ok,
              static_cast<double>(bytes) * static_cast<double>(iterations) / s / 1e6,
              static_cast<double>(lines.size()) * static_cast<double>(iterations) / s);
  return 0;
}
