// What the doors over a program's own handles promise on every system, met through their headers
// alone (a pipe made by the door a child's output goes through): a copy of a handle reads what
// the original would, and a pipe's writer learns its reader went away; standard input's reads
// wait for bytes or a stop and tell the end, a line and a bound apart; an output stream's writes
// reach the handle whole or end in a failure that says a reader went away. The same cases run on
// Linux and, in the Windows build, under Wine.

#include <gtest/gtest.h>

#include <istream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

#include "core/files/input_reads.h"
#include "core/files/output_file.h"
#include "core/files/output_writes.h"
#include "platform/detail/child_output.h"
#include "platform/end_events.h"
#include "platform/handle_copies.h"
#include "platform/stream_waits.h"
#include "platform/wake_event.h"

namespace korvel::platform {
namespace {

struct Pipe {
  files::UniqueFd read, write;
  Pipe() {
    auto made = output_pipe();
    EXPECT_TRUE(made.ok());
    if (!made.ok()) return;
    read = std::move(made->read);
    write = std::move(made->write);
  }
  void put(std::string_view bytes) const { ASSERT_TRUE(files::write_all(write.get(), bytes).ok()); }
};

TEST(HandleCopiesContract, ACopyReadsWhatTheOriginalWouldAndOutlivesIt) {
  Pipe pipe;
  auto copy = copy_handle(pipe.read.get());
  ASSERT_TRUE(copy.ok()) << copy.error().message();
  ASSERT_TRUE(copy->valid());
  EXPECT_NE(copy->get(), pipe.read.get()) << "a handle of its own";
  pipe.read.close();
  pipe.put("kept");
  char into[8];
  const auto read = files::read_some(copy->get(), into, sizeof into);
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(std::string(into, *read), "kept");
  EXPECT_FALSE(copy_handle(files::NativeHandle()).ok()) << "no handle, no copy";

  const WakeEvent wake = WakeEvent::make();
  ASSERT_TRUE(wake.valid());
  EXPECT_TRUE(copy_stop(wake.token()).valid());
  EXPECT_FALSE(copy_stop(files::StopToken()).valid()) << "a stop that never stops has none";
}

TEST(HandleCopiesContract, APipesWriterLearnsItsReaderWentAway) {
  Pipe pipe;
  EXPECT_FALSE(output_reader_gone(pipe.write.get()));
  pipe.put("unread");
  EXPECT_FALSE(output_reader_gone(pipe.write.get())) << "bytes unread are no gone reader";
  pipe.read.close();
  EXPECT_TRUE(output_reader_gone(pipe.write.get()));
}

TEST(InputReadsContract, AWaitForInputEndsAtBytesAtTheEndOrAtTheStop) {
  const WakeEvent stop = WakeEvent::make();
  ASSERT_TRUE(stop.valid());
  {
    Pipe pipe;
    pipe.put("x");
    EXPECT_TRUE(files::wait_for_input(pipe.read.get(), stop.token()));
  }
  {
    Pipe pipe;
    pipe.write.close();
    EXPECT_TRUE(files::wait_for_input(pipe.read.get(), stop.token())) << "its end";
    char into[4];
    const auto end = files::read_some(pipe.read.get(), into, sizeof into);
    ASSERT_TRUE(end.ok()) << end.error().message;
    EXPECT_EQ(*end, 0u);
  }
  {
    Pipe pipe;
    stop.set();
    EXPECT_FALSE(files::wait_for_input(pipe.read.get(), stop.token())) << "the stop first";
    EXPECT_TRUE(files::wait_for_input(pipe.read.get(), files::StopToken()))
        << "at once for a stop that cannot stop";
    stop.clear();
  }
}

TEST(InputReadsContract, LinesAndTheWholeInputAreReadToTheEndAndTheBoundIsKept) {
  struct Case {
    const char* name;
    std::string given;
    std::size_t limit;
    std::optional<std::string> whole;  // none: refused as too long
  };
  const Case cases[] = {
      {"lines", "one\ntwo", 100, "one\ntwo"},
      {"at the bound", "12345", 5, "12345"},
      {"past the bound", "123456", 5, std::nullopt},
      {"nothing", "", 5, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe pipe;
    pipe.put(c.given);
    pipe.write.close();
    files::InputFileBuffer buffer(pipe.read.get());
    std::istream in(&buffer);
    const auto read = files::read_whole_input(in, c.limit, "too long");
    if (c.whole) {
      ASSERT_TRUE(read.ok()) << read.error().full_text();
      EXPECT_EQ(read->text(), *c.whole);
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().full_text(), "too long");
    }
    EXPECT_FALSE(buffer.failure().has_value());
  }

  Pipe pipe;
  pipe.put("first\nlast without a line feed");
  pipe.write.close();
  files::InputFileBuffer buffer(pipe.read.get());
  std::istream in(&buffer);
  EXPECT_EQ(files::read_input_line(in).value(), "first");
  EXPECT_EQ(files::read_input_line(in).value(), "last without a line feed");
  EXPECT_EQ(files::read_input_line(in).value(), std::nullopt) << "the end";
}

TEST(InputReadsContract, ALineIsTakenUpToItsBoundAndRefusedPastItWithoutALineFeed) {
  const std::string longest(files::kMaxInputLine, 'x');
  struct Case {
    const char* name;
    std::string given;
    std::optional<std::string> line;  // none: refused as too long
  };
  const Case cases[] = {
      {"at the bound with a line feed", longest + "\nnext", longest},
      {"at the bound at the end", longest, longest},
      {"past the bound without a line feed", longest + "x", std::nullopt},
      {"past the bound before its line feed", longest + "x\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.given);
    const auto read = files::read_input_line(in);
    if (c.line) {
      ASSERT_TRUE(read.ok()) << read.error().full_text();
      EXPECT_EQ(read.value(), c.line);
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().full_text(), "a line of standard input is longer than " +
                                              std::to_string(files::kMaxInputLine) + " bytes");
    }
  }
}

TEST(InputReadsContract, AReadThatWaitsGivesUpAtItsStopInItsWords) {
  Pipe pipe;
  const WakeEvent stop = WakeEvent::make();
  ASSERT_TRUE(stop.valid());
  stop.set();
  files::InputFileBuffer buffer(pipe.read.get(), stop.token());
  std::istream in(&buffer);
  const auto line = files::read_input_line(in);
  ASSERT_FALSE(line.ok());
  ASSERT_TRUE(buffer.failure().has_value());
  EXPECT_NE(buffer.failure()->full_text().find(files::kStoppedText), std::string::npos)
      << buffer.failure()->full_text();
}

TEST(OutputWritesContract, WritesReachTheHandleWholeAndAGoneReaderIsTheFailure) {
  {
    Pipe pipe;
    {
      files::OutputFileBuffer buffer(pipe.write.get());
      std::ostream out(&buffer);
      out << "line one\n" << std::string(2000, 'x') << "\nend" << std::flush;
      EXPECT_EQ(files::write_failure(out), std::nullopt);
      pipe.write.close();
    }
    std::string heard;
    char into[4096];
    for (int reads = 0; reads < 1000; ++reads) {
      const auto read = files::read_some(pipe.read.get(), into, sizeof into);
      ASSERT_TRUE(read.ok()) << read.error().message;
      if (*read == 0) break;
      heard.append(into, *read);
    }
    EXPECT_EQ(heard, "line one\n" + std::string(2000, 'x') + "\nend");
  }
  // As both programs take it from their start: a write to a reader that went away fails.
  ASSERT_TRUE(take_closed_output_as_failed_write().ok());
  Pipe pipe;
  pipe.read.close();
  files::OutputFileBuffer buffer(pipe.write.get());
  int told = 0;
  buffer.on_failure([&](const Error&) { ++told; });
  std::ostream out(&buffer);
  out << "nobody reads this\n" << std::flush;
  out << "nor this\n" << std::flush;
  const auto failure = files::write_failure(out);
  ASSERT_TRUE(failure.has_value());
  ASSERT_TRUE(buffer.failure().has_value());
  EXPECT_TRUE(buffer.failure()->is(files::SystemCondition::closed_output));
  EXPECT_EQ(told, 1) << "told once";
  EXPECT_TRUE(files::write_error_kind(files::system_error_of(files::SystemCondition::closed_output))
                  .is(files::SystemCondition::closed_output));
}

}  // namespace
}  // namespace korvel::platform
