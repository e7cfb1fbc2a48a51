// What the doors to the system's threads, folders, paths and sockets promise on every system, met
// through their headers alone: a thread of the program's own runs its body and is joined by its
// owner's end, and a stack that cannot be had is refused; the temporary folder is a folder, and
// this account's own folder lies in it; a path's status tells what is there and the system's
// refusal; a short exchange on a loopback connection waits, sends and receives as it says, and a
// socket opened for a library is one. The same cases run on Linux and, in the Windows build,
// under Wine.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/files/path_text.h"
#include "core/files/socket_handle.h"
#include "core/system_random.h"
#include "platform/anonymous_pages.h"
#include "platform/cloexec_socket.h"
#include "platform/environment_variables.h"
#include "platform/interface_addresses.h"
#include "platform/local_boundary/own_program.h"
#include "platform/local_boundary/program_lookup.h"
#include "platform/local_boundary/system_names.h"
#include "platform/loopback_probe.h"
#include "platform/path_status.h"
#include "platform/program_file_name.h"
#include "platform/socket_io.h"
#include "platform/socket_open.h"
#include "platform/stack_memory.h"
#include "platform/system_words.h"
#include "platform/tcp_keep_alive.h"
#include "platform/temporary_folder.h"
#include "platform/threads.h"
#include "platform/wake_event.h"
#include "tests/support/under_wine.h"

namespace korvel::platform {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::steady_clock;

TEST(ThreadsContract, ABodyRunsOnAThreadOfItsOwnAndItsOwnersEndWaitsForIt) {
  // A default-made id stands for no thread, so it still compares equal to std::thread::id{} after
  // the join if the body did not run.
  std::thread::id ran_on;
  auto joined = NamedThread::start("joined", std::size_t{1} << 20,
                                   [&] { ran_on = std::this_thread::get_id(); });
  ASSERT_TRUE(joined.ok()) << joined.error().message;
  // The join orders the body's write to ran_on before the reads below, which is why a plain
  // variable is enough here.
  joined->join();
  EXPECT_NE(ran_on, std::thread::id{});
  EXPECT_NE(ran_on, std::this_thread::get_id());
  joined->join();  // a second join waits for nothing

  // Declared outside the block so that it outlives the thread that writes it and can be read once
  // the owner is gone.
  std::atomic<bool> done{false};
  {
    // Linux keeps 15 characters of a thread's name and refuses a longer one. This name has 35, and
    // the start must succeed all the same.
    auto slow =
        NamedThread::start("a-name-longer-than-the-system-keeps", std::size_t{8} << 20, [&] {
          // The sleep makes it likely that the block ends while the body still runs. Without a
          // wait in the owner's end, done would then still be false at the check.
          std::this_thread::sleep_for(50ms);
          done = true;
        });
    ASSERT_TRUE(slow.ok()) << slow.error().message;
  }
  EXPECT_TRUE(done) << "the owner's end waited for the body";
}

TEST(ThreadsContract, AStackThatCannotBeHadIsRefusedInTheSystemsWordsAndNothingRuns) {
  // Past the address space of any process; and past what a size of 32 bits holds, with a small
  // stack's bytes beyond it, which must not be taken for that small stack.
  for (const std::size_t stack : {std::size_t{1} << 62, (std::size_t{1} << 48) + (64 << 10)}) {
    // Cut to its low 32 bits, 2^48 + 65536 becomes 65536 and 2^62 becomes 0. A size narrowed on
    // its way to the system could therefore start a thread, and the refusal expected below would
    // be missing.
    SCOPED_TRACE(stack);
    std::atomic<bool> ran{false};
    auto thread = NamedThread::start("too-big", stack, [&] { ran = true; });
    ASSERT_FALSE(thread.ok());
    // Matched up to the opening words alone, because the number that follows differs between
    // systems.
    EXPECT_NE(thread.error().message.find("(os error "), std::string::npos)
        << thread.error().message;
    EXPECT_FALSE(ran);
  }
}

TEST(ThreadsContract, WorkTimeGrowsWithWork) {
  const auto began = this_thread_work_time();
  EXPECT_GE(began.count(), 0);
  // Work until the clock has moved, within a bound for a loaded machine.
  const auto give_up = steady_clock::now() + 10s;
  // Volatile keeps the compiler from dropping the loop or working out its sum beforehand, which
  // would leave the thread with next to no work time.
  volatile std::uint64_t sum = 0;
  // The work clock is read after every 10000 additions and must move by 20 ms. The wall clock
  // bounds the wait, since a thread that gets no processor gains no work time.
  while (this_thread_work_time() - began < 20ms && steady_clock::now() < give_up) {
    for (int i = 0; i < 10000; ++i) sum = sum + static_cast<std::uint64_t>(i);
  }
  EXPECT_GE(this_thread_work_time() - began, 20ms);
}

TEST(TemporaryFolderContract, IsAnAbsoluteFolderThatHoldsTheAccountsOwn) {
  const fs::path temporary = temporary_folder();
  EXPECT_TRUE(temporary.is_absolute()) << temporary;
  std::error_code failed;
  EXPECT_TRUE(fs::is_directory(temporary, failed)) << temporary;
  const fs::path own = own_temporary_folder("korvel-test-use");
  // Holds for a direct child alone: with own as temporary/a/b, the right side would be temporary/b
  // and the comparison would fail.
  EXPECT_EQ(own, temporary / own.filename()) << "in the temporary folder itself";
  // rfind from position 0 can match at the very start alone, so this asks for a prefix and leaves
  // the rest of the name free.
  EXPECT_EQ(own.filename().string().rfind("korvel-test-use", 0), 0u) << own;
  // A name with a random or counted part would fail here; a later call has to reach the same
  // folder.
  EXPECT_EQ(own_temporary_folder("korvel-test-use"), own) << "the same every time";
  EXPECT_NE(own_temporary_folder("another-use"), own);
}

// A folder of the test's own in the system's temporary folder, removed at its end.
class PathStatusContract : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    // The random number keeps runs that share the temporary folder apart. Should the name exist
    // already, create_directory returns false and the case stops instead of using a folder it did
    // not make.
    root_ = temporary_folder() / ("korvel-path-status-" + std::to_string(random()));
    ASSERT_TRUE(fs::create_directory(root_));
  }
  void TearDown() override {
    std::error_code ignored;
    // The overload with an error code does not throw, so a file that cannot be removed does not
    // fail a case that passed.
    fs::remove_all(root_, ignored);
  }
  // Writes the bytes and returns the full path. A name may hold a folder, as "second/tool.EXE"
  // does, but that folder must exist first, because the stream creates none and its failure is not
  // reported here.
  fs::path file(const std::string& name, const std::string& bytes) const {
    const fs::path path = root_ / name;
    // The unnamed stream is closed at the end of this statement, so the whole content is in the
    // file before its status is asked for. Binary mode keeps "\n" a single byte on Windows.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  fs::path root_;
};

