// Any bytes on a hook's standard input, read as the internal commands read it, and every member
// they take from a payload; or any bytes as the agent's transcript, whose last answer is read
// from the end in blocks: blank lines put before the transcript, which move every block border,
// must not change which answer is found. The first byte picks which, the second how many blank
// lines go first.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "client/commands/agent_facing/hook_payload.h"
#include "core/files/handle_linux.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace korvel;

fuzz::MemoryFile& input_file() {
  static fuzz::MemoryFile* file = new fuzz::MemoryFile("hook-input");
  return *file;
}

void read_payload(std::string_view bytes) {
  fuzz::MemoryFile& file = input_file();
  file.hold(bytes);
  auto read = commands::read_hook_payload(files::handle_of_fd(file.fd()));
  // A file in memory always ends: its read never reaches the deadline.
  if (!read) fuzz::fail("a payload read from memory did not end");
  const std::optional<json::Value>& payload = *read;
  if (!payload) return;
  for (const std::string_view key : {"message", "session_id", "transcript_path"}) {
    if (auto text = commands::payload_text(*payload, key); text && text->empty()) {
      fuzz::fail("an empty member was taken as text");
    }
  }
  (void)commands::hook_question_text(*payload);
  (void)commands::turn_failure_from_hook_payload(*payload);
  (void)commands::subagent_event_from_hook_payload(*payload);
}

Result<std::optional<std::string>> last_answer(std::string_view transcript) {
  fuzz::MemoryFile& file = input_file();
  file.hold(transcript);
  files::FileStatus status;
  status.kind = files::FileKind::regular;
  status.size = transcript.size();
  const files::OpenFile opened(files::own_fd(::dup(file.fd())), status, "transcript");
  return commands::read_last_assistant_text(opened);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
  if (data[0] % 2 == 0) {
    read_payload(bytes);
    return 0;
  }
  auto plain = last_answer(bytes);
  if (!plain) fuzz::fail("a transcript in memory could not be read", plain.error().full_text());
  const std::string padded =
      std::string(std::size_t{data[1]} * 41 % 8192 + 1, '\n') + std::string(bytes);
  auto moved = last_answer(padded);
  if (!moved) fuzz::fail("a transcript in memory could not be read", moved.error().full_text());
  if (*plain != *moved) fuzz::fail("blank lines before the transcript changed its last answer");
  return 0;
}
