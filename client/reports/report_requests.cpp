/*
 * Sends report requests to the connected node and gathers what they need from the environment.
 * Posting, updating and attaching share ask_report, which unwraps the single report in the reply.
 * An attachment goes up first as a run of chunks under one upload id, and only then does a last
 * request bind that id to the report. The session and agent lookups yield nothing, rather than an
 * error, when the environment does not settle the answer.
 */
#include "client/reports/report_requests.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "client/reports/report_text.h"
#include "client/scope/named_path_await.h"
#include "core/files/file_uses.h"
#include "core/files/open_file.h"
#include "core/files/path_text.h"
#include "core/product_env.h"
#include "core/result/result_try.h"
#include "core/secure_random.h"
#include "core/text/terminal_text.h"
#include "core/text/utf8.h"
#include "core/text_trim.h"
#include "node/ask.h"
#include "node/request.h"
#include "platform/environment_variables.h"
#include "platform/product_environment.h"
#include "protocol/connection.h"
#include "protocol/json/uuid.h"
#include "protocol/sessions.h"

namespace korvel::reports {

namespace asio = boost::asio;
using M = ServerMessage;
using node::holds;

namespace {

template <class Request>
asio::awaitable<Result<proto::Report>> ask_report(node::NodeConnection& connection,
                                                  const Request& request) {
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto reply, co_await node::ask(connection, request, nullptr, node::reply_timeout()));
  co_return std::move(reply.report);
}

json::Uuid random_uuid() {
  // Retries until random bytes are obtained, so this does not return while the source keeps
  // failing. The two masks then fix the version and variant bits and keep the rest: 0xA7 in byte 6
  // becomes 0x47, and 0xFF in byte 8 becomes 0xBF.
  std::array<std::uint8_t, 16> bytes{};
  // As before, an identifier is never made of anything but the system's random bytes.
  while (!crypto::try_random_bytes(bytes)) {
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return json::Uuid{bytes};
}

std::string attachment_name(const std::string& path) {
  const std::filesystem::path p(path);
  const std::string name = files::path_utf8(p.filename());
  // "/tmp/shot.png" gives "shot.png". A path ending in a slash has no file name, and it, like a
  // name that is not UTF-8, gets the fixed name.
  if (name.empty() || !is_valid_utf8(name)) return "attachment";
  return name;
}

// The door's words start with the path, which the context names already.
std::string cause_after_path(const std::string& path, const std::string& words) {
  // For the path "a.png", "a.png: Permission denied" is cut to "Permission denied". Words that do
  // not begin with the path and a colon pass unchanged.
  const std::string named = path + ": ";
  return words.starts_with(named) ? words.substr(named.size()) : words;
}

}  // namespace

// An unset variable and one that does not parse as a UUID both give none, so a caller cannot tell
// them apart.
std::optional<json::Uuid> read_env_uuid(std::string_view suffix) {
  const auto text = env::read_prefixed(suffix);
  if (!text) return std::nullopt;
  auto id = json::parse_uuid(*text);
  if (!id) return std::nullopt;
  return *id;
}

asio::awaitable<Result<proto::Report>> request_post_report(node::NodeConnection& connection,
                                                           ClientMessage::PostReport fields) {
  // Overwrites whatever session the caller put in the fields, with none when the environment names
  // no valid one.
  fields.session_id = read_env_uuid("SESSION_ID");
  const ClientMessage::PostReport request{std::move(fields)};
  co_return co_await ask_report(connection, request);
}

// The fields are held by reference across the await, so the caller must keep them alive until the
// coroutine finishes.
asio::awaitable<Result<proto::Report>> request_update_report(
    node::NodeConnection& connection, const ClientMessage::UpdateReport& fields) {
  co_return co_await ask_report(connection, fields);
}

asio::awaitable<Result<std::vector<proto::Report>>> request_report_list(
    node::NodeConnection& connection, const proto::ReportFilter& filter, std::uint32_t limit) {
  const ClientMessage::ListReports request{filter, std::nullopt, limit};
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto reply, co_await node::ask(connection, request, nullptr, node::reply_timeout()));
  co_return std::move(reply.reports);
}