TEST_F(PathStatusContract, WhatIsThereItsSizeAndTheSystemsRefusal) {
  const fs::path program = file("program", "twelve bytes");
  // Neither path ends in a link, so both ways of asking must give the same answers.
  for (const LinkAtEnd link : {LinkAtEnd::followed, LinkAtEnd::not_followed}) {
    const auto seen = path_status(program, link);
    ASSERT_TRUE(seen.ok()) << seen.error().message();
    EXPECT_EQ(seen->kind, files::FileKind::regular);
    EXPECT_EQ(seen->size, 12u);
    const auto folder = path_status(root_, link);
    ASSERT_TRUE(folder.ok()) << folder.error().message();
    EXPECT_EQ(folder->kind, files::FileKind::folder);
    // path_status reports a missing path as an error, whereas status_of_path below reports it as a
    // success that holds no value.
    EXPECT_EQ(path_status(root_ / "missing", link).error(), files::SystemCondition::not_found);
    EXPECT_NE(folder->identity, seen->identity);
  }
  const auto found = status_of_path(program);
  ASSERT_TRUE(found.ok()) << found.error().message();
  // Two layers to open: the outer result tells whether the system answered, the inner optional
  // whether anything is there.
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->kind, files::FileKind::regular);
  EXPECT_EQ((*found)->size, 12u);
  const auto missing = status_of_path(root_ / "missing");
  ASSERT_TRUE(missing.ok()) << missing.error().message();
  EXPECT_FALSE(missing->has_value()) << "nothing there is no error";
  const auto through_a_file = status_of_path(program / "inside");
  // Systems differ on a path that goes on past a regular file, so a refusal is accepted as well as
  // an empty answer. A status found there is not.
  if (through_a_file.ok()) {
    EXPECT_FALSE(through_a_file->has_value()) << "a path through a file leads to nothing";
  }
}

