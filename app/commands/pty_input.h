#pragma once

// Terminal input as send_pty_input carries it: the session named by a request header, the bytes
// of the body (raw, or a JSON array of byte values), and their cut into pieces of at most 4096
// bytes that keep a UTF-8 character, and an escape sequence begun near the end, whole.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/api/command_table.h"
#include "core/result/result.h"
#include "protocol/json/uuid.h"
#include "protocol/json/value.h"

namespace korvel::app {

inline constexpr std::size_t kPtyInputPieceBytes = 4096;
inline constexpr std::string_view kPtySessionHeader = "korvel-session-id";

// The session id of the "korvel-session-id" header (any letter case of the name).
Result<json::Uuid> read_pty_session_header(const json::Value& headers);

// The input bytes: a raw body as it is, or a JSON array whose elements are 0 to 255.
Result<std::vector<std::uint8_t>> read_pty_input_body(const desktop::InvokePayload& payload);

struct PtyPiece {
  std::size_t offset = 0;
  std::size_t length = 0;
  bool operator==(const PtyPiece&) const = default;
};
std::vector<PtyPiece> split_pty_input(std::span<const std::uint8_t> input, std::size_t max);

}  // namespace korvel::app
