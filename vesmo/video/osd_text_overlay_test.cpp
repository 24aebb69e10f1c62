/*
 * Checks the stamp's format and offset against a fixed clock, and that drawing leaves the frame's
 * bytes alone. The expected strings depend on the process's time zone, so the shared fixture
 * switches TZ around each test and puts it back afterwards.
 */
#include "vesmo/video/osd_text_overlay.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "vesmo/video/osd_test_frame.h"

namespace vesmo {
namespace {

// Local time is UTC for the duration of a test.
class OSDTextOverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied into a string because the setenv below may invalidate the pointer getenv
    // returned.
    if (const char* tz = std::getenv("TZ")) saved_tz_ = tz;
    setenv("TZ", "UTC", 1);
    // localtime_r is not required to reread TZ by itself, so tzset is called after each change.
    tzset();
  }
  void TearDown() override {
    if (saved_tz_) {
      setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      // A variable that was not set before is removed, since an empty TZ is not the same as none.
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_tz_;
};

struct StampCase {
  const char* name;
  int64_t now_seconds;
  int64_t offset_seconds;
  const char* expected;
};

class OSDTextOverlayStampTest : public OSDTextOverlayTest, public ::testing::WithParamInterface<StampCase> {};

TEST_P(OSDTextOverlayStampTest, FormatsTheLocalTimeWithTheOffset) {
  const StampCase& c = GetParam();
  OSDTextOverlay overlay("time", "clock", "Sans", 24, {255, 255, 255}, 1, {0, 0, 0}, 0.1f, 0.0f, 0.0f,
                         c.offset_seconds, [&c] { return c.now_seconds; });
  test::GuardedI420Frame frame(32, 16);

  ASSERT_EQ(0, overlay.Draw(frame.data(), frame.length(), 32, 16));
  EXPECT_EQ(c.expected, overlay.last_stamp());
}

// 1700000000 is 2023/11/14 22:13:20 in UTC, so an offset of 3600 moves the hour to 23 and -86400
// moves the date back to the 13th.
INSTANTIATE_TEST_SUITE_P(
    Rows, OSDTextOverlayStampTest,
    ::testing::Values(StampCase{"Epoch", 0, 0, "1970/01/01 00:00:00"},
                      StampCase{"SingleDigitsArePadded", 1709622489, 0, "2024/03/05 07:08:09"},
                      StampCase{"OffsetAdded", 1700000000, 3600, "2023/11/14 23:13:20"},
                      StampCase{"NegativeOffsetCrossesTheDay", 1700000000, -86400, "2023/11/13 22:13:20"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OSDTextOverlayTest, DrawsNoPixelAndSucceeds) {
  OSDTextOverlay overlay("time", "clock", "Sans", 24, {255, 255, 255}, 1, {0, 0, 0}, 0.5f, -0.5f, 1.0f);
  test::GuardedI420Frame frame(33, 17);
  // The copy includes the guard bytes, so the comparison covers the whole buffer.
  const std::vector<uint8_t> before = frame.bytes();

  EXPECT_EQ(0, overlay.Draw(frame.data(), frame.length(), 33, 17));
  EXPECT_EQ(before, frame.bytes());
  EXPECT_FALSE(overlay.last_stamp().empty());
}

}  // namespace
}  // namespace vesmo
