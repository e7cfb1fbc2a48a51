#pragma once

// One running instance per account, display and stores: the first start listens on a channel in
// the runtime folder (a private folder of the account's own when none is named) named for its
// display, by what the display is and not how its name is written, and for the stores it keeps
// (app/paths/kept_stores.h); a later start of the same display and stores hands its arguments and
// working folder over and exits. Its line names both, and the instance takes only a line naming
// its own. Earlier releases named one channel for every display ("korvel-app.sock"): a start looks
// there too, handing over only to an instance started on its display with its stores, and an
// instance answers there for its display while no other holds it, so that a start of either
// release reaches the window already open.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/paths/kept_stores.h"
#include "core/files/folder.h"
#include "core/files/os_error.h"
#include "core/result/result.h"
#include "platform/local_boundary/hand_over.h"

namespace korvel::app {

class WaitScope;

class SingleInstance {
 public:
  using OnSecondStart = std::function<void(std::vector<std::string> args, std::string cwd)>;

  // What an instance serves, and a start would be the instance of: the display by its key
  // (platform/display_names.h's display_key; none with no display) and the stores it keeps.
  struct Serves {
    std::optional<std::string> display;
    KeptStores stores;
  };

  // The socket path ("korvel-app.{display}.{stores key}.sock", "korvel-app.{stores key}.sock"
  // with no display; kept_stores_key's) for what `serves` names, in the one place of
  // this account that no variable of the environment moves (every start of the account on that
  // display meets there, with XDG_RUNTIME_DIR or TMPDIR or without): the runtime folder the
  // system makes for the account when it has one (the hand-over checks it before anything is
  // sent), else a folder of this account's own in the machine's temporary folder, made private.
  // The error says why that folder cannot be had (another account's, a link, one another
  // account may enter).
  static Result<std::filesystem::path> socket_path(const Serves& serves);
  // The same channel's name in the other place, where an instance whose channel is in the
  // runtime folder listens too and a start looks next: the private folder in the machine's
  // temporary folder, so that an instance started while the account had a runtime folder is
  // still found once that folder goes, and one started while it had none is found once it comes.
  // With `make`, the folder is made when it is not there (an instance's listening); without, it
  // is only looked at (a start's hand-over). None when `socket` is in that folder already, when
  // the folder is refused (it then plays no part, as before), or where both name one channel (a
  // Windows pipe, named by the file name alone).
  static std::optional<std::filesystem::path> other_place_socket_path(
      const std::filesystem::path& socket, bool make);
  // The one name earlier releases listened on for every display ("korvel-app.sock" in the
  // runtime folder, for a start with no display as well): none with no runtime folder (where
  // earlier releases had no instance's channel).
  static std::optional<std::filesystem::path> earlier_releases_socket_path();
  // The names the release before this one listened on for `display` ("korvel-app.{display}.sock",
  // "korvel-app.sock" with no display), in the folder of `socket` (socket_path's) and at its other
  // place: an instance of that release still running since the upgrade, which names no stores.
  static std::vector<std::filesystem::path> previous_release_socket_paths(
      const std::filesystem::path& socket, const std::optional<std::string>& display);

  enum class HandOver {
    taken,           // a running instance took the arguments: this process exits 0
    nobody,          // no instance listens: this process becomes the running one
    no_answer,       // one listens but did not confirm within the wait: it is left alone
    not_ours,        // what listens is not this account's own instance (another account's,
                     // or another program's): nothing was sent to it
    refused,         // the start passes a bound of the hand-over: nothing was sent
    declined,        // the instance read the start and did not take it, in its own words
    closed,          // the instance ended the hand-over before it answered
    other_instance,  // at the earlier releases' name, an instance of another display or other
                     // stores: it took nothing, and this start is an instance of its own
  };
  struct HandOverOutcome {
    HandOver kind;
    std::string refusal;  // why, when not ours, refused or declined (the instance's words, made
                          // safe)
  };
  // The whole hand-over, its tries among it, is bounded by 5 s: past it the start takes no
  // answer any more, and an instance answers a start before it acts on it and acts only once the
  // start took the answer, so that a start said no_answer (its instance stopped, or slow) is
  // never acted on later, and a taken one is acted on once.
  // An instance that closes the hand-over unanswered (one whose end has begun) is tried again
  // within the bound, the pauses between in `scope`; `closed` is what the last try found.
  // Sends nothing until the listener and its folder are found to be this account's own, and
  // nothing when the arguments pass a bound of app/shell/hand_over_bounds.h. The line names the
  // display this start is on (null for none) and the stores it keeps (earlier releases read past
  // both). At `earlier_name` (the earlier releases' name, whose instance names neither), the
  // instance's process is asked which displays it was started on and by which variables it named
  // its stores, and a start is handed only to one started on this start's display with its
  // stores: any other is other_instance, sent nothing.
  // With `bound`, the hand-over ends by it (a start's tries one after another within its one
  // bound, hand_over_deadline()'s).
  static HandOverOutcome hand_over(
      WaitScope& scope, const std::filesystem::path& socket, const std::vector<std::string>& args,
      const Serves& start, bool earlier_name = false,
      std::optional<std::chrono::steady_clock::time_point> bound = std::nullopt);
  // The end of a hand-over's bound of 5 s that begins now.
  static std::chrono::steady_clock::time_point hand_over_deadline();