TEST_F(PathStatusContract, AFileRenamedIntoThePlaceIsAnother) {
  const fs::path program = file("program", "old");
  const auto before = status_of_path(program);
  // ok() comes first because the value may be read only from a success; the second part then asks
  // whether the optional holds a status.
  ASSERT_TRUE(before.ok() && *before);
  EXPECT_EQ(status_of_path(program)->value().identity, (*before)->identity) << "the same file";
  // The staged file is written while the old one still exists, so the two cannot share an
  // identity. Removing the old file first could let the file system reuse its number. Both hold
  // three bytes, so the size could not tell them apart.
  fs::rename(file("staged", "new"), program);
  const auto after = status_of_path(program);
  ASSERT_TRUE(after.ok() && *after);
  EXPECT_NE((*after)->identity, (*before)->identity);
}

using ProgramLookupContract = PathStatusContract;

TEST_F(ProgramLookupContract, TheFirstProgramOfAnAbsoluteEntryIsFoundAndRelativeOnesNameNothing) {
  using local_boundary::find_program_in;
  const local_boundary::SystemNames& names = local_boundary::this_systems_names();
  const std::string separator(1, names.search_path_separator);
  fs::create_directory(root_ / "first");
  fs::create_directory(root_ / "second");
  // The ending given, so that both systems look for the same file.
  const fs::path program = file("second/tool.EXE", "#!/bin/sh\n");
  // A file written through a stream has no execute permission on Linux, and the lookup is for
  // programs that can be run.
  fs::permissions(program, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add);
  const std::string first = files::path_utf8(root_ / "first");
  const std::string second = files::path_utf8(root_ / "second");
  // No value means no refusal. Asked before the lookups, so that a file unfit to run shows up here
  // and not as a failed search.
  EXPECT_EQ(local_boundary::program_file_refusal(program), std::nullopt);

  // The first entry is an empty folder, so the search has to go on to the second, where "tool"
  // with the ending ".EXE" names the file. The entry without it must not be listed as refused.
  const auto found = find_program_in("tool", first + separator + second, names, ".EXE");
  EXPECT_EQ(found.found, program);
  EXPECT_TRUE(found.refused.empty());
  // Empty and relative entries name no folder, whatever the working folder holds.
  const fs::path before = fs::current_path();
  // From root_, the relative entry "second" would really lead to the program. In any other working
  // folder the checks below could pass merely because nothing was there.
  fs::current_path(root_);
  // In turn: no path at all, two empty entries, a plain relative entry, one that starts at the
  // working folder, and an absolute folder without the program.
  for (const std::string& path :
       {std::string(), separator, std::string("second"), "." + separator + "second", first}) {
    SCOPED_TRACE(path);
    const auto none = find_program_in("tool", path, names, ".EXE");
    EXPECT_FALSE(none.found.has_value());
    EXPECT_TRUE(none.refused.empty());
  }
  // The working folder belongs to the whole process, and Windows does not remove a folder that is
  // in use as one. The loop uses EXPECT, not ASSERT, so a failed check still reaches this line
  // before the clean-up.
  fs::current_path(before);
  // A name that holds a folder is never looked up, though it names a program from an entry.
  const std::string root = files::path_utf8(root_);
  for (const char path_separator : names.path_separators) {
    // Joined to root_, this name would lead to the real second/tool.EXE, so finding nothing shows
    // that the name itself was turned away.
    const std::string name = std::string("second") + path_separator + "tool";
    SCOPED_TRACE(name);
    const auto none = find_program_in(name, root, names, ".EXE");
    EXPECT_FALSE(none.found.has_value());
    EXPECT_TRUE(none.refused.empty());
  }
  // Splitting keeps empty and relative entries in their places: with ':' as separator,
  // "first::rel" gives three entries, the middle one empty.
  EXPECT_EQ(local_boundary::search_path_entries(first + separator + separator + "rel", names),
            (std::vector<fs::path>{root_ / "first", "", "rel"}));
  // With ':' as separator, "rel:first::second" becomes "first:second": the relative and the empty
  // entry go, and no stray separator stays behind.
  EXPECT_EQ(local_boundary::search_path_without_relative_entries(
                "rel" + separator + first + separator + separator + second, names),
            first + separator + second);
}

