/*
 * Draws a thousand ids and checks their length, alphabet and uniqueness.
 */
#include "mervo/common/foundation/base/unique_string.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace mervo {
namespace {

TEST(UniqueString, ThirtyTwoLowerCaseHexDigitsAndNoRepeats) {
  constexpr int kSamples = 1000;
  std::set<std::string> seen;
  for (int i = 0; i < kSamples; ++i) {
    const std::string id = createUniqueString();
    ASSERT_EQ(id.size(), static_cast<size_t>(kUniqueStringLength));
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    // The set drops duplicates, so one repeated id would leave it smaller than the sample count
    // below.
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kSamples));
}

}  // namespace
}  // namespace mervo
