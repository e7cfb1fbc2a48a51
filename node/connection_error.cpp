#include "node/connection_error.h"

#include <fmt/format.h>

#include "core/text/terminal_text.h"
#include "node/deadline.h"

namespace korvel::node {

namespace {

std::string limit_in(std::chrono::milliseconds limit, LimitWording wording) {
  if (wording == LimitWording::words) return limit_text(limit);
  return fmt::format("{}s", std::chrono::ceil<std::chrono::seconds>(limit).count());
}

Error worded(const ConnectionError& error, LimitWording wording) {
  switch (error.kind) {
    case ConnectionError::Kind::closed:
      return Error{"connection closed by server"};
    case ConnectionError::Kind::timed_out:
      return Error{
          fmt::format("the node did not answer within {}", limit_in(error.limit, wording))};
    case ConnectionError::Kind::invalid_message:
      return Error{"invalid server message", error.detail};
    case ConnectionError::Kind::transport:
      break;
  }
  return Error{fmt::format("websocket error: {}", error.detail)};
}

}  // namespace

Error reply_error(const ConnectionError& error, LimitWording wording) {
  Error failure = worded(error, wording);
  failure.kind = error.kind;
  return failure;
}

std::string connection_end_text(const ConnectionError& error) {
  if (error.kind != ConnectionError::Kind::closed) return reply_error(error).full_text();
  if (!error.close_frame) return "the node dropped it without a close frame";
  if (error.close_code == 0) return "the node closed it";
  std::string text = fmt::format("the node closed it with code {}", error.close_code);
  if (!error.close_reason.empty()) {
    text += fmt::format(": \"{}\"", one_line_text(error.close_reason).text());
  }
  return text;
}

}  // namespace korvel::node
