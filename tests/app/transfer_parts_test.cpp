// The parts of saving files onto this machine that no node is needed for: the names a download
// is saved under, free numbered names, partial files, the Downloads folder of the XDG user-dirs
// file; a file chunk reply read with its bytes decoded in place; and the waits on one reply and the
// workers that run commands.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/commands/download_files.h"
#include "app/connection/file_chunk_reply.h"
#include "app/waits/off_worker.h"
#include "app/waits/one_shot.h"
#include "app/waits/scopes_for_tests.h"
#include "app/waits/task_pool.h"
#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/run_identity.h"
#include "core/text/base64.h"
#include "platform/user_folders.h"
#include "protocol/node_files.h"
#include "protocol/project_files.h"
#include "protocol/reports.h"

namespace korvel::app {
namespace {

namespace fs = std::filesystem;

struct Folder {
  Folder()
      : path(fs::temp_directory_path() /
             ("korvel-transfer-" + std::to_string(::getpid()) + "-" + std::to_string(counter++))) {
    fs::create_directories(path);
  }
  ~Folder() { fs::remove_all(path); }
  void touch(const std::string& name) const { std::ofstream(path / name) << "x"; }
  files::Folder opened() const { return *files::Folder::open(path, files::uses::kUserNamedFolder); }
  static files::Name name(const std::string& text) { return *files::Name::of(text); }
  fs::path path;
  static inline int counter = 0;
};

TEST(SavedFileName, IsTheLastComponentOrDownload) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"reports/2024/q1.pdf", "q1.pdf"},
      {"reports\\2024\\q1.pdf", "q1.pdf"},
      {"../../etc/passwd", "passwd"},
      {"/abs/name.txt", "name.txt"},
      {"", "download"},
      {".", "download"},
      {"..", "download"},
      {"a/..", "download"},
      {"folder/", "download"},
      {std::string("a\0b", 3), "download"},
      {"bad\xff.txt", "download"},
      {std::string(4096, 'n'), "download"},
      {std::string(4000, 'd') + "/short.bin", "short.bin"},
      {".env", ".env"},
  };
  for (const auto& [name, saved] : cases) {
    EXPECT_EQ(saved_file_name(name), saved) << name.substr(0, 40);
  }
}

TEST(UniqueDownloadName, NumbersBeforeTheLastExtension) {
  struct Case {
    std::vector<std::string> taken;
    std::string name;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{}, "notes.txt", "notes.txt"},
      {{"notes.txt", "notes (1).txt"}, "notes.txt", "notes (2).txt"},
      {{".env"}, ".env", ".env (1)"},
      {{"backup.tar.gz"}, "backup.tar.gz", "backup.tar (1).gz"},
      {{"README"}, "README", "README (1)"},
      {{"file."}, "file.", "file (1)."},
  };
  for (const Case& c : cases) {
    Folder folder;
    for (const std::string& name : c.taken) folder.touch(name);
    auto free = unique_download_file_name(folder.opened(), c.name);
    ASSERT_TRUE(free) << free.error().message;
    EXPECT_EQ(free->text(), c.expected);
  }
}

TEST(UniqueDownloadName, ABrokenLinkHoldsItsName) {
  Folder folder;
  fs::create_symlink(folder.path / "missing", folder.path / "a.txt");
  auto free = unique_download_file_name(folder.opened(), "a.txt");
  ASSERT_TRUE(free);
  EXPECT_EQ(free->text(), "a (1).txt");
}

TEST(UniqueDownloadName, FailsWhenEveryNumberIsTaken) {
  Folder folder;
  folder.touch("x.txt");
  for (int n = 1; n <= 9999; ++n) folder.touch("x (" + std::to_string(n) + ").txt");
  auto free = unique_download_file_name(folder.opened(), "x.txt");
  ASSERT_FALSE(free);
  EXPECT_EQ(free.error().message, "no free file name for x.txt in " + folder.path.string());
}

