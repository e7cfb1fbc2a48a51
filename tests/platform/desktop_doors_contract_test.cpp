// What the desktop program's doors promise on every system they have a body for, met through
// their headers alone: the keyring answers each call once, on its own thread, and an error never
// says a secret is gone (a keyring it can reach keeps and finds secrets by their entries, a newer
// one replacing the older); a multicast DNS browse is looked at without waiting, and one whose
// daemon is absent says why; the session bus link settles within its limit. The same cases run
// on Linux and, in the Windows build, under Wine (the credential store's body there).

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop_session/session_bus_link.h"
#include "platform/keyring/keyring.h"
#include "platform/mdns/mdns_browse.h"

namespace korvel::platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

constexpr milliseconds kCallDeadline{5000};

// One call's answers, taken on whichever thread gives them; shared with the taker, so that an
// answer that comes after the case stopped waiting lands in what the taker holds.
template <class Answer>
class Answers {
 public:
  std::function<void(Answer)> taker() const {
    return [state = state_](Answer answer) {
      std::lock_guard held(state->lock);
      state->got.push_back(std::move(answer));
      state->came.notify_all();
    };
  }
  // The one answer, within the keyring's deadline and a second more.
  Answer one() const {
    std::unique_lock held(state_->lock);
    const bool answered = state_->came.wait_for(held, kCallDeadline + seconds(1),
                                                [this] { return !state_->got.empty(); });
    if (!answered) throw std::runtime_error("the keyring did not answer within its deadline");
    return state_->got.front();
  }
  std::size_t count() const {
    std::lock_guard held(state_->lock);
    return state_->got.size();
  }

