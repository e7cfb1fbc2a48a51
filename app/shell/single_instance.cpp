#include "app/shell/single_instance.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "app/shell/hand_over_bounds.h"
#include "app/waits/pause_without_memory.h"
#include "app/waits/task_wait.h"
#include "core/files/file_uses.h"
#include "core/secure_random.h"
#include "core/text/terminal_text.h"
#include "platform/desktop_display.h"
#include "platform/display_names.h"
#include "platform/local_boundary/hand_over.h"
#include "platform/temporary_folder.h"
#include "platform/user_folders.h"
#include "protocol/json/text_writer.h"
#include "protocol/json/value.h"

namespace korvel::app {

namespace local_boundary = platform::local_boundary;

namespace {

constexpr std::chrono::milliseconds kHandOverLimit{5000};
// How long a start waits before it tries again at an instance that closed it unanswered.
constexpr std::chrono::milliseconds kHandOverRetryPause{50};
// Less of the bound than this left when a try begins is too little for an instance to answer in
// on a loaded machine.
constexpr std::chrono::milliseconds kTryRoom{500};
// The instance's words when it does not take a start: the answer's byte, then a line of at most
// this many bytes.
constexpr std::size_t kMaxDeclineWords = 1024;
// How often the listener looks whether the instance ends.
constexpr std::chrono::milliseconds kListenerLook{200};
// The answer to a start: taken (what every release answers), or not taken because this instance
// answers the earlier releases' name for another display or other stores than the start's.
constexpr char kTaken = '1';
constexpr char kOtherInstance = 'd';
// Or not taken, with the instance's words why (a start of an earlier release reads it as no
// answer, as it read a connection closed unanswered).
constexpr char kDeclined = 'r';

// The instance's answer to a start that it does not take, the words on one line.
void decline(const local_boundary::InstanceChannel& client, const Error& why) {
  std::string answer(1, kDeclined);
  answer += one_line_text(why.full_text(), kMaxDeclineWords - 1).text();
  answer += '\n';
  std::size_t sent = 0;
  while (sent < answer.size()) {
    const auto n = client.send_some(std::string_view(answer).substr(sent));
    if (!n || *n == 0) return;
    sent += *n;
  }
}

// The words after a declining answer's byte, up to its line end, within the limit and the bound.
std::string decline_words(const local_boundary::InstanceChannel& channel) {
  std::string words;
  const auto deadline = std::chrono::steady_clock::now() + kHandOverLimit;
  while (words.size() < kMaxDeclineWords && words.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !channel.readable_within(left)) break;
    char buffer[256];
    const auto n = channel.receive_some(buffer);
    if (!n || !*n || **n == 0) break;
    words.append(buffer, **n);
  }
  words = words.substr(0, words.find('\n'));
  if (words.empty()) return "it gave no reason";
  return one_line_text(words, kMaxDeclineWords).text();
}

}  // namespace

namespace {

// A display's key within a channel's name: one past 34 characters is its first 16, "_h" and a
// hash of the whole key, so that with the stores' key the name is no longer than a display's
// alone once was, and its path fits a socket's.
std::string display_in_name(const std::string& key) {
  constexpr std::size_t kRoom = 34;
  constexpr std::size_t kHead = 16;
  if (key.size() <= kRoom) return key;
  return key.substr(0, kHead) + "_h" + crypto::sha256_hex(key).substr(0, 16);
}

}  // namespace

Result<std::filesystem::path> SingleInstance::socket_path(const Serves& serves) {
  // The stores by a key of fixed length, so that the path fits a socket's whatever their folders.
  const std::string stores = kept_stores_key(serves.stores);
  const std::string name =
      serves.display ? "korvel-app." + display_in_name(*serves.display) + "." + stores + ".sock"
                     : "korvel-app." + stores + ".sock";
  // The hand-over checks the folder itself before anything is sent, in its own words.
  if (auto runtime = platform::account_runtime_folder()) return *runtime / name;
  // With no runtime folder, a folder of this account's alone: made private, or refused as found
  // when another account made it first, may enter it, or may change a folder on the way.
  const auto own = platform::own_machine_temporary_folder("korvel-app");
  if (auto folder = files::Folder::open(own, files::uses::kPrivateTempFolder); !folder) {
    return folder.error();
  }
  // Held to the hand-over's rule of the folder, so that no start is refused there later.
  if (auto closed = platform::check_window_runtime_folder(own); !closed) return closed.error();
  return own / name;
}

