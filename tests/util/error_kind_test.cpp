#include "core/result/error_kind.h"

#include <gtest/gtest.h>

#include <string>

#include "core/result/result.h"

namespace korvel {
namespace {

enum class SendFailure { gone, timed_out };
// Another part's enum whose values have the same numbers as SendFailure's.
enum class ReadFailure { gone, too_deep };

TEST(ErrorKinds, AFailureIsOfItsOwnKindAloneWhateverItsWordsOrAnotherEnumsNumbers) {
  const Error gone{SendFailure::gone, "the writer has gone"};
  EXPECT_TRUE(gone.is(SendFailure::gone));
  EXPECT_FALSE(gone.is(SendFailure::timed_out));
  EXPECT_FALSE(gone.is(ReadFailure::gone)) << "the same number of another enum";
  EXPECT_EQ(gone.message, "the writer has gone");

  // The same words without a kind are of no kind: words never stand for one.
  const Error worded{"the writer has gone"};
  EXPECT_FALSE(worded.kind.named());
  EXPECT_FALSE(worded.is(SendFailure::gone));
  EXPECT_TRUE(gone.kind.named());
}

TEST(ErrorKinds, AFailureInTheContextOfAnotherIsOfTheKindItIsGivenNotTheInnerOnes) {
  const Error inner{SendFailure::gone, "the writer has gone"};
  const Error plain = with_context("sending the request", inner);
  EXPECT_FALSE(plain.kind.named());
  EXPECT_EQ(plain.full_text(), "sending the request: the writer has gone");

  const Error told = with_context("sending the request", inner, ReadFailure::too_deep);
  EXPECT_TRUE(told.is(ReadFailure::too_deep));
  EXPECT_FALSE(told.is(SendFailure::gone));

  // Passed on as it is, a failure keeps its kind.
  Result<int> failed = inner;
  Error moved = std::move(failed).error();
  EXPECT_TRUE(moved.is(SendFailure::gone));
}

}  // namespace
}  // namespace korvel
