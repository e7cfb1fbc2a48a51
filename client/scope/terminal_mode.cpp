#include "client/scope/terminal_mode.h"

#include <array>
#include <atomic>
#include <cstring>

#include "platform/terminal.h"

namespace korvel::scope {

namespace {

// Process-wide because the handlers of a stop, a continue and an end at once reach them: the
// modes a stream's output may have on, the modes a stop gave back (made again at the continue),
// whether a stream's typed input is to be dropped, and how many owners of a change live (the
// pauses are caught while one does).
std::atomic<TerminalModeSet> g_modes_on{0};
std::atomic<TerminalModeSet> g_modes_given_back{0};
std::atomic<int> g_stream_input{0};
std::atomic<int> g_owners{0};
static_assert(std::atomic<TerminalModeSet>::is_always_lock_free, "used from a signal handler");

// The escapes of a set of modes, gathered to be written in one go; every tracked mode's fits.
class Escapes {
 public:
  static constexpr std::size_t kCapacity = 160;
  void add(std::string_view escape) {
    if (size_ + escape.size() > bytes_.size()) return;
    std::memcpy(bytes_.data() + size_, escape.data(), escape.size());
    size_ += escape.size();
  }
  std::string_view text() const { return {bytes_.data(), size_}; }

 private:
  std::array<char, kCapacity> bytes_{};
  std::size_t size_ = 0;
};

// Every tracked mode's undo, and its redo, fits in one Escapes.
constexpr std::size_t all_escapes_size(std::string_view TrackedTerminalMode::*escape) {
  std::size_t size = 0;
  for (const TrackedTerminalMode& mode : kTrackedTerminalModes) size += (mode.*escape).size();
  return size;
}
static_assert(all_escapes_size(&TrackedTerminalMode::undo) <= Escapes::kCapacity);
static_assert(all_escapes_size(&TrackedTerminalMode::redo) <= Escapes::kCapacity);

void undo_now(TerminalModeSet modes) {
  if (modes == 0) return;
  Escapes undo;
  for_each_undo(modes, [&undo](std::string_view escape) { undo.add(escape); });
  platform::write_output_now(undo.text());
}

void before_stop() {
  platform::give_back_input_echo_now();
  const TerminalModeSet modes = g_modes_on.load();
  undo_now(modes);
  g_modes_given_back.fetch_or(modes);
  if (g_stream_input.load() != 0) platform::discard_typed_input_now();
}

void after_continue() {
  platform::turn_input_echo_off_again_now();
  // Made again once the program is the terminal's foreground again; continued in the background,
  // it leaves the terminal to its foreground until then.
  if (!platform::in_foreground_now(platform::StandardStream::output)) return;
  const TerminalModeSet modes = g_modes_given_back.exchange(0) & g_modes_on.load();
  if (modes == 0) return;
  Escapes redo;
  for_each_redo(modes, [&redo](std::string_view escape) { redo.add(escape); });
  platform::write_output_now(redo.text());
}

void take_ownership() {
  if (g_owners.fetch_add(1) == 0) {
    platform::catch_terminal_pauses(
        {.before_stop = &before_stop, .after_continue = &after_continue});
  }
}

void give_up_ownership() {
  if (g_owners.fetch_sub(1) == 1) platform::release_terminal_pauses();
}

}  // namespace

EchoOff::EchoOff(bool active) {
  if (!active) return;
  take_ownership();
  active_ = platform::turn_input_echo_off();
  if (!active_) give_up_ownership();
}

EchoOff::~EchoOff() {
  if (!active_) return;
  platform::give_back_input_echo();
  give_up_ownership();
}

StreamTerminal::StreamTerminal(bool output, bool input) : output_(output), input_(input) {
  if (!output_ && !input_) return;
  take_ownership();
  if (input_) g_stream_input.store(1);
}

StreamTerminal::~StreamTerminal() {
  if (!output_ && !input_) return;
  if (output_) {
    // Withdrawn before they are undone, so that a stop meanwhile does not undo them twice.
    g_modes_on.store(0);
    g_modes_given_back.store(0);
    undo_now(seen_.changed());
  }
  if (input_) {
    platform::discard_typed_input_now();
    g_stream_input.store(0);
  }
  give_up_ownership();
}

void StreamTerminal::writing(std::string_view bytes) {
  if (!output_) return;
  seen_.feed(bytes);
  g_modes_on.fetch_or(seen_.changed());
}

void StreamTerminal::written() {
  if (output_) g_modes_on.store(seen_.changed());
}

void restore_terminal_now() {
  platform::give_back_input_echo_now();
  undo_now(g_modes_on.load());
  if (g_stream_input.load() != 0) platform::discard_typed_input_now();
  // Last: the undo above is written to the console as it was made ready for it.
  platform::give_console_back_now();
}

}  // namespace korvel::scope