std::optional<std::filesystem::path> SingleInstance::other_place_socket_path(
    const std::filesystem::path& socket, bool make) {
  const auto own = platform::own_machine_temporary_folder("korvel-app");
  if (socket.parent_path() == own) return std::nullopt;
  std::filesystem::path other = own / socket.filename();
  if (local_boundary::instance_channel_name(other) ==
      local_boundary::instance_channel_name(socket)) {
    return std::nullopt;
  }
  if (make && !files::Folder::open(own, files::uses::kPrivateTempFolder)) return std::nullopt;
  // A folder that is not there, or that the hand-over would refuse, is passed over.
  if (!platform::check_window_runtime_folder(own)) return std::nullopt;
  return other;
}

std::vector<std::filesystem::path> SingleInstance::previous_release_socket_paths(
    const std::filesystem::path& socket, const std::optional<std::string>& display) {
  const std::filesystem::path at =
      socket.parent_path() / (display ? "korvel-app." + *display + ".sock" : "korvel-app.sock");
  std::vector<std::filesystem::path> paths{at};
  if (auto other = other_place_socket_path(at, false)) paths.push_back(std::move(*other));
  return paths;
}

std::optional<std::filesystem::path> SingleInstance::earlier_releases_socket_path() {
  auto runtime = platform::runtime_folder_as_named();
  if (!runtime) return std::nullopt;
  return *runtime / "korvel-app.sock";
}

namespace {

// Whether the instance at the other end was started on `display` (a key; none: on no display) and
// names its stores by this start's variables, as its process's environment says.
bool started_as(const local_boundary::InstanceChannel& channel,
                const std::optional<std::string>& display) {
  const auto process = channel.peer_process();
  if (!process) return false;
  const auto environment = platform::environment_of_process(*process);
  const auto identities = platform::display_identities_of_process(*process);
  if (!environment || !identities || !same_stores_variables(*environment)) return false;
  if (!display) return identities->empty();
  for (const std::string& identity : *identities) {
    if (platform::display_key(identity) == *display) return true;
  }
  return false;
}

// Whether the start at the other end names its stores by other variables than this process, as
// its process's environment says: an earlier release's start, whose line names none. Unknown (its
// environment not read) is not other: such a start is taken as it always was.
bool started_with_other_stores(const local_boundary::InstanceChannel& channel) {
  const auto process = channel.peer_process();
  if (!process) return false;
  const auto environment = platform::environment_of_process(*process);
  return environment && !same_stores_variables(*environment);
}

// A start's line as this release writes it: its arguments and working folder, the display it is
// on (null for none) and the stores it keeps.
std::string start_line(const std::vector<std::string>& args, const SingleInstance::Serves& start) {
  std::string line = "{\"args\":[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) line += ',';
    json::append_string(line, args[i]);
  }
  std::error_code ec;
  line += "],\"cwd\":";
  json::append_string(line, std::filesystem::current_path(ec).string());
  line += ",\"display\":";
  if (start.display) {
    json::append_string(line, *start.display);
  } else {
    line += "null";
  }
  line += ",\"stores\":{\"config\":";
  json::append_string(line, start.stores.config);
  line += ",\"data\":";
  json::append_string(line, start.stores.data);
  line += ",\"profiles\":";
  json::append_string(line, start.stores.profiles);
  line += ",\"project_ui_state\":";
  json::append_string(line, start.stores.project_ui_state);
  line += "}}\n";
  return line;
}

