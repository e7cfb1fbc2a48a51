#pragma once

// The plain HTTP the stand-in node answers on its WebSocket port:
//
//   GET /identify          {"identity":"<64 hex, zeros without TLS>","version":"<version>"}
//                          (and "name" with a display name from --config),
//                          with the status, the delay and the padded size the options ask for
//                          (a status that takes no body, such as 204, is answered without one);
//   GET /clients/<path>    a file under the clients folder, for a request that carries
//                          "Authorization: Bearer <node token>": 200 with the whole file, or
//                          206 with the part a "Range: bytes=FIRST-[LAST]" header asks for.
//
// Anything else is 404. A missing or wrong token is 401 "unauthorized"; a path that is not
// plain names under the folder, or names no file, is 404; a range that starts past the end is
// 416.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "net/accept.h"

namespace korvel::testnode {

struct HttpConfig {
  std::string token;
  // 64 lowercase hex characters.
  std::string identity_hex;
  std::string version;
  // The node's display name, answered as "name" when the node has one from --config.
  std::optional<std::string> name;
  unsigned identify_status = 200;
  std::chrono::milliseconds identify_delay{0};
  // The /identify body is padded with spaces to this size; none: as long as it is.
  std::optional<std::size_t> identify_body_bytes;
  std::optional<std::filesystem::path> clients_dir;
};

// The answer to one request; waits first when /identify is to be slow.
boost::asio::awaitable<net::HttpAnswer> answer_http(const HttpConfig& config,
                                                    const net::HttpRequest& request);

}  // namespace korvel::testnode
