/*
 * Checks ParseVideoFmtp in two ways: a table of texts pins the mode, profile and level it returns,
 * and a log test pins the lines it writes on the way. Each table row becomes a test of its own,
 * named after the row. Where a value is missing, cut or malformed, the row expects the default for
 * it: mode 1, profile 66, level 31.
 */
#include "vesmo/engine/api/video_fmtp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "vesmo/testing/log_capture.h"

namespace ime {
namespace {

using vesmo::test::LogCapture;

struct FmtpCase {
  const char* name;
  const char* fmtp;
  int32_t mode;
  int32_t profile;
  int32_t level;
};

class VideoFmtpTest : public ::testing::TestWithParam<FmtpCase> {};

// The text lives in a buffer of exactly its own size, so a read past its
// NUL shows under AddressSanitizer.
TEST_P(VideoFmtpTest, ReadsModeProfileAndLevel) {
  const FmtpCase& c = GetParam();
  std::unique_ptr<char[]> text;
  // A null row leaves the pointer empty, so the parser gets a real null and not an empty text.
  if (c.fmtp != nullptr) {
    const size_t size = std::strlen(c.fmtp) + 1;
    text = std::make_unique<char[]>(size);
    std::memcpy(text.get(), c.fmtp, size);
  }
  const VideoFmtp fmtp = ParseVideoFmtp(text.get());
  EXPECT_EQ(fmtp.packetizationMode, c.mode);
  EXPECT_EQ(fmtp.profile, c.profile);
  EXPECT_EQ(fmtp.level, c.level);
  EXPECT_EQ(fmtp.MainProfile(), c.profile == 77);
}

// The id holds three bytes, and the middle one is dropped: 4d0028 gives profile 0x4d = 77 and
// level 0x28 = 40. The 42e01f row gives 0x42 = 66 and 0x1f = 31, the same numbers as the defaults.
INSTANTIATE_TEST_SUITE_P(
    Texts, VideoFmtpTest,
    ::testing::Values(
        FmtpCase{"null_keeps_baseline_31", nullptr, 1, 66, 31},
        FmtpCase{"empty_keeps_defaults", "", 1, 66, 31},
        FmtpCase{"main_profile_level_40", "packetization-mode=1;profile-level-id=4d0028", 1, 77, 40},
        FmtpCase{"upper_case_hex", "packetization-mode=0;profile-level-id=640C1F", 0, 100, 31},
        FmtpCase{"mode_zero_read", "packetization-mode=0", 0, 66, 31},
        FmtpCase{"profile_before_mode_not_found", "profile-level-id=4d0028;packetization-mode=1", 1, 66, 31},
        FmtpCase{"profile_without_mode_not_found", "profile-level-id=4d0028", 1, 66, 31},
        FmtpCase{"text_cut_after_mode_key", "packetization-mode=", 1, 66, 31},
        FmtpCase{"text_cut_after_profile_key", "packetization-mode=1;profile-level-id=", 1, 66, 31},
        FmtpCase{"five_hex_digits_keep_defaults", "packetization-mode=1;profile-level-id=4d002", 1, 66, 31},
        FmtpCase{"non_digit_mode_keeps_default", "packetization-mode=x;profile-level-id=4d0028", 1, 77, 40},
        FmtpCase{"non_hex_profile_keeps_defaults", "packetization-mode=1;profile-level-id=4d00zz", 1, 66, 31},
        FmtpCase{"other_parameters_around", "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f",
                 1, 66, 31}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VideoFmtpLogTest, NullWarnsAndATextIsLoggedWithWhatWasRead) {
  {
    // Ends with this block, so it does not overlap the capture below.
    LogCapture logs;
    ParseVideoFmtp(nullptr);
    // Stops the test if the count is wrong, since the next checks index the list.
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_EQ(logs.lines()[0].severity, vesmo::LS_WARNING);
    EXPECT_EQ(logs.lines()[0].message, "codec fmtp is NULL");
  }
  LogCapture logs;
  ParseVideoFmtp("packetization-mode=1;profile-level-id=4d0028");
  EXPECT_EQ(logs.messages(), (std::vector<std::string>{"codec fmtp packetization-mode=1;profile-level-id=4d0028",
                                                       "packetize_mode 1", "profile 77 ,level 40"}));
}

}  // namespace
}  // namespace ime