// Why a start's line is not one of what `serves` names, none when it is. A line of this release
// names the display and the stores; at the earlier releases' name (`earlier_name`), a line that
// names no stores is an earlier release's start, which always reached the account's one instance
// there (the release before this one named its display, which is checked).
std::optional<std::string> not_served(const json::Value& line, const SingleInstance::Serves& serves,
                                      bool earlier_name) {
  const json::Value* display = line.as_object().find("display");
  const json::Value* stores = line.as_object().find("stores");
  if (!stores && earlier_name && !display) return std::nullopt;
  if (!display || (!stores && !earlier_name)) return "the start names no display or no stores";
  std::optional<std::string> named;
  if (display->kind() == json::Kind::String) {
    named = display->as_string();
  } else if (display->kind() != json::Kind::Null) {
    return "the start names its display in no known form";
  }
  if (named != serves.display) {
    return "this instance runs " + local_boundary::instance_place_words(serves.display) +
           ", and the start " + local_boundary::instance_place_words(named);
  }
  if (!stores) return std::nullopt;
  const auto place = [stores](std::string_view key) -> std::optional<std::string> {
    if (stores->kind() != json::Kind::Object) return std::nullopt;
    const json::Value* value = stores->as_object().find(key);
    if (!value || value->kind() != json::Kind::String) return std::nullopt;
    return value->as_string();
  };
  const auto config = place("config");
  const auto data = place("data");
  const auto profiles = place("profiles");
  const auto project_ui_state = place("project_ui_state");
  if (!config || !data || !profiles || !project_ui_state) {
    return "the start names its stores in no known form";
  }
  if (*config != serves.stores.config || *data != serves.stores.data) {
    return "this instance keeps its stores in " + serves.stores.config + " and " +
           serves.stores.data + ", and the start in " + *config + " and " + *data;
  }
  if (KeptStores{*config, *data, *profiles, *project_ui_state} != serves.stores) {
    return "this instance keeps its store files " + serves.stores.profiles + " and " +
           serves.stores.project_ui_state + ", and the start " + *profiles + " and " +
           *project_ui_state;
  }
  return std::nullopt;
}

}  // namespace

namespace {

// What is left of the hand-over's bound, never none: a socket's send bound of 0 would be none.
std::chrono::milliseconds left_until(std::chrono::steady_clock::time_point deadline) {
  return std::max(std::chrono::milliseconds(1), std::chrono::ceil<std::chrono::milliseconds>(
                                                    deadline - std::chrono::steady_clock::now()));
}

// One try of the hand-over (SingleInstance::hand_over), all of it by `deadline`.
SingleInstance::HandOverOutcome try_hand_over(const std::filesystem::path& socket_file,
                                              const std::vector<std::string>& args,
                                              const SingleInstance::Serves& start,
                                              bool earlier_name,
                                              std::chrono::steady_clock::time_point deadline) {
  using HandOver = SingleInstance::HandOver;
  using Connected = local_boundary::InstanceConnection::Kind;
  auto instance = local_boundary::connect_to_instance(socket_file, left_until(deadline));
  switch (instance.kind) {
    case Connected::nobody:
      return {HandOver::nobody, {}};
    case Connected::no_answer:
      return {HandOver::no_answer, {}};
    case Connected::refused:
      return {HandOver::not_ours, std::move(instance.refusal)};
    case Connected::connected:
      break;
  }
  local_boundary::InstanceChannel channel = std::move(instance.channel);
  if (earlier_name && !started_as(channel, start.display)) {
    return {HandOver::other_instance, {}};
  }
  if (auto fits = check_hand_over_fits(args); !fits) {
    return {HandOver::refused, fits.error().full_text()};
  }
  const std::string line = start_line(args, start);
  if (auto fits = check_hand_over_line_fits(line.size()); !fits) {
    return {HandOver::refused, fits.error().full_text()};
  }
  std::size_t sent = 0;
  while (sent < line.size()) {
    const auto n = channel.send_some(std::string_view(line).substr(sent));
    // The instance ended the hand-over, or took nothing for the send's whole bound: what it
    // answered before that is still read.
    if (!n || *n == 0) break;
    sent += *n;
  }
  // Wait for the running instance to confirm, so the hand-over is done when this start exits.
  // At the deadline the start stops taking an answer, then looks a last time: the instance acts
  // on a start only once its answer was taken, so one that answers later (stopped, or slow)
  // finds the start gone and drops what it read, and what the start says is what happens.
  const bool in_time = channel.readable_within(left_until(deadline));
  if (!in_time) channel.stop_receiving();
  char ok = 0;
  const auto got = channel.receive_some(std::span(&ok, 1));
  if (!got || !*got || **got != 1u) return {in_time ? HandOver::closed : HandOver::no_answer, {}};
  if (ok == kOtherInstance) return {HandOver::other_instance, {}};
  if (ok == kDeclined) return {HandOver::declined, decline_words(channel)};
  if (ok == kTaken && sent == line.size()) return {HandOver::taken, {}};
  return {HandOver::closed, {}};
}

}  // namespace

std::chrono::steady_clock::time_point SingleInstance::hand_over_deadline() {
  return std::chrono::steady_clock::now() + kHandOverLimit;
}