asio::awaitable<Result<proto::Report>> upload_report_attachment(node::NodeConnection& connection,
                                                                scope::CommandScope& scope,
                                                                const json::Uuid& report_id,
                                                                const std::string& path) {
  const std::string context = "reading " + path;
  // One id for the whole upload: every chunk carries it, and the closing attach request uses it to
  // name the staged bytes.
  const json::Uuid upload_id = random_uuid();
  {
    // The file may lie on a file system that stopped answering: its open and each of its reads
    // are calls on a named path, answered in words by their deadlines, so that a tool server
    // goes on answering its other calls. The file is shared with those calls, which may outlive
    // this wait.
    KORVEL_CO_ASSIGN_OR_RETURN(
        auto opening,
        scope::start_named_path_call<std::shared_ptr<const files::OpenFile>>(
            scope, scope::kNamedPathLookLimit, [path] {
              using Shared = std::shared_ptr<const files::OpenFile>;
              auto file =
                  files::open_named_file(files::path_of_utf8(path), files::uses::kReportAttachment);
              if (!file) return Result<Shared>(Error{cause_after_path(path, file.error().message)});
              return Result<Shared>(std::make_shared<const files::OpenFile>(std::move(*file)));
            }));
    auto file = co_await scope::await_named_path_call(scope, opening);
    if (!file) co_return Error{context, file.error().message};
    std::uint64_t offset = 0;
    for (;;) {
      KORVEL_CO_ASSIGN_OR_RETURN(auto reading,
                                 scope::start_named_path_call<std::string>(
                                     scope, scope::kNamedPathReadLimit, [shared = *file, offset] {
                                       return shared->read_window(offset, kUploadChunkBytes);
                                     }));
      auto window = co_await scope::await_named_path_call(scope, reading);
      if (!window) co_return Error{context, window.error().message};
      // A short window marks the end. A file of exactly two chunks therefore sends two full ones
      // and then an empty one flagged as last, and an empty file sends that single empty chunk.
      const bool last = window->size() < kUploadChunkBytes;
      const std::size_t length = window->size();
      // The first id is new for each chunk, unlike upload_id. The bytes are copied out of the
      // window, whose length was taken above to advance the offset.
      ClientMessage::StageUploadChunk stage{
          json::to_string(random_uuid()), upload_id, offset,
          codec::Bytes{std::vector<std::uint8_t>(window->begin(), window->end())}, last};
      KORVEL_CO_ASSIGN_OR_RETURN(
          auto staged,
          co_await node::ask_or_refused(connection, stage, nullptr, node::reply_timeout()));
      // The macro above has already returned a failed exchange; what is left here is the node's
      // refusal, put on one line and given the path.
      if (!staged)
        co_return Error{"uploading " + path + ": " + one_line_text(staged.error().message)};
      if (last) break;
      offset += length;
    }
  }
  const std::string name = attachment_name(path);
  const ClientMessage::AddReportAttachment attach{
      report_id, name, std::string(mime_type_for_name(name)), upload_id, std::nullopt};
  co_return co_await ask_report(connection, attach);
}

std::optional<proto::ReportAgent> resolve_agent_session_from_env(
    const std::optional<std::string>& conversation, std::optional<proto::AgentProvider> provider,
    const std::optional<std::string>& working_dir) {
  // A text counts when it is UTF-8 with something in it besides white space; it is used trimmed.
  const auto counts = [](const std::optional<std::string>& text) -> std::optional<std::string> {
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    std::string trimmed = trim_white_space(*text);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
  };
  const auto claude = counts(platform::environment_value("CLAUDE_CODE_SESSION_ID"));
  const auto codex = counts(platform::environment_value("CODEX_THREAD_ID"));
  // A provider passed in is kept. Otherwise Codex is chosen when only its variable counts, even if
  // a conversation was given; Claude is chosen when only its variable counts, when neither does,
  // or when both do and a conversation was given.
  if (!provider) {
    if (codex && !claude) {
      provider = proto::AgentProvider::Codex;
    } else if (codex && claude && !conversation) {
      // Inside both agents at once the conversation cannot be told apart.
      return std::nullopt;
    } else {
      provider = proto::AgentProvider::Claude;
    }
  }
  const bool is_codex = *provider == proto::AgentProvider::Codex;
  std::optional<std::string> id = counts(conversation);
  // A usable conversation argument wins over the environment, and the fallback reads only the
  // chosen provider's variable, so a Codex thread id is never reported as a Claude session.
  if (!id) id = is_codex ? codex : claude;
  if (!id) return std::nullopt;
  // Codex takes its folder from the argument and Claude from its own variable. A missing folder
  // does not spoil the result; only a missing id does.
  std::optional<std::string> folder =
      is_codex ? counts(working_dir) : counts(platform::environment_value("CLAUDE_PROJECT_DIR"));
  return proto::ReportAgent{*provider, std::move(*id), std::move(folder), std::nullopt};
}

}  // namespace korvel::reports