// The program's own PATH (and, where the system names programs by their endings, PATHEXT) set to
// a folder of the test's for the case, given back as it was after.
class OwnSearchPath : public PathStatusContract {
 protected:
  void TearDown() override {
    // Values go back in the order they were saved, so a case should set each name once. After a
    // second set, the last value written back would be the case's own first one.
    for (const auto& [name, value] : before_) {
      (void)set_environment_variable(name, value.value_or(""));
    }
    PathStatusContract::TearDown();
  }
  void set(const std::string& name, const std::string& value) {
    // The old value is saved before the change, so TearDown has it even when setting the new one
    // fails.
    before_.emplace_back(name, environment_value(name));
    ASSERT_TRUE(set_environment_variable(name, value));
  }

 private:
  // Names with the values they had before the case; no value stands for a variable that was not
  // set.
  std::vector<std::pair<std::string, std::optional<std::string>>> before_;
};

TEST_F(OwnSearchPath, AProgramOnThePathIsFoundByItsNameOrWithItsEndingAndAMissingOneIsNot) {
  using local_boundary::find_program;
  fs::create_directory(root_ / "empty");
  fs::create_directory(root_ / "bin");
  const fs::path program = file("bin/tool.EXE", "#!/bin/sh\n");
  fs::permissions(program, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add);
  const std::string separator(1, local_boundary::this_systems_names().search_path_separator);
  set("PATH", files::path_utf8(root_ / "empty") + separator + files::path_utf8(root_ / "bin"));
  set("PATHEXT", ".EXE;.COM");
  EXPECT_EQ(local_boundary::search_path(),
            files::path_utf8(root_ / "empty") + separator + files::path_utf8(root_ / "bin"));

  EXPECT_EQ(find_program("tool.EXE").found, program) << "a name with its ending";
  // Only a system that names programs by their endings tries them on a bare name.
  const auto bare = find_program("tool");
  // Where endings are in use, they are the PATHEXT value set above, and "tool" becomes "tool.EXE".
  // Elsewhere the bare name must match a file exactly, and bin holds none called "tool".
  if (local_boundary::program_endings()) {
    EXPECT_EQ(local_boundary::program_endings(), ".EXE;.COM");
    EXPECT_EQ(bare.found, program);
  } else {
    EXPECT_EQ(bare.found, std::nullopt);
  }
  const auto missing = find_program("no-such-tool");
  EXPECT_EQ(missing.found, std::nullopt);
  EXPECT_TRUE(missing.refused.empty());
}

TEST(SystemRandomContract, AFillTakesTheWholeBufferAndTwoFillsDiffer) {
  // Buffers of zeros past a mebibyte, which a system may give in pieces: a short fill, or one
  // that fills a piece twice, leaves the end as it was.
  std::vector<std::uint8_t> first((std::size_t{1} << 21) + 4096), second(4096);
  ASSERT_TRUE(crypto::fill_from_system_random(first));
  ASSERT_TRUE(crypto::fill_from_system_random(second));
  // 64 bytes left zero by chance happen once in 2^512 fills.
  const auto zero = [](std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t byte) { return byte == 0; });
  };
  EXPECT_FALSE(zero(std::span(first).last(64))) << "the end of the buffer is filled";
  EXPECT_FALSE(zero(std::span(first).first(64))) << "its start is filled";
  EXPECT_FALSE(zero(std::span(second).last(64)));
  // The range compared is the 4096 bytes of the second buffer, so the longer first one is not read
  // past its end.
  EXPECT_FALSE(std::equal(second.begin(), second.end(), first.begin())) << "two fills differ";
  EXPECT_TRUE(crypto::fill_from_system_random({})) << "nothing asked, nothing to fail";
}

// A loopback connection: its own end through the probe's door, its peer accepted by Asio.
struct Connection {
  // Declared first because the acceptor and the peer are built on it. Members are destroyed in
  // reverse order, so both are gone before their context.
  asio::io_context context;
  asio::ip::tcp::acceptor acceptor{context};
  asio::ip::tcp::socket peer{context};
  files::UniqueSocket own_end;

