/*
 * Checks that the first non-null callback stays installed and that each SetLogCallback call logs
 * the version line. F and G tag their lines in one shared list, so a test sees which callback ran;
 * the fixture resets the callback and empties the list before each test.
 */
#include "brisko/brisko.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace brisko {
namespace {

struct Received {
  char who;
  int32_t level;
  std::string text;
};

std::mutex g_mutex;
std::vector<Received> g_received;

void Record(char who, int32_t level, const char* text) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_received.push_back({who, level, text});
}
void F(int32_t level, const char* text) { Record('f', level, text); }
void G(int32_t level, const char* text) { Record('g', level, text); }

std::vector<Received> Take() {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::vector<Received> out;
  // Swapping empties the shared list, so a later Take returns only newer lines.
  out.swap(g_received);
  return out;
}

class SetLogCallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ResetLogCallback();
    Take();
  }
  void TearDown() override { testing::ResetLogCallback(); }
};

constexpr char kVersionLine[] = "brisko-version:1.3.0;compile-time:20240415_112854";

TEST_F(SetLogCallbackTest, NullLeavesNoneSoALaterCallInstallsF) {
  SetLogCallback(nullptr);
  // The version line was logged here too, but went to FFmpeg's default logger.
  EXPECT_TRUE(Take().empty());

  SetLogCallback(&F);
  std::vector<Received> got = Take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].who, 'f');
  EXPECT_EQ(got[0].level, kLogInfo);
  EXPECT_EQ(got[0].text, kVersionLine);
}

TEST_F(SetLogCallbackTest, FirstCallbackStaysAndEveryCallLogsTheVersionLine) {
  SetLogCallback(&F);
  Take();

  SetLogCallback(&G);
  SetLogCallback(nullptr);
  Log(kAVLogInfo, "after\n");

  std::vector<Received> got = Take();
  // Two version lines, from the calls with G and with null, and the line logged after them, all
  // received by F.
  ASSERT_EQ(got.size(), 3u);
  for (const Received& r : got) {
    EXPECT_EQ(r.who, 'f');
    EXPECT_EQ(r.level, kLogInfo);
  }
  EXPECT_EQ(got[0].text, kVersionLine);
  EXPECT_EQ(got[1].text, kVersionLine);
  EXPECT_EQ(got[2].text, "after\n");
}

TEST_F(SetLogCallbackTest, WithoutCallbackNothingIsForwarded) {
  Log(kAVLogError, "nobody hears this\n");
  EXPECT_TRUE(Take().empty());
}

}  // namespace
}  // namespace brisko
