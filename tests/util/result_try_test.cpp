/*
 * Checks the macros that unwrap a Result or return its error from the enclosing function, in plain
 * functions, lambdas and coroutines. The steps they wrap fail on request and count their calls,
 * which shows where a sequence stopped, while Tracked carries its copies and moves along with its
 * value. One table of two-step cases serves both the plain and the coroutine sequence.
 */
#include "core/result/result_try.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace korvel {
namespace {

namespace asio = boost::asio;

// An error type of its own, so that passing it up cannot go through `Error`.
struct Refusal {
  int code = 0;
  std::string reason;
};

// Counts how it is passed along; copying is allowed so that a copy would be seen, not refused.
struct Tracked {
  explicit Tracked(int v) : value(v) {}
  Tracked(const Tracked& other)
      : value(other.value), copies(other.copies + 1), moves(other.moves) {}
  // The counts continue from the source, so they tell the whole way of a value, not of one object.
  // The source is left at -1, which makes a read after the move visible.
  Tracked(Tracked&& other) noexcept
      : value(other.value), copies(other.copies), moves(other.moves + 1) {
    other.value = -1;
  }
  // Without assignment or a default constructor, the macro has to initialise the declared variable
  // directly from the result.
  Tracked& operator=(const Tracked&) = delete;
  Tracked& operator=(Tracked&&) = delete;
  int value;
  int copies = 0;
  int moves = 0;
};

// Counts before it may fail, so a refused call counts too. The value doubles as the error code: a
// failing call with 7 gives code 7 and "refused 7".
Result<Tracked, Refusal> tracked(bool ok, int value, int* calls) {
  ++*calls;
  if (!ok) return Refusal{value, "refused " + std::to_string(value)};
  return Tracked(value);
}

// The box can only be moved, so a macro that copied the value out would not compile.
Result<std::unique_ptr<int>, Refusal> owned(bool ok, int value) {
  if (!ok) return Refusal{value, "no box"};
  return std::make_unique<int>(value);
}

// Two steps in one scope: the second runs only when the first succeeded.
Result<int, Refusal> sum_of_two(bool first_ok, bool second_ok, int* calls) {
  KORVEL_ASSIGN_OR_RETURN(Tracked first, tracked(first_ok, 1, calls));
  KORVEL_ASSIGN_OR_RETURN(Tracked second, tracked(second_ok, 2, calls));
  return first.value + second.value;
}

// The values are discarded and the error passes from a Result of Tracked into a Status, so only
// the error type has to match.
Status<Refusal> checked(bool ok, int* calls) {
  KORVEL_TRY(tracked(ok, 7, calls));
  KORVEL_TRY(tracked(true, 8, calls));
  return Unit{};
}

// Two steps that each may fail; `code` is the failing step, 0 when both succeed.
struct TwoSteps {
  bool first_ok, second_ok;
  int calls;
  int code;
};
// In the second row step 1 fails: one call, code 1. In the third, step 2 is reached and fails: two
// calls, code 2.
constexpr TwoSteps kTwoSteps[] = {{true, true, 2, 0}, {false, true, 1, 1}, {true, false, 2, 2}};

// Returns void because ASSERT_EQ needs it; a failed assertion leaves this helper before the wrong
// side of the result is read.
void expect_two_steps(const TwoSteps& c, const Result<int, Refusal>& sum, int calls,
                      int sum_when_ok) {
  EXPECT_EQ(calls, c.calls) << "a step after a failure does not run";
  ASSERT_EQ(sum.ok(), c.code == 0);
  if (c.code == 0) {
    EXPECT_EQ(*sum, sum_when_ok);
  } else {
    EXPECT_EQ(sum.error().code, c.code);
    EXPECT_EQ(sum.error().reason, "refused " + std::to_string(c.code));
  }
}

TEST(ResultTry, ErrorsPassUpUnchangedAndLaterStepsDoNotRun) {
  for (const TwoSteps& c : kTwoSteps) {
    SCOPED_TRACE(testing::Message() << c.first_ok << c.second_ok);
    int calls = 0;
    auto sum = sum_of_two(c.first_ok, c.second_ok, &calls);
    expect_two_steps(c, sum, calls, 3);
  }
  int calls = 0;
  auto status = checked(false, &calls);
  ASSERT_FALSE(status);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(status.error().code, 7);
  calls = 0;
  EXPECT_TRUE(checked(true, &calls));
  EXPECT_EQ(calls, 2);
}

TEST(ResultTry, ValuesAreMovedFromATemporaryAndCopiedFromANamedResult) {
  int calls = 0;
  auto from_temporary = [&]() -> Result<Tracked, Refusal> {
    KORVEL_ASSIGN_OR_RETURN(Tracked got, tracked(true, 5, &calls));
    return Tracked(std::move(got));
  };
  auto moved = from_temporary();
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->value, 5);
  // Only copies are pinned down; the number of moves is left open.
  EXPECT_EQ(moved->copies, 0);

