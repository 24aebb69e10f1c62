/*
 * Checks the random helpers by what can be observed: the state of rand(), the alphabet and length
 * of strings, and how rarely values repeat.
 */
#include "vesmo/branch/rtc_base/helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

namespace vesmo {
namespace {

TEST(RandomIds, LeaveTheCLibraryGeneratorAlone) {
  // A fixed seed makes the eight values repeatable, so a stray rand() or srand() in the helpers
  // would change the second sequence.
  auto rand_sequence = [] {
    std::srand(1234);
    std::string out;
    for (int i = 0; i < 8; ++i) out += std::to_string(std::rand()) + ",";
    return out;
  };
  const std::string untouched = rand_sequence();
  std::srand(1234);
  CreateRandomId();
  CreateRandomNonZeroId();
  CreateRandomId64();
  CreateRandomString(16);
  std::string after;
  for (int i = 0; i < 8; ++i) after += std::to_string(std::rand()) + ",";
  EXPECT_EQ(after, untouched);
}

TEST(RandomIds, CnameIsSixteenCharactersOfTheAlphabet) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::set<std::string> cnames;
  for (int i = 0; i < 4; ++i) {
    const std::string cname = CreateRandomString(16);
    ASSERT_EQ(cname.size(), 16u);
    EXPECT_EQ(cname.find_first_not_of(alphabet), std::string::npos) << cname;
    cnames.insert(cname);
  }
  // Each name carries 16 * 6 = 96 random bits, so a repeat is practically impossible.
  EXPECT_EQ(cnames.size(), 4u);
}

TEST(RandomIds, NonZeroIdIsNeverZeroAndIdsVary) {
  std::set<uint32_t> ids;
  for (int i = 0; i < 64; ++i) {
    const uint32_t id = CreateRandomNonZeroId();
    EXPECT_NE(id, 0u);
    ids.insert(id);
  }
  // Leaves room for a chance repeat: 61 distinct values of 64 pass.
  EXPECT_GT(ids.size(), 60u);
}

}  // namespace
}  // namespace vesmo