SingleInstance::HandOverOutcome SingleInstance::hand_over(
    WaitScope& scope, const std::filesystem::path& socket_file,
    const std::vector<std::string>& args, const Serves& start, bool earlier_name,
    std::optional<std::chrono::steady_clock::time_point> bound) {
  // An instance that closes a start unanswered is ending (or never took it): the start tries
  // again within the hand-over's bound, and finds the instance gone, or the one after it.
  const auto deadline = bound.value_or(hand_over_deadline());
  bool closed_before = false;
  for (;;) {
    const bool little_left = std::chrono::steady_clock::now() + kTryRoom >= deadline;
    auto outcome = try_hand_over(socket_file, args, start, earlier_name, deadline);
    // A try begun with too little of the bound left for an answer, after tries the instance
    // closed unanswered, is one more of those: the instance was not silent, the bound ran out.
    if (closed_before && little_left && outcome.kind == HandOver::no_answer) {
      outcome.kind = HandOver::closed;
    }
    closed_before = closed_before || outcome.kind == HandOver::closed;
    if (outcome.kind != HandOver::closed ||
        std::chrono::steady_clock::now() + kHandOverRetryPause >= deadline ||
        !pause_in(scope, kHandOverRetryPause)) {
      return outcome;
    }
  }
}

// A socket as it was made, so that the one removed at the end is this instance's own, found in
// the runtime folder checked when it was made.
struct SingleInstance::MadeSocket {
  files::Folder runtime_folder;
  files::Name name;
  files::FileIdentity identity;

  void remove() const {
    // Only the socket this instance made: one a later instance put there is left to it.
    auto found = runtime_folder.status_of(name);
    if (!found || !*found || (*found)->identity != identity) return;
    (void)runtime_folder.remove(name);
  }
};

// Every socket the instance made, and the claims it listens by, shared with a removal that may
// outlive it: each claim is held until its file is removed, so that no other start takes it
// first and a third meets no file of it.
struct SingleInstance::MadeSockets {
  std::mutex mutex;
  std::vector<std::shared_ptr<const MadeSocket>> sockets;
  std::vector<std::shared_ptr<const local_boundary::InstanceClaim>> claims;

  void remove_all() {
    std::vector<std::shared_ptr<const MadeSocket>> made;
    std::vector<std::shared_ptr<const local_boundary::InstanceClaim>> held;
    {
      std::lock_guard lock(mutex);
      made = sockets;
      held = claims;
    }
    // The socket first: a start that takes the claim once its file is gone finds no socket of
    // this instance's to connect to.
    for (const auto& socket : made) socket->remove();
    for (const auto& claim : held) claim->remove_its_file();
  }
  // What was made is removed and its claims let go of: a start that did not become the
  // instance holds none of them while it hands over again.
  void give_up() {
    remove_all();
    std::lock_guard lock(mutex);
    sockets.clear();
    claims.clear();
  }
};

// Whether starts are still taken, shared with the end of the taking that may outlive the instance,
// and the listeners while they live. The end waits for no start being handed over: one that was
// let through before it reaches the shell, which outlives the instance.
struct SingleInstance::Taking {
  std::mutex mutex;
  std::atomic<bool> ended{false};
  // The listeners' threads run from the instance's start, and take a start only once its shell
  // runs: a thread that could not be had then ends the start with words, where one first asked
  // for once the program was up would end a running program.
  std::atomic<bool> open{false};
  TaskCondition opened;
  std::vector<const platform::local_boundary::InstanceListener*> listeners;

  void open_taking() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    opened.notify_all();
  }
  // Whether starts are taken, once the taking opened or `most` passed.
  bool taken_within(std::chrono::milliseconds most) {
    std::unique_lock lock(mutex);
    // A thread of the instance's own, which its end wakes: no scope of anyone else's.
    opened.wait_until(
        lock, TaskClock::now() + most, [this] { return open || ended; }, nullptr);
    return open && !ended;
  }

  void add(const platform::local_boundary::InstanceListener& listener) {
    std::lock_guard lock(mutex);
    listeners.push_back(&listener);
  }
  void end() {
    {
      std::lock_guard lock(mutex);
      ended = true;
      for (const auto* listener : listeners) listener->shut_down();
    }
    opened.notify_all();
  }
  // The listeners are going with the instance.
  void forget_listeners() {
    std::lock_guard lock(mutex);
    listeners.clear();
  }
};

