/*
 * Checks the holder that carries a result to a continuation: empty, a value or an exception, with
 * Get returning the value or throwing. The void form has no empty state, so its default is
 * success.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "xqt/future.h"

namespace {

using base::future::FutureExecption;
using base::future::FutureValue;

TEST(FutureValueTest, UnwrapsByKind) {
  FutureValue<std::string> empty;
  EXPECT_TRUE(empty.IsEmpty());
  // Get on an empty holder throws its own exception type, which keeps "nothing stored" apart from
  // a stored failure.
  EXPECT_THROW(empty.Get(), FutureValue<std::string>::UninitializedTryException);

  auto value = FutureValue<std::string>::FromValue("payload");
  ASSERT_TRUE(value.HasValue());
  EXPECT_EQ(value.Get(), "payload");
  // The cell stays, holding a moved-from value.
  EXPECT_TRUE(value.HasValue());

  auto failed = FutureValue<std::string>::FromException(
      std::make_exception_ptr(FutureExecption("Future call timeout!")));
  ASSERT_TRUE(failed.HasException());
  try {
    failed.Get();
    // Reached only if Get returns; without it a missing throw would pass unnoticed.
    ADD_FAILURE() << "no exception";
  } catch (const FutureExecption& e) {
    EXPECT_STREQ(e.what(), "Future call timeout!");
  }
}

TEST(FutureValueTest, MoveLeavesSourceEmptyAndSizeDoesNotDependOnT) {
  auto source = FutureValue<std::unique_ptr<int>>::FromValue(std::make_unique<int>(5));
  FutureValue<std::unique_ptr<int>> target(std::move(source));
  EXPECT_TRUE(source.IsEmpty());
  EXPECT_EQ(*target.Get(), 5);

  target = FutureValue<std::unique_ptr<int>>::FromValue(std::make_unique<int>(6));
  // Reset discards the stored 6 and leaves the holder as empty as a moved-from one.
  target.Reset();
  EXPECT_TRUE(target.IsEmpty());

  struct Big {
    char bytes[256];
  };
  // A 256-byte value does not enlarge the holder, so the value cannot be stored inside it.
  EXPECT_EQ(sizeof(FutureValue<Big>), sizeof(FutureValue<int>));
}

TEST(FutureValueTest, VoidIsSuccessOrException) {
  FutureValue<void> success;
  EXPECT_TRUE(success.HasValue());
  EXPECT_NO_THROW(success.Get());

  auto failed = FutureValue<void>::FromException(std::make_exception_ptr(FutureExecption("x")));
  EXPECT_TRUE(failed.HasException());
  EXPECT_THROW(failed.Get(), FutureExecption);
  FutureValue<void> moved(std::move(failed));
  EXPECT_TRUE(moved.HasException());
  // Moving away the exception leaves the source in its default state, which for void reads as
  // success rather than empty.
  EXPECT_TRUE(failed.HasValue());
}

}  // namespace
