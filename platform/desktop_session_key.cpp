#include <cstddef>

#include "platform/user_folders.h"

namespace korvel::platform {
namespace {

// The key is kept short: the socket's whole path, which holds it, must fit an address. ':' is
// kept for the display names' own (":0", "host:1"); a Windows body's key is a session number,
// which holds none, so no file name there gets one.
constexpr std::size_t kLongestSessionKey = 48;

}  // namespace

std::string desktop_session_key_from(std::string_view name) {
  std::string key;
  for (const char c : name.substr(0, kLongestSessionKey)) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == ':' || c == '_';
    key += plain ? c : '_';
  }
  return key;
}

}  // namespace korvel::platform