// One socket an instance listens on, with its listener's thread.
struct SingleInstance::Channel {
  std::filesystem::path socket;
  // The earlier releases' name, which this instance answers for its own display and stores: a
  // start of this release naming others is not taken here, and one naming neither is an earlier
  // release's.
  bool earlier_name = false;
  platform::local_boundary::InstanceListener listener;
  std::shared_ptr<const MadeSocket> made;
  std::thread thread;

  void remember_socket(MadeSockets& all) {
    if (auto claim = listener.claim()) {
      std::lock_guard lock(all.mutex);
      all.claims.push_back(std::move(claim));
    }
    auto name = files::Name::of(socket.filename().string());
    if (!name) return;
    auto folder = files::Folder::open(socket.parent_path(), files::uses::kRuntimeFolder);
    // The private folder that stands in for a runtime folder when none is named.
    if (!folder)
      folder = files::Folder::open(socket.parent_path(), files::uses::kPrivateTempFolder);
    if (!folder) return;
    auto found = folder->status_of(*name);
    if (!found || !*found || (*found)->kind != files::FileKind::socket) return;
    made = std::make_shared<const MadeSocket>(
        MadeSocket{std::move(*folder), std::move(*name), (*found)->identity});
    std::lock_guard lock(all.mutex);
    all.sockets.push_back(made);
  }

  void remove_socket() const {
    if (made) made->remove();
  }
};

SingleInstance::SingleInstance(std::filesystem::path socket_file, Serves serves,
                               OnSecondStart on_second_start,
                               std::optional<std::filesystem::path> also_at)
    : serves_(std::move(serves)),
      made_(std::make_shared<MadeSockets>()),
      taking_starts_(std::make_shared<Taking>()),
      on_second_start_(std::move(on_second_start)) {
  std::vector<std::filesystem::path> places{std::move(socket_file)};
  if (also_at) places.push_back(std::move(*also_at));
  std::vector<std::unique_ptr<Channel>> made;
  for (auto& place : places) {
    auto channel = std::make_unique<Channel>();
    channel->socket = std::move(place);
    channel->listener = local_boundary::listen_for_starts(channel->socket);
    if (channel->listener.claimed_elsewhere()) {
      // Another start holds this name's claim: it is the instance, or becoming it.
      claimed_elsewhere_ = true;
      made_->give_up();
      return;
    }
    if (!channel->listener.valid()) {
      if (made.empty()) return;
      // The other place alone could not be had: the instance listens at the first.
      continue;
    }
    channel->remember_socket(*made_);
    made.push_back(std::move(channel));
  }
  for (auto& channel : made) {
    taking_starts_->add(channel->listener);
    channels_.push_back(std::move(channel));
  }
  for (auto& channel : channels_) {
    if (start_serving(*channel)) continue;
    // No thread to answer on: no instance a later start could find.
    stopping_ = true;
    taking_starts_->end();
    for (auto& serving : channels_) {
      if (serving->thread.joinable()) serving->thread.join();
    }
    taking_starts_->forget_listeners();
    made_->give_up();
    channels_.clear();
    return;
  }
}

bool SingleInstance::listening() const {
  return !channels_.empty();
}

bool SingleInstance::claimed_elsewhere() const {
  return claimed_elsewhere_;
}

void SingleInstance::take_starts() {
  taking_starts_->open_taking();
}