  Connection() {
    // Port 0 lets the system pick a free one, which local_endpoint() tells after the bind. A fixed
    // port could be taken by another program.
    const asio::ip::tcp::endpoint at(asio::ip::address_v4::loopback(), 0);
    acceptor.open(at.protocol());
    acceptor.bind(at);
    acceptor.listen();
    // Connecting before accepting works on a single thread, because the system completes the
    // connection in the listen queue.
    auto connected = connect_loopback(acceptor.local_endpoint().port(), steady_clock::now() + 10s);
    EXPECT_TRUE(connected.ok()) << connected.error().message;
    // With no connection queued, the blocking accept below would hang. The early return leaves
    // own_end empty, which is why the cases check own_end.valid() before going on.
    if (!connected.ok()) return;
    own_end = std::move(*connected);
    acceptor.accept(peer);
  }
};

TEST(SocketIoContract, AWaitEndsAtTheDeadlineAtDataOrAtItsOwnersEnd) {
  struct Case {
    const char* name;
    bool peer_wrote;
    SocketEvent event;
    bool stop_ended;
    // Counted from the moment the wait starts; a negative value is a deadline already past. The 10
    // s ones are there to stop a hang and should not run out.
    std::chrono::milliseconds deadline;
    SocketWait expected;
  };
  const Case cases[] = {
      {"nothing to read", false, SocketEvent::readable, false, 50ms, SocketWait::timed_out},
      {"a deadline passed already", true, SocketEvent::readable, false, -1ms,
       SocketWait::timed_out},
      {"the peer wrote", true, SocketEvent::readable, false, 10s, SocketWait::ready},
      {"room to write", false, SocketEvent::writable, false, 10s, SocketWait::ready},
      {"the owner ended, nothing to read", false, SocketEvent::readable, true, 10s,
       SocketWait::stopped},
      {"the owner ended, the socket ready too", true, SocketEvent::readable, true, 10s,
       SocketWait::stopped},
  };
  // A new connection for each case, so that bytes left unread by one cannot make the next one
  // ready.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connection connection;
    ASSERT_TRUE(connection.own_end.valid());
    if (c.peer_wrote) asio::write(connection.peer, asio::buffer("hi", 2));
    const WakeEvent owner = WakeEvent::make();
    ASSERT_TRUE(owner.valid());
    // Set before the wait begins, so the wait must notice an end that has already happened, and
    // must prefer it to a socket that is ready.
    if (c.stop_ended) owner.set();
    EXPECT_EQ(wait_for_socket(connection.own_end, c.event, steady_clock::now() + c.deadline,
                              owner.token()),
              c.expected);
  }
}

TEST(SocketIoContract, ASendAndAReceiveCarryTheBytesAndTheEndOfThePeersSide) {
  Connection connection;
  ASSERT_TRUE(connection.own_end.valid());
  // A send may take fewer bytes than offered, so what follows goes by *sent and not by the five
  // letters of "hello".
  const auto sent = send_some(connection.own_end, "hello");
  ASSERT_TRUE(sent.ok()) << sent.error().message;
  ASSERT_GT(*sent, 0u);
  std::array<char, 8> heard{};
  // Blocks until exactly *sent bytes have come; asking for the full five after a shorter send
  // would wait without end.
  asio::read(connection.peer, asio::buffer(heard.data(), *sent));
  EXPECT_EQ(std::string_view(heard.data(), *sent), std::string_view("hello").substr(0, *sent));

  asio::write(connection.peer, asio::buffer("back", 4));
  // Closes the peer's sending side alone. The four bytes already written still arrive, and the end
  // comes after them.
  connection.peer.shutdown(asio::ip::tcp::socket::shutdown_send);
  std::string received;
  bool ended = false;
  // Smaller than "back", so the text needs at least two receives, for instance "bac" and then "k".
  std::array<char, 3> into{};
  for (int tries = 0; tries < 100 && !ended; ++tries) {
    ASSERT_EQ(wait_for_socket(connection.own_end, SocketEvent::readable, steady_clock::now() + 10s),
              SocketWait::ready);
    const auto got = receive_some(connection.own_end, into);
    ASSERT_TRUE(got.ok()) << got.error().message;
    // An empty optional means that no bytes were there after all, which differs from a count of 0,
    // the end of the peer's side.
    if (!got->has_value()) continue;  // nothing after all
    if (**got == 0) ended = true;
    received.append(into.data(), **got);
  }
  EXPECT_EQ(received, "back");
  EXPECT_TRUE(ended) << "the peer's end is a receive of no bytes";
}