  // Listens for later starts once it holds the display's claim (the one atomic step by which a
  // start becomes the instance: platform/local_boundary/hand_over.h's InstanceClaim, held until
  // the end's removal of its sockets); `on_second_start` runs on a listener's thread once
  // take_starts() is called (until then a later start's connection waits in the listener's
  // queue, within its hand-over's wait). The listener's thread starts here, so that a thread that
  // cannot be had is known before the shell runs: the instance is then not listening and leaves
  // no socket. A socket file that still accepts connections belongs to
  // a running instance and is never taken over; only one that refuses them (its instance is
  // gone) is replaced, by the claim's holder alone.
  // With `also_at` (other_place_socket_path's), it listens there too, by that name's claim
  // taken after the first's: a start that holds the first and finds the second held elsewhere
  // lets go of both (claimed_elsewhere), and one that cannot make the second listens at the first
  // alone.
  // A start's line is taken only when it names what `serves` names: one of another display or
  // other stores is declined in words, and one of this release that names neither is declined.
  SingleInstance(std::filesystem::path socket, Serves serves, OnSecondStart on_second_start,
                 std::optional<std::filesystem::path> also_at = std::nullopt);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  bool listening() const;
  // Not listening because another start holds the claim (it is becoming the instance, or is it):
  // this start hands over to it again within its bound rather than running beside it.
  bool claimed_elsewhere() const;
  // From now on the later starts are taken (and at the earlier releases' name, once answered
  // there): called once the shell runs (the window's loop turns, the headless shell reads its
  // input), so that a start is said handed over only to an instance that is up. Called once, on
  // the thread that made the instance (the window's loop runs there).
  void take_starts();
  // Also answers at the earlier releases' name for its display and stores, when no other instance
  // holds it: an earlier release started on this display hands over here. Only starts of this
  // display and these stores are taken there: a start of this release that names another display
  // (none among them) or other stores is answered so, and becomes an instance of its own. Whether
  // it listens there.
  bool also_answer_earlier_releases(const std::filesystem::path& socket);

  // The end of the taking, for the end's first step and any thread (a signal's) once the end has
  // begun, also past the instance's own end: the listeners stop listening and the sockets go, so
  // that a later start finds no instance and becomes one itself, and a start already connected is
  // closed unanswered (it tries again). It waits for nothing: a start let through just before
  // reaches the shell, which outlives the instance.
  std::function<void()> end_of_taking() const;

  // The removal of the sockets this instance made (each only while it is still the one made), for
  // an end that cannot wait for the listeners' threads: any thread may run it, once the instance
  // is gone too.
  std::function<void()> removal_of_its_sockets() const;

 private:
  struct Channel;
  struct MadeSocket;
  struct MadeSockets;
  struct Taking;
  // The channel's thread: takes starts until the instance ends, also past memory that ran out.
  void serve(Channel& channel);
  void serve_starts(Channel& channel);
  // Whether the channel's thread could be had.
  bool start_serving(Channel& channel);

  Serves serves_;
  std::shared_ptr<MadeSockets> made_;
  std::shared_ptr<Taking> taking_starts_;
  OnSecondStart on_second_start_;
  std::atomic<bool> stopping_{false};
  bool claimed_elsewhere_ = false;
  std::vector<std::unique_ptr<Channel>> channels_;
};

}  // namespace korvel::app