bool SingleInstance::start_serving(Channel& channel) {
  try {
    channel.thread = std::thread([this, &channel] { serve(channel); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

bool SingleInstance::also_answer_earlier_releases(const std::filesystem::path& socket_file) {
  if (!listening()) return false;
  auto channel = std::make_unique<Channel>();
  channel->socket = socket_file;
  channel->earlier_name = true;
  // Never taken from an instance that still listens there, of either release.
  channel->listener = local_boundary::listen_for_starts(channel->socket);
  if (!channel->listener.valid()) return false;
  channel->remember_socket(*made_);
  taking_starts_->add(channel->listener);
  if (taking_starts_->ended) channel->listener.shut_down();
  Channel& serving = *channel;
  channels_.push_back(std::move(channel));
  if (!start_serving(serving)) {
    serving.listener.shut_down();
    serving.remove_socket();
    return false;
  }
  return true;
}

std::function<void()> SingleInstance::end_of_taking() const {
  return [taking = taking_starts_, made = made_] {
    taking->end();
    made->remove_all();
  };
}

std::function<void()> SingleInstance::removal_of_its_sockets() const {
  return [made = made_] { made->remove_all(); };
}

SingleInstance::~SingleInstance() {
  stopping_ = true;
  taking_starts_->end();
  taking_starts_->forget_listeners();
  for (const auto& channel : channels_) {
    if (channel->thread.joinable()) channel->thread.join();
    channel->remove_socket();
  }
  // Then each claim's file, still held: an end that comes before the end's own removals (a start
  // refused once it had become the instance) leaves none of them.
  made_->remove_all();
}

void SingleInstance::serve(Channel& channel) {
  // Memory that runs out on this thread (a bound on the address space, met also while the
  // program starts) closes the start it was taking unanswered, which tries again as at a lost
  // connection; the thread goes on taking starts, and never ends the program.
  constexpr std::chrono::milliseconds kPauseWithoutMemory{10};
  while (!stopping_ && !taking_starts_->ended) {
    try {
      serve_starts(channel);
      return;
    } catch (const std::bad_alloc&) {
      pause_without_memory(kPauseWithoutMemory,
                           [this] { return stopping_ || taking_starts_->ended; });
    }
  }
}

void SingleInstance::serve_starts(Channel& channel) {
  const local_boundary::InstanceListener& listener = channel.listener;
  while (!stopping_ && !taking_starts_->ended) {
    if (!taking_starts_->taken_within(kListenerLook)) continue;
    if (!listener.start_waiting_within(kListenerLook)) continue;
    // Only this account's own starts may hand arguments over.
    const local_boundary::InstanceChannel client = listener.accept_own_start();
    if (!client.valid()) continue;
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + kHandOverLimit;
    bool complete = false;
    while (!complete && line.size() <= kMaxHandOverLine) {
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
    if (!complete) {
      // A start that sent more than a hand-over holds is told so; one that went quiet, or
      // closed, has nobody to tell.
      if (auto fits = check_hand_over_line_fits(line.size()); !fits) decline(client, fits.error());
      continue;
    }
    if (auto fits = check_hand_over_line_fits(line.find('\n') + 1); !fits) {
      decline(client, fits.error());
      continue;
    }
    auto parsed = json::parse_value(std::string_view(line).substr(0, line.find('\n')));
    if (!parsed || parsed->kind() != json::Kind::Object) continue;
    const json::Value* args = parsed->as_object().find("args");
    const json::Value* cwd = parsed->as_object().find("cwd");
    if (!args || args->kind() != json::Kind::Array) continue;
    // A start of another display or other stores is never acted on: at the earlier releases'
    // name it is told to be an instance of its own, at this instance's own name it is declined.
    // An earlier release's start names no stores: its process is asked by which it names them.
    if (channel.earlier_name && !parsed->as_object().find("stores") &&
        started_with_other_stores(client)) {
      (void)client.send_some(std::string_view(&kOtherInstance, 1));
      continue;
    }
    if (auto other = not_served(*parsed, serves_, channel.earlier_name)) {
      if (channel.earlier_name) {
        (void)client.send_some(std::string_view(&kOtherInstance, 1));
      } else {
        decline(client, Error{"it is not this instance's start: " + *other});
      }
      continue;
    }
    std::vector<std::string> list;
    for (const json::Value& a : args->as_array()) {
      if (a.kind() == json::Kind::String) list.push_back(a.as_string());
    }
    // A start of an earlier release checked nothing before it sent.
    if (auto fits = check_hand_over_fits(list); !fits) {
      decline(client, fits.error());
      continue;
    }
    // Once the end has begun the start is closed unanswered, and it tries again: an instance
    // that is ending would lose what it was handed.
    if (taking_starts_->ended) return;
    // Everything the start's acting needs is made before it is answered: memory that runs out
    // after the answer would lose a start told it was taken.
    std::string folder = cwd && cwd->kind() == json::Kind::String ? cwd->as_string() : "";
    // Answered before it is acted on, and acted on only once the start took the answer: a start
    // that gave up waiting (its connection closed, or no longer taking the answer) said it was
    // not handed over, and a retry of it would be acted on twice.
    const auto answered = client.send_some(std::string_view(&kTaken, 1));
    if (!answered || *answered != 1) continue;
    on_second_start_(std::move(list), std::move(folder));
  }
}

}  // namespace korvel::app
