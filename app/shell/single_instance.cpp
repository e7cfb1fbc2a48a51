#include "app/shell/single_instance.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "core/files/file_uses.h"
#include "platform/local_boundary/hand_over.h"
#include "platform/user_folders.h"
#include "protocol/json/text_writer.h"
#include "protocol/json/value.h"

namespace korvel::app {

namespace local_boundary = platform::local_boundary;

namespace {

// A hand-over is a short line; anything longer, or slower, is not a start of this program.
constexpr std::size_t kMaxHandOver = 64 * 1024;
constexpr std::chrono::milliseconds kHandOverLimit{5000};
// How often the listener looks whether the instance ends.
constexpr std::chrono::milliseconds kListenerLook{200};
// The answer to a start: taken (what every release answers), or not taken because this instance
// answers the earlier releases' name for another display than the start's.
constexpr char kTaken = '1';
constexpr char kOtherDisplay = 'd';

}  // namespace

std::optional<std::string> SingleInstance::display() {
  return platform::desktop_session_key();
}

std::optional<std::filesystem::path> SingleInstance::socket_path() {
  // The hand-over checks the folder itself before anything is sent, in its own words.
  auto runtime = platform::runtime_folder_as_named();
  if (!runtime) return std::nullopt;
  // A socket per display: two sessions of the account share the runtime folder, and a start in
  // one goes to the window where the user is.
  const auto shown = display();
  if (!shown) return *runtime / "korvel-app.sock";
  return *runtime / ("korvel-app." + *shown + ".sock");
}

std::optional<std::filesystem::path> SingleInstance::earlier_releases_socket_path() {
  auto runtime = platform::runtime_folder_as_named();
  if (!runtime || !display()) return std::nullopt;
  return *runtime / "korvel-app.sock";
}

SingleInstance::HandOverOutcome SingleInstance::hand_over(
    const std::filesystem::path& socket_file, const std::vector<std::string>& args,
    const std::optional<std::string>& from_display) {
  using Connected = local_boundary::InstanceConnection::Kind;
  auto instance = local_boundary::connect_to_instance(socket_file, kHandOverLimit);
  switch (instance.kind) {
    case Connected::nobody:
      return {HandOver::nobody, {}};
    case Connected::no_answer:
      return {HandOver::no_answer, {}};
    case Connected::refused:
      return {HandOver::refused, std::move(instance.refusal)};
    case Connected::connected:
      break;
  }
  const local_boundary::InstanceChannel channel = std::move(instance.channel);
  std::string line = "{\"args\":[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) line += ',';
    json::append_string(line, args[i]);
  }
  std::error_code ec;
  line += "],\"cwd\":";
  json::append_string(line, std::filesystem::current_path(ec).string());
  if (from_display) {
    line += ",\"display\":";
    json::append_string(line, *from_display);
  }
  line += "}\n";
  std::size_t sent = 0;
  while (sent < line.size()) {
    const auto n = channel.send_some(std::string_view(line).substr(sent));
    if (!n || *n == 0) return {HandOver::no_answer, {}};
    sent += *n;
  }
  // Wait for the running instance to confirm, so the hand-over is done when this start exits.
  if (!channel.readable_within(kHandOverLimit)) return {HandOver::no_answer, {}};
  char ok = 0;
  const auto got = channel.receive_some(std::span(&ok, 1));
  if (got && *got == 1u && ok == kOtherDisplay) return {HandOver::other_display, {}};
  const bool taken = got && *got == 1u && ok == kTaken;
  return {taken ? HandOver::taken : HandOver::no_answer, {}};
}

// One socket an instance listens on, with its listener's thread.
struct SingleInstance::Channel {
  std::filesystem::path socket;
  // A start of this release naming another display is not taken here (the earlier releases'
  // name, which this instance answers for its own display).
  std::optional<std::string> only_display;
  platform::local_boundary::InstanceListener listener;
  // The socket as it was made, so that the one removed at the end is this instance's own, found
  // in the runtime folder checked when it was made.
  std::optional<files::Folder> runtime_folder;
  std::optional<files::Name> socket_name;
  files::FileIdentity socket_identity;
  std::thread thread;