  auto named = tracked(true, 6, &calls);
  auto from_named = [&]() -> Result<int, Refusal> {
    // The named result is an lvalue, so its value, with no copies so far, is copied once and
    // arrives with a count of 1.
    KORVEL_ASSIGN_OR_RETURN(const Tracked got, named);
    return got.copies;
  };
  auto copies = from_named();
  ASSERT_TRUE(copies);
  EXPECT_EQ(*copies, 1);
  EXPECT_EQ(named->value, 6) << "a named result is left as it was";
  EXPECT_EQ(calls, 2) << "each expression is evaluated once";

  auto boxed = [](bool ok) -> Result<int, Refusal> {
    KORVEL_ASSIGN_OR_RETURN(auto box, owned(ok, 9));
    return *box;
  };
  EXPECT_EQ(*boxed(true), 9);
  EXPECT_EQ(boxed(false).error().reason, "no box");
}

TEST(ResultTry, TryIsOneStatementUnderAnIfWithoutBraces) {
  int calls = 0;
  // The macro stands unbraced between if and else: an expansion into several statements, or one
  // with an open if, would break the else or capture it.
  auto guarded = [&](bool run, bool ok) -> Status<Refusal> {
    if (run)
      KORVEL_TRY(tracked(ok, 4, &calls));
    else
      return Refusal{0, "not run"};
    return Unit{};
  };
  EXPECT_TRUE(guarded(true, true));
  EXPECT_EQ(guarded(true, false).error().code, 4);
  EXPECT_EQ(guarded(false, true).error().reason, "not run");
  // The third call takes the else branch, so its expression is never evaluated.
  EXPECT_EQ(calls, 2);
}

asio::awaitable<Result<Tracked, Refusal>> tracked_later(bool ok, int value, int* calls) {
  co_return tracked(ok, value, calls);
}

// A plain return is not allowed in a coroutine, hence the CO forms. They take awaited expressions
// and, as with the box, ordinary ones.
asio::awaitable<Result<int, Refusal>> coroutine_sum(bool first_ok, bool second_ok, int* calls) {
  KORVEL_CO_ASSIGN_OR_RETURN(Tracked first, co_await tracked_later(first_ok, 1, calls));
  KORVEL_CO_TRY(co_await tracked_later(second_ok, 2, calls));
  KORVEL_CO_ASSIGN_OR_RETURN(auto box, owned(true, 10));
  // Adding the copies puts them in the sum: 1 + 10 + 0 is 11, and a single copy would make it 12.
  co_return first.value + *box + first.copies;
}

TEST(ResultTry, WorksInACoroutine) {
  for (const TwoSteps& c : kTwoSteps) {
    SCOPED_TRACE(testing::Message() << c.first_ok << c.second_ok);
    asio::io_context io;
    int calls = 0;
    std::optional<Result<int, Refusal>> finished;
    // The coroutine refers to locals of this loop pass, which outlive it because io.run() returns
    // before they go. An exception is rethrown out of that run, so it fails the test instead of
    // being lost.
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          finished.emplace(co_await coroutine_sum(c.first_ok, c.second_ok, &calls));
        },
        [](std::exception_ptr failure) {
          if (failure) std::rethrow_exception(failure);
        });
    io.run();
    ASSERT_TRUE(finished);
    // 11 only when the value was moved out, not copied.
    expect_two_steps(c, *finished, calls, 11);
  }
}

}  // namespace
}  // namespace korvel