TEST(PartialDownloadPath, HiddenBesideTheDestinationWithItsOwnId) {
  const fs::path a = partial_download_path("/some/folder/report.pdf");
  const fs::path b = partial_download_path("/some/folder/report.pdf");
  EXPECT_EQ(a.parent_path(), fs::path("/some/folder"));
  const std::string name = a.filename().string();
  // ".report.pdf.{run}.{32 hex digits}.part": the run's own ("{pid}-{start}"), then an id of the
  // partial's own.
  const std::string run = ".report.pdf." + files::run_text(files::this_run()) + ".";
  ASSERT_EQ(name.size(), run.size() + 32 + 5) << name;
  EXPECT_TRUE(name.starts_with(run)) << name;
  EXPECT_TRUE(name.ends_with(".part"));
  EXPECT_EQ(name.substr(run.size(), 32).find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_TRUE(is_partial_download_name(name)) << name;
  EXPECT_NE(a, b);
  EXPECT_TRUE(partial_download_path("/some/folder/").filename().string().starts_with(".download."));
}

TEST(MoveIntoFreeName, NeverReplacesAFileThatAppeared) {
  Folder folder;
  folder.touch("a.txt");
  std::ofstream(folder.path / ".a.txt.part") << "new";
  std::mutex lock;
  auto saved = move_into_free_name(lock, folder.opened(), Folder::name(".a.txt.part"), "a.txt");
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(saved->filename().string(), "a (1).txt");
  std::ifstream old(folder.path / "a.txt");
  std::string text;
  old >> text;
  EXPECT_EQ(text, "x");
  EXPECT_FALSE(fs::exists(folder.path / ".a.txt.part"));
}

TEST(WriteStagedFile, RefusesAnythingAtTheName) {
  // Whatever another program put at the name first, nothing is written into it or through it.
  Folder folder;
  folder.touch("there");
  const fs::path target = folder.path / "target";
  std::ofstream(target) << "kept";
  fs::create_symlink(target, folder.path / "link");
  fs::create_symlink(folder.path / "missing", folder.path / "broken");
  ASSERT_EQ(::mkfifo((folder.path / "fifo").c_str(), 0600), 0);
  const std::vector<std::uint8_t> bytes = {1, 2, 3};
  for (const std::string name : {"there", "link", "broken", "fifo"}) {
    auto written = write_staged_file(folder.opened(), Folder::name(name), bytes, "saved");
    ASSERT_FALSE(written) << name;
    // The name's path once, then the door's words after it.
    EXPECT_EQ(written.error().full_text(), "failed to create " + (folder.path / name).string() +
                                               ": is there already, and is not replaced");
  }
  EXPECT_EQ(fs::file_size(target), 4u);
  EXPECT_FALSE(fs::exists(folder.path / "missing"));
  // A fresh file is as open as the user's own files are: the umask decides, as for any program.
  const mode_t kept_mask = ::umask(022);
  ASSERT_TRUE(write_staged_file(folder.opened(), Folder::name("fresh"), bytes, "fresh"));
  ::umask(077);
  ASSERT_TRUE(write_staged_file(folder.opened(), Folder::name("private"), bytes, "private"));
  ::umask(kept_mask);
  EXPECT_EQ(fs::file_size(folder.path / "fresh"), 3u);
  EXPECT_EQ(fs::status(folder.path / "fresh").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
  EXPECT_EQ(fs::status(folder.path / "private").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(DownloadsFolder, FromTheUserDirsFile) {
  const std::string home = "/home/u";
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "/home/u/Downloads"},
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"/data/dl\"\n", "/data/dl"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/Mes t\\\"l\"\n", "/home/u/Mes t\"l"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"relative/dl\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=$HOME/unquoted\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOMEX/dl\"\n", std::nullopt},
      {"#XDG_DOWNLOAD_DIR=\"/commented\"\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    auto found = platform::downloads_folder_from(text, home);
    if (expected) {
      ASSERT_TRUE(found) << text;
      EXPECT_EQ(found->string(), *expected) << text;
    } else {
      EXPECT_FALSE(found) << text;
    }
  }
}

// The bytes of a file chunk reply, cleared from its message.
std::vector<std::uint8_t> take_chunk_bytes(ServerMessage& message) {
  codec::Bytes* field = nullptr;
  if (auto* m = message.get_if<ServerMessage::FsChunk>()) field = &m->data;
  if (auto* m = message.get_if<ServerMessage::ProjectFileChunk>()) field = &m->data;
  if (auto* m = message.get_if<ServerMessage::ReportAttachmentChunk>()) field = &m->data;
  if (field == nullptr) return {};
  return std::exchange(field->data, {});
}

std::string chunk_text(std::string_view tag, std::string_view data) {
  return "{\"type\":\"" + std::string(tag) + "\",\"request_id\":\"r-1\",\"node_id\":\"n\"," +
         "\"offset\":8,\"total_size\":99,\"total\":99,\"mime\":\"a/b\",\"eof\":false," +
         "\"data\":\"" + std::string(data) + "\"}";
}

// A file chunk reply reads as the ordinary reader reads it, its bytes decoded where their text
// stood.
TEST(FileChunkReply, ReadsAsTheOrdinaryReaderWithTheBytesInPlace) {
  std::vector<std::uint8_t> bytes(1000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 1);
  for (std::string_view tag : {"fs_chunk", "project_file_chunk", "report_attachment_chunk"}) {
    for (std::size_t length : {0, 1, 2, 3, 4, 1000}) {
      SCOPED_TRACE(std::string(tag) + " " + std::to_string(length));
      const std::span<const std::uint8_t> chunk(bytes.data(), length);
      std::string text = chunk_text(tag, base64_encode(chunk));
      auto ordinary = read_server_message(text);
      ASSERT_TRUE(ordinary.ok());
      const std::vector<std::uint8_t> expected = take_chunk_bytes(*ordinary);
      ASSERT_EQ(expected, std::vector<std::uint8_t>(chunk.begin(), chunk.end()));

      auto reply = conn::read_file_chunk_reply(text);
      ASSERT_TRUE(reply.has_value());
      const std::span<const std::uint8_t> got = reply->bytes.view();
      EXPECT_EQ(std::vector<std::uint8_t>(got.begin(), got.end()), expected);
      EXPECT_TRUE(take_chunk_bytes(reply->message).empty());
      EXPECT_EQ(write_server_message_json(reply->message), write_server_message_json(*ordinary));
    }
  }
}

// What cannot be read with the bytes in place is left whole for the ordinary reader.
TEST(FileChunkReply, LeavesEveryOtherTextAsItWas) {
  const std::string padding(200, ' ');
  std::vector<std::uint8_t> long_chunk(3000);
  for (std::size_t i = 0; i < long_chunk.size(); ++i) {
    long_chunk[i] = static_cast<std::uint8_t>(i * 131 + 5);
  }
  std::string bad_deep_inside = base64_encode(long_chunk);
  bad_deep_inside[bad_deep_inside.size() / 2 + 1] = '!';
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"bytes that fail deep inside", chunk_text("fs_chunk", bad_deep_inside)},
      {"bytes only in a nested object",
       R"({"type":"fs_chunk","request_id":"r","node_id":"n","extra":{"data":"aGk="},)"
       R"("offset":0,"total_size":2,"eof":true})"},
      {"a quote escaped in a name before the bytes",
       R"({"type":"fs_chunk","request_id":"r\",\"data\":\"","node_id":"n","data":7,)"
       R"("offset":0,"total_size":1,"eof":true})"},
      {"the bytes' name written with an escape",
       R"({"type":"fs_chunk","request_id":"r","node_id":"n","d\u0061ta":"aGk=",)"
       R"("offset":0,"total_size":2,"eof":true})"},
      {"another message", R"({"type":"session_list","sessions":[],"data":"aGk="})"},
      {"bytes with an escape", chunk_text("fs_chunk", R"(aGk\/)")},
      {"bytes that do not decode", chunk_text("fs_chunk", "aGk")},
      {"bytes not a string", R"({"type":"fs_chunk","request_id":"r","node_id":"n","data":7,)"
                             R"("offset":0,"total_size":1,"eof":true})"},
      {"bytes twice", R"({"type":"fs_chunk","request_id":"r","node_id":"n","data":"aGk=",)"
                      R"("data":"aGk=","offset":0,"total_size":2,"eof":true})"},
      {"a field that does not read", R"({"type":"fs_chunk","request_id":"r","node_id":"n",)"
                                     R"("data":"aGk=","offset":"x","total_size":2,"eof":true})"},
      {"no bytes", R"({"type":"fs_chunk","request_id":"r","node_id":"n","offset":0,)"
                   R"("total_size":2,"eof":true})"},
      {"the tag far in", "{" + padding + R"("type":"fs_chunk","request_id":"r","node_id":"n",)" +
                             R"("data":"aGk=","offset":0,"total_size":2,"eof":true})"},
      {"not JSON", R"({"type":"fs_chunk","data":"aGk=")"},
  };
  for (const auto& [name, original] : cases) {
    SCOPED_TRACE(name);
    std::string text = original;
    EXPECT_FALSE(conn::read_file_chunk_reply(text).has_value());
    EXPECT_EQ(text, original);
  }
}