 private:
  struct State {
    std::mutex lock;
    std::condition_variable came;
    std::vector<Answer> got;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

std::string entry_store_name() {
  std::random_device random;
  return "contract-" + std::to_string(random()) + "-" + std::to_string(random());
}

Result<std::optional<std::string>> find(Keyring& keyring, const KeyringEntry& entry) {
  Answers<KeyringFound> answers;
  const auto call = keyring.start_find(entry, answers.taker());
  return answers.one();
}

Status<> store(Keyring& keyring, const KeyringEntry& entry, std::string_view secret) {
  Answers<Status<>> answers;
  const auto call = keyring.start_store(entry, "korvel contract test", secret, answers.taker());
  auto answer = answers.one();
  // Answered once: nothing more comes for the call.
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(answers.count(), 1u);
  return answer;
}

TEST(KeyringContract, KeepsAndFindsSecretsOrSaysWhyNotAndNeverThatOneIsGone) {
  const auto keyring = session_keyring(kCallDeadline);
  EXPECT_EQ(keyring->deadline(), kCallDeadline);
  const KeyringEntry entry{"korvel-contract-test", entry_store_name()};
  const auto stored = store(*keyring, entry, "first secret \xc3\xa9");
  if (!stored) {
    // No keyring to reach: every call says so, and none answers that the secret is gone.
    EXPECT_NE(stored.error().full_text().find("storing in the keyring"), std::string::npos);
    const auto found = find(*keyring, entry);
    ASSERT_FALSE(found) << "a keyring that keeps nothing answered a find";
    EXPECT_NE(found.error().full_text().find("reading from the keyring"), std::string::npos);
    return;
  }
  auto found = find(*keyring, entry);
  ASSERT_TRUE(found) << found.error().full_text();
  EXPECT_EQ(*found, std::optional<std::string>("first secret \xc3\xa9"));
  // A newer secret of the entry replaces the older; another entry holds none.
  ASSERT_TRUE(store(*keyring, entry, "second"));
  found = find(*keyring, entry);
  ASSERT_TRUE(found) << found.error().full_text();
  EXPECT_EQ(*found, std::optional<std::string>("second"));
  const auto other = find(*keyring, {entry.application, entry.store + "-other"});
  ASSERT_TRUE(other) << other.error().full_text();
  EXPECT_EQ(*other, std::nullopt);
}

// A secret as large as every keyring keeps is kept whole; one byte more is refused before the
// service is asked, and the entry keeps what it held.
TEST(KeyringContract, ASecretPastTheBoundIsRefusedAndTheOlderOneKept) {
  const auto keyring = session_keyring(kCallDeadline);
  const KeyringEntry entry{"korvel-contract-test", entry_store_name()};
  const auto reached = store(*keyring, entry, "small");
  if (!reached) {
    // No keyring to reach (the case above holds for that).
    EXPECT_NE(reached.error().full_text().find("storing in the keyring"), std::string::npos);
    return;
  }
  const std::string largest(kMostKeyringSecretBytes, 's');
  const auto stored = store(*keyring, entry, largest);
  ASSERT_TRUE(stored) << stored.error().full_text();
  auto found = find(*keyring, entry);
  ASSERT_TRUE(found) << found.error().full_text();
  EXPECT_EQ(*found, std::optional<std::string>(largest));
  const auto past = store(*keyring, entry, std::string(kMostKeyringSecretBytes + 1, 'p'));
  ASSERT_FALSE(past);
  EXPECT_NE(past.error().full_text().find("storing in the keyring"), std::string::npos);
  found = find(*keyring, entry);
  ASSERT_TRUE(found) << found.error().full_text();
  EXPECT_EQ(*found, std::optional<std::string>(largest));
}

TEST(KeyringContract, ACallStoppedIsAnsweredAtMostOnceAndTheKeyringEndsWithoutWaiting) {
  const Answers<KeyringFound> answers;
  const auto began = steady_clock::now();
  {
    const auto keyring = session_keyring(kCallDeadline);
    const auto call =
        keyring->start_find({"korvel-contract-test", entry_store_name()}, answers.taker());
    call->cancel();
  }
  // The keyring's end lets a call under way go rather than wait on it past a second.
  EXPECT_LT(steady_clock::now() - began, seconds(3));
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_LE(answers.count(), 1u);
}

TEST(MdnsBrowseContract, IsLookedAtWithoutWaitingAndAnAbsentDaemonIsSaidInWords) {
  MdnsBrowseRequest request;
  request.service_types = {"_korvel._tcp"};
  request.domain = "local";
  request.ranking_key = "rank";
  request.services_kept = 4;
  request.addresses_per_record = 2;
  request.services_browsed = 8;
  request.resolves_at_once = 2;
  auto browse = MdnsBrowse::start(request);
  ASSERT_TRUE(browse) << browse.error().full_text();
  const auto began = steady_clock::now();
  MdnsView view;
  // Until it has an answer of the daemon or its absence, within a bounded number of looks.
  for (int look = 0; look < 100; ++look) {
    view = browse->look();
    if (view.daemon != MdnsDaemon::asking) break;
    std::this_thread::sleep_for(milliseconds(50));
  }
  EXPECT_LT(steady_clock::now() - began, seconds(10));
  if (view.daemon == MdnsDaemon::absent) {
    EXPECT_FALSE(view.failure.empty());
    EXPECT_TRUE(view.records.empty());
  }
}

// Whatever the system's browse asks (a daemon, or the network itself), what it lists keeps the
// request's bounds and types, and its owner's end is not held by it.
TEST(MdnsBrowseContract, KeepsItsBoundsAndEndsWithItsOwner) {
  MdnsBrowseRequest request;
  request.service_types = {"_korvel._tcp", "_olmet._tcp"};
  request.domain = "local";
  request.ranking_key = "node_id";
  request.services_kept = 2;
  request.addresses_per_record = 1;
  request.services_browsed = 4;
  request.resolves_at_once = 2;
  std::optional<MdnsBrowse> browse;
  {
    auto started = MdnsBrowse::start(request);
    ASSERT_TRUE(started) << started.error().full_text();
    browse.emplace(std::move(*started));
  }
  MdnsView view;
  // Until it has listed what it hears for now and resolves nothing, so that what a responder
  // answered is in the view, or until it says the daemon is absent, within a bounded number of
  // looks.
  for (int look = 0; look < 200; ++look) {
    view = browse->look();
    if (view.daemon == MdnsDaemon::absent) break;
    if (view.daemon == MdnsDaemon::answered && view.listed && !view.resolving) break;
    std::this_thread::sleep_for(milliseconds(50));
  }
  if (view.daemon == MdnsDaemon::answered) {
    EXPECT_LE(view.browsing_since, steady_clock::now());
    EXPECT_LE(view.records.size(), request.services_kept * request.addresses_per_record);
    for (const MdnsRecord& record : view.records) {
      EXPECT_LE(record.addresses.size(), request.addresses_per_record);
      EXPECT_EQ(record.domain, "local");
      EXPECT_TRUE(record.type == "_korvel._tcp" || record.type == "_olmet._tcp") << record.type;
    }
  }
  const auto ending = steady_clock::now();
  browse.reset();
  EXPECT_LT(steady_clock::now() - ending, seconds(3));
}

TEST(SessionBusLinkContract, SettlesWithinItsLimit) {
  const auto began = steady_clock::now();
  const auto link = SessionBusLink::begin();
  ASSERT_NE(link, nullptr);
  (void)link->settle();
  EXPECT_LT(steady_clock::now() - began, SessionBusLink::kConnectLimit + seconds(2));
}

}  // namespace
}  // namespace korvel::platform