  void remember_socket() {
    auto name = files::Name::of(socket.filename().string());
    if (!name) return;
    auto folder = files::Folder::open(socket.parent_path(), files::uses::kRuntimeFolder);
    if (!folder) return;
    auto found = folder->status_of(*name);
    if (!found || !*found || (*found)->kind != files::FileKind::socket) return;
    runtime_folder.emplace(std::move(*folder));
    socket_name.emplace(std::move(*name));
    socket_identity = (*found)->identity;
  }

  void remove_socket() const {
    if (!runtime_folder || !socket_name) return;
    // Only the socket this instance made: one a later instance put there is left to it.
    auto found = runtime_folder->status_of(*socket_name);
    if (!found || !*found || (*found)->identity != socket_identity) return;
    (void)runtime_folder->remove(*socket_name);
  }
};

SingleInstance::SingleInstance(std::filesystem::path socket_file, OnSecondStart on_second_start)
    : on_second_start_(std::move(on_second_start)) {
  auto channel = std::make_unique<Channel>();
  channel->socket = std::move(socket_file);
  channel->listener = local_boundary::listen_for_starts(channel->socket);
  if (!channel->listener.valid()) return;
  channel->remember_socket();
  Channel& serving = *channel;
  channels_.push_back(std::move(channel));
  serving.thread = std::thread([this, &serving] { serve(serving); });
}

bool SingleInstance::listening() const {
  return !channels_.empty();
}

bool SingleInstance::also_answer_earlier_releases(const std::filesystem::path& socket_file,
                                                  std::string shown) {
  if (!listening()) return false;
  auto channel = std::make_unique<Channel>();
  channel->socket = socket_file;
  channel->only_display = std::move(shown);
  // Never taken from an instance that still listens there, of either release.
  channel->listener = local_boundary::listen_for_starts(channel->socket);
  if (!channel->listener.valid()) return false;
  channel->remember_socket();
  Channel& serving = *channel;
  channels_.push_back(std::move(channel));
  serving.thread = std::thread([this, &serving] { serve(serving); });
  return true;
}

SingleInstance::~SingleInstance() {
  stopping_ = true;
  for (const auto& channel : channels_) channel->listener.shut_down();
  for (const auto& channel : channels_) {
    if (channel->thread.joinable()) channel->thread.join();
    channel->remove_socket();
  }
}

void SingleInstance::serve(Channel& channel) {
  const local_boundary::InstanceListener& listener = channel.listener;
  while (!stopping_) {
    if (!listener.start_waiting_within(kListenerLook)) continue;
    // Only this account's own starts may hand arguments over.
    const local_boundary::InstanceChannel client = listener.accept_own_start();
    if (!client.valid()) continue;
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + kHandOverLimit;
    bool complete = false;
    while (!complete && line.size() <= kMaxHandOver) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) break;
      if (!client.readable_within(std::chrono::milliseconds(left))) break;
      char buffer[4096];
      const auto n = client.receive_some(buffer);
      if (!n || !*n || **n == 0) break;
      line.append(buffer, **n);
      complete = line.find('\n') != std::string::npos;
    }
    if (!complete) continue;
    auto parsed = json::parse_value(std::string_view(line).substr(0, line.find('\n')));
    if (!parsed || parsed->kind() != json::Kind::Object) continue;
    const json::Value* args = parsed->as_object().find("args");
    const json::Value* cwd = parsed->as_object().find("cwd");
    const json::Value* from = parsed->as_object().find("display");
    if (!args || args->kind() != json::Kind::Array) continue;
    // An earlier release names no display: it always reached the account's one instance.
    if (channel.only_display && from && from->kind() == json::Kind::String &&
        from->as_string() != *channel.only_display) {
      (void)client.send_some(std::string_view(&kOtherDisplay, 1));
      continue;
    }
    std::vector<std::string> list;
    for (const json::Value& a : args->as_array()) {
      if (a.kind() == json::Kind::String) list.push_back(a.as_string());
    }
    on_second_start_(std::move(list),
                     cwd && cwd->kind() == json::Kind::String ? cwd->as_string() : "");
    (void)client.send_some(std::string_view(&kTaken, 1));
  }
}

}  // namespace korvel::app