TEST(TransferOneShot, EndsFilledDroppedOrTimedOut) {
  WaitScope scope = WaitScopeForTests::root("the test is over");
  {
    OneShot<int> slot;
    auto sender = slot.sender();
    std::thread later([sender] { sender(7); });
    EXPECT_EQ(slot.wait_for(std::chrono::seconds(20), scope), WaitEnd::filled);
    EXPECT_EQ(*slot.take(), 7);
    later.join();
  }
  {
    OneShot<int> slot;
    { auto sender = slot.sender(); }
    EXPECT_EQ(slot.wait_for(std::chrono::seconds(20), scope), WaitEnd::dropped);
  }
  {
    OneShot<int> slot;
    auto sender = slot.sender();
    EXPECT_EQ(slot.wait_for(std::chrono::milliseconds(20), scope), WaitEnd::timed_out);
    sender(std::string("late"));
    // A reply that comes after the wait gave up is still the first and only one.
    EXPECT_EQ(slot.wait_for(std::chrono::milliseconds(1), scope), WaitEnd::filled);
    EXPECT_EQ(slot.take().error(), "late");
  }
}

TEST(TaskPool, TasksThatWaitDoNotHoldUpTheOthers) {
  std::mutex mutex;
  std::condition_variable released;
  bool go = false;
  {
    TaskPool pool(2);
    for (int i = 0; i < 20; ++i) {
      pool.post([&] {
        std::unique_lock lock(mutex);
        released.wait_for(lock, std::chrono::seconds(30), [&] { return go; });
      });
    }
    std::atomic<bool> ran{false};
    pool.post([&] { ran = true; });
    for (int i = 0; i < 2000 && !ran; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(ran.load());
    {
      std::lock_guard lock(mutex);
      go = true;
    }
    released.notify_all();
  }
}

TEST(TaskPool, TasksWaitingOnATaskConditionHoldNoWorker) {
  std::mutex mutex;
  TaskCondition released;
  bool go = false;
  std::atomic<int> woken{0};
  std::atomic<int> gave_up{0};
  std::atomic<bool> ran{false};
  {
    // Two workers, and no more however many tasks wait.
    TaskPool pool(2, 2);
    for (int i = 0; i < 500; ++i) {
      pool.post([&] {
        std::unique_lock lock(mutex);
        if (released.wait_until(
                lock, TaskClock::now() + std::chrono::seconds(30), [&] { return go; }, nullptr)) {
          ++woken;
        }
      });
    }
    pool.post([&] {
      std::unique_lock lock(mutex);
      if (!released.wait_until(
              lock, TaskClock::now() + std::chrono::milliseconds(20), [] { return false; },
              nullptr)) {
        ++gave_up;
      }
    });
    pool.post([&] { ran = true; });
    for (int i = 0; i < 2000 && (!ran || gave_up == 0); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(ran.load());
    EXPECT_EQ(gave_up.load(), 1);
    {
      std::lock_guard lock(mutex);
      go = true;
    }
    released.notify_all();
  }
  // The pool's end waited for every task.
  EXPECT_EQ(woken.load(), 500);
}

TEST(TaskPool, PastItsBoundAWaitingTaskIsRefusedAndLocalOnesStillStart) {
  std::mutex mutex;
  TaskCondition released;
  bool go = false;
  std::atomic<int> ended{0};
  std::atomic<bool> ran{false};
  {
    TaskPool pool(2, 2);
    auto wait_for_release = [&] {
      std::unique_lock lock(mutex);
      released.wait_until(
          lock, TaskClock::now() + std::chrono::seconds(60), [&] { return go; }, nullptr);
      ++ended;
    };
    for (std::size_t i = 0; i < TaskPool::kMostLiveTasks; ++i) {
      ASSERT_TRUE(pool.post_waiting(wait_for_release));
    }
    EXPECT_FALSE(pool.post_waiting(wait_for_release));
    pool.post([&] { ran = true; });
    for (int i = 0; i < 2000 && !ran; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(ran.load());
    {
      std::lock_guard lock(mutex);
      go = true;
    }
    released.notify_all();
  }
  EXPECT_EQ(ended.load(), static_cast<int>(TaskPool::kMostLiveTasks));
}

TEST(TaskPool, ABlockingCallHandedOffHoldsNoWorker) {
  std::mutex mutex;
  std::condition_variable released;
  bool go = false;
  std::atomic<bool> ran{false};
  std::optional<int> answer;
  {
    TaskPool pool(1, 1);
    pool.post([&] {
      answer = off_worker([&] {
        std::unique_lock lock(mutex);
        released.wait_for(lock, std::chrono::seconds(30), [&] { return go; });
        return 7;
      });
    });
    pool.post([&] { ran = true; });
    for (int i = 0; i < 2000 && !ran; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(ran.load());
    {
      std::lock_guard lock(mutex);
      go = true;
    }
    released.notify_all();
  }
  EXPECT_EQ(answer, 7);
}

TEST(TaskPool, StoppedBlockingCallsRefuseTheQueuedAndStopTheOnesUnderWay) {
  std::atomic<bool> under_way{false};
  std::atomic<int> started{0};
  std::optional<Result<int>> stopped, queued, later;
  {
    TaskPool pool(2, 2, 1);
    // Holds the one thread for blocking calls until it is told to stop.
    pool.post([&] {
      stopped = off_worker([&](const http::TransferStop& stop) -> Result<int> {
        ++started;
        under_way = true;
        for (int i = 0; i < 3000 && !stop.requested(); ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (stop.requested()) return Error{"stopped"};
        return 1;
      });
    });
    for (int i = 0; i < 2000 && !under_way; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(under_way.load());
    std::atomic<bool> handed_over{false};
    pool.post([&] {
      handed_over = true;
      queued = off_worker([&]() -> Result<int> {
        ++started;
        return 2;
      });
    });
    for (int i = 0; i < 2000 && !handed_over; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pool.stop_blocking_calls();
    pool.post([&] {
      later = off_worker([&]() -> Result<int> {
        ++started;
        return 3;
      });
    });
  }
  EXPECT_EQ(started.load(), 1);
  ASSERT_TRUE(stopped && queued && later);
  ASSERT_FALSE(*stopped);
  EXPECT_EQ(stopped->error().message, "stopped");
  for (const auto& refused : {*queued, *later}) {
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "the application is closing");
  }
}

TEST(TaskPool, OneFreedPlaceWakesOneWaiterAndAThreadWaitsToo) {
  std::mutex mutex;
  TaskCondition room;
  int places = 0;
  std::atomic<int> took{0};
  TaskPool pool(1, 1);
  for (int i = 0; i < 50; ++i) {
    pool.post([&] {
      std::unique_lock lock(mutex);
      if (room.wait_until(
              lock, TaskClock::now() + std::chrono::seconds(30), [&] { return places > 0; },
              nullptr)) {
        --places;
        ++took;
      }
    });
  }
  // A thread that is not a task waits the same way, blocking only itself.
  std::thread outsider([&] {
    std::unique_lock lock(mutex);
    if (room.wait_until(
            lock, TaskClock::now() + std::chrono::seconds(30), [&] { return places > 0; },
            nullptr)) {
      --places;
      ++took;
    }
  });
  for (int freed = 0; freed < 51; ++freed) {
    {
      std::lock_guard lock(mutex);
      ++places;
    }
    room.notify_one();
    for (int i = 0; i < 2000 && took.load() <= freed; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  outsider.join();
  EXPECT_EQ(took.load(), 51);
}

}  // namespace
}  // namespace korvel::app