TEST(SocketIoContract, AShutDownEndsThePeersWaitAndASendToAGonePeerIsAnError) {
  Connection connection;
  ASSERT_TRUE(connection.own_end.valid());
  shut_down(connection.own_end);
  std::array<char, 4> into{};
  boost::system::error_code heard;
  // The peer's read blocks, so it returns because own_end was shut down; no byte had been sent
  // before.
  EXPECT_EQ(connection.peer.read_some(asio::buffer(into), heard), 0u);
  EXPECT_EQ(heard, asio::error::eof);

  Connection gone;
  ASSERT_TRUE(gone.own_end.valid());
  gone.peer.set_option(asio::socket_base::linger(true, 0));  // a reset, not a close
  gone.peer.close();
  // Without the send's own guard a Linux program would end at a signal here.
  std::optional<Result<std::size_t>> sent;
  // The first sends may succeed, as the reset can still be on its way. A hundred tries 10 ms apart
  // give it about a second to show.
  for (int tries = 0; tries < 100; ++tries) {
    sent = send_some(gone.own_end, "late");
    if (!sent->ok()) break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(sent.has_value());
  ASSERT_FALSE(sent->ok());
  EXPECT_NE(sent->error().message.find("(os error "), std::string::npos) << sent->error().message;
}

TEST(SocketHandleContract, AnOwnedSocketIsClosedOnceAndReleasedToItsTaker) {
  Connection connection;
  ASSERT_TRUE(connection.own_end.valid());
  // Kept as a plain value for comparison; it owns nothing and closes nothing.
  const files::NativeSocket native = connection.own_end.get();
  files::UniqueSocket moved = std::move(connection.own_end);
  EXPECT_FALSE(connection.own_end.valid()) << "the one moved from holds none";
  files::UniqueSocket taken(moved.release());
  EXPECT_FALSE(moved.valid());
  EXPECT_EQ(taken.get(), native);
  // A send that works shows that neither the move nor the release closed the socket on the way.
  const auto sent = send_some(taken, "x");
  ASSERT_TRUE(sent.ok()) << sent.error().message;
  EXPECT_EQ(*sent, 1u) << "still open";
  taken.close();
  EXPECT_FALSE(taken.valid());
  taken.close();  // nothing to close
  // Its peer sees the end.
  std::array<char, 4> into{};
  boost::system::error_code heard;
  // The "x" sent above has to be read first, because the end of the stream is reported after the
  // bytes before it.
  EXPECT_EQ(asio::read(connection.peer, asio::buffer(into.data(), 1), heard), 1u);
  EXPECT_EQ(connection.peer.read_some(asio::buffer(into), heard), 0u);
  EXPECT_EQ(heard, asio::error::eof);
}

TEST(SocketOpenContract, ASocketForALibraryIsMade) {
  // The socket(2) numbers, the same on both systems: AF_INET 2, SOCK_STREAM 1, SOCK_DGRAM 2,
  // IPPROTO_TCP 6, IPPROTO_UDP 17.
  const struct { int family, type, protocol; } kinds[] = {{2, 1, 6}, {2, 1, 0}, {2, 2, 17}};
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.type);
    // In the second kind, protocol 0 leaves the choice to the system, which gives TCP for an IPv4
    // stream socket.
    const files::UniqueSocket made = open_socket_for_library(kind.family, kind.type, kind.protocol);
    EXPECT_TRUE(made.valid());
  }
  EXPECT_FALSE(open_socket_for_library(-1, 1, 0).valid()) << "no such family";
}

TEST(SocketOpenContract, AProgramsOwnTcpSocketTakesTheBound) {
  if (korvel::testing::under_wine()) {
    GTEST_SKIP() << "Wine takes no bound on unacknowledged bytes (TCP_MAXRT)";
  }
  asio::io_context context;
  asio::ip::tcp::socket socket(context);
  socket.open(asio::ip::tcp::v4());
  EXPECT_TRUE(bound_unacknowledged_bytes(socket));
}

