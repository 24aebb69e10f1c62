/*
 * Checks that a thread's cached handle and text stay the same, match pthread_self, and differ
 * between two threads.
 */
#include "mervo/common/foundation/base/current_thread.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

namespace mervo {
namespace {

std::string printable() { return std::string(CurrentThread::tidString(), CurrentThread::tidStringLength()); }

TEST(CurrentThread, IdentityIsStableAndPrintedWithTrailingBlank) {
  const std::string first = printable();
  EXPECT_EQ(printable(), first);
  EXPECT_EQ(CurrentThread::tid(), pthread_self());
  char expected[CurrentThread::kTidStringSize];
  std::snprintf(expected, sizeof(expected), "%5lu ", static_cast<unsigned long>(pthread_self()));
  EXPECT_EQ(first, expected);
}

TEST(CurrentThread, OtherThreadGetsOtherIdentity) {
  const std::string mine = printable();
  std::string theirs;
  CurrentThread::ThreadHandle theirHandle = 0;
  std::thread other([&] {
    theirs = printable();
    theirHandle = CurrentThread::tid();
  });
  // The join makes the other thread's writes to both captured variables visible here.
  other.join();
  EXPECT_NE(theirs, mine);
  // The calling thread was alive throughout, so its handle cannot have been reused for the other.
  EXPECT_NE(theirHandle, CurrentThread::tid());
}

}  // namespace
}  // namespace mervo
