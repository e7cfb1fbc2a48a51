// The memory one change-entry view takes at the diff's limit: the peak resident size added while
// two states of 5,000 lines each, with no line in common, are diffed and rendered.
// Usage: korvel_diff_memory [LINES [disjoint|shifted|reversed|repeated]]
// (repeated: one line 5,000 times against it between other lines, which sets bits all over
// the table)

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "client/history/change_text/change_text.h"

namespace {

long peak_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const int lines = argc > 1 ? std::atoi(argv[1]) : 5000;
  const std::string shape = argc > 2 ? argv[2] : "disjoint";
  korvel::proto::ChangeEntryDetail detail{};
  std::string before, after;
  for (int i = 0; i < lines; ++i) {
    if (shape == "repeated") {
      before += "x\n";
      after += i % 2 == 0 ? "y\n" : "x\n";
      continue;
    }
    before += "line " + std::to_string(i) + " = value\n";
    const int k = shape == "reversed" ? lines - 1 - i : shape == "shifted" ? i + 1 : i;
    after += (shape == "disjoint" ? "edit " : "line ") + std::to_string(k) + " = value\n";
  }
  // No line feed after the last line, so each side has `lines` lines.
  before.pop_back();
  after.pop_back();
  detail.before = before;
  detail.after = after;
  std::string warm = korvel::change_history::render_change_entry_detail({});
  const long start = peak_kib();
  const std::string text = korvel::change_history::render_change_entry_detail(detail);
  const long end = peak_kib();
  std::printf(
      "%d lines a side, %s: %zu bytes of text, peak resident size %ld KiB -> %ld KiB "
      "(+%ld KiB)\n",
      lines, shape.c_str(), text.size() + warm.size() * 0, start, end, end - start);
  return 0;
}