TEST(SocketSetUpContract, SocketsOpenCloseOnExecAndAConnectionTakesItsKeepAlive) {
  asio::io_context context;
  asio::ip::tcp::socket tcp(context);
  // The call returns an error, so false means success; the last open of this case expects true,
  // because that socket is open already.
  EXPECT_FALSE(open_cloexec(tcp, asio::ip::tcp::v4()));
  EXPECT_TRUE(tcp.is_open());
  asio::ip::tcp::acceptor acceptor(context);
  EXPECT_FALSE(open_cloexec(acceptor, asio::ip::tcp::v6()));
  EXPECT_TRUE(acceptor.is_open());
  asio::ip::udp::socket udp(context);
  EXPECT_FALSE(open_cloexec(udp, asio::ip::udp::v4()));
  EXPECT_TRUE(udp.is_open());
  EXPECT_TRUE(open_cloexec(udp, asio::ip::udp::v4())) << "an open socket is not opened again";

  Connection connection;
  ASSERT_TRUE(connection.own_end.valid());
  const auto kept = keep_alive(connection.peer, 30s, 5s);
  EXPECT_TRUE(kept.ok()) << kept.error().message;
}

TEST(InterfaceAddressesContract, TheLoopbackInterfacesAddressIsListed) {
  const InterfaceIpv4Addresses listed = list_interface_ipv4_addresses();
  ASSERT_FALSE(listed.error.has_value()) << *listed.error;
  EXPECT_NE(std::find(listed.addresses.begin(), listed.addresses.end(), 0x7f000001u),
            listed.addresses.end());
}

TEST(SystemWordsContract, EachFacilityIsNamedAndTheExampleHoldsTheProgramsPlace) {
  const SystemWords& words = system_words();
  for (const std::string_view word :
       {words.machine_rights_tool, words.machine_rights, words.machine_rights_holder,
        words.run_with_machine_rights, words.machine_service, words.restart_machine_service,
        words.owner_only_file}) {
    EXPECT_FALSE(word.empty());
  }
  // The text is a pattern: the mark has to be in it for a program's path to be put in its place.
  EXPECT_NE(words.users_program_example.find("{program}"), std::string_view::npos)
      << words.users_program_example;
  EXPECT_EQ(&system_words(), &words) << "one table";
}

TEST(StackMemoryContract, AStackIsHadWholeOnlyWithItsRoomBesideIt) {
  // Counted in pages because their size varies: with pages of 4096 bytes this is 65536.
  const std::size_t size = page_size() * 16;
  auto stack = StackMemory::reserve(size, std::size_t{1} << 20);
  ASSERT_TRUE(stack.has_value());
  ASSERT_NE(stack->bottom(), nullptr);
  EXPECT_EQ(stack->size(), size);
  // Every page of it takes writes, its lowest byte and its highest.
  auto* bytes = static_cast<unsigned char*>(stack->bottom());
  // Memory is given by the page, so one write in each of the 16 pages shows that the whole stack
  // can be used.
  for (std::size_t at = 0; at < size; at += page_size()) bytes[at] = 1;
  bytes[size - 1] = 2;
  EXPECT_EQ(bytes[size - 1], 2);
  StackMemory moved = std::move(*stack);
  // Moving the owner leaves the memory at its address, so pointers into the stack stay good.
  EXPECT_EQ(moved.bottom(), bytes);
  EXPECT_EQ(stack->bottom(), nullptr) << "the one moved from holds none";
  // Room that no address space has.
  EXPECT_FALSE(StackMemory::reserve(size, std::size_t{1} << 62).has_value());
}

TEST(OwnProgramContract, TheRunningProgramIsThisTestsFileByThisSystemsName) {
  const auto self = local_boundary::running_program_path();
  ASSERT_TRUE(self.ok()) << self.error().message();
  EXPECT_TRUE(self->is_absolute());
  // The two helpers are checked as a pair: one turns the program's name into this system's file
  // name, the other turns it back.
  EXPECT_EQ(self->filename().string(), program_file_name("platform_contract_test"));
  EXPECT_EQ(program_of_file_name(self->filename().string()), "platform_contract_test");
  std::error_code failed;
  EXPECT_TRUE(fs::is_regular_file(*self, failed)) << *self;
}

}  // namespace
}  // namespace korvel::platform
