/*
 * Writes small picture files with hand-made indexes and checks which pictures I420FrameFile::open
 * lists, what read returns for them and which index it refuses. The fixture's write() has to run
 * before open, because it creates both the picture file and its index. The span tests touch no
 * file: they hand entries straight to frameSpan and compare its two counts.
 */
#include "tests/support/i420_frame_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace testsupport {
namespace {

class I420FrameFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time in separate directories.
    dir_ = std::filesystem::temp_directory_path() / ("corandel-i420-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    frames_ = dir_ / "video.yuv";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void write(size_t bytes, const std::string& index) {
    // Both streams are temporaries that close at the end of their statement, so open sees complete
    // files.
    std::ofstream(frames_, std::ios::binary) << std::string(bytes, '\x10');
    std::ofstream(I420FrameFile::indexOf(frames_)) << index;
  }

  std::filesystem::path dir_;
  std::filesystem::path frames_;
};

TEST_F(I420FrameFileTest, ReadsWholePicturesOfChangingSizesAndLeavesOutOneStillOnItsWay) {
  // 4x2 (12 bytes), then 2x2 (6 bytes), then a 2x2 picture not yet in the file.
  write(18 + 3, "0 4 2 1000 0\n12 2 2 1066 66666666\n18 2 2 1133 133333333\n");
  std::string why;
  const std::optional<I420FrameFile> file = I420FrameFile::open(frames_, &why);
  ASSERT_TRUE(file.has_value()) << why;
  // The file holds 21 bytes. The listed pictures end at 12, 18 and 24, so the third is left out
  // without making open fail.
  ASSERT_EQ(file->size(), 2u);
  EXPECT_EQ(file->entries()[1].width, 2);
  EXPECT_EQ(file->entries()[1].arrivalUnixMs, 1066);
  EXPECT_EQ(file->entries()[1].ptsNs, 66666666);
  EXPECT_EQ(file->read(0).size(), 12u);
  EXPECT_EQ(file->read(1), std::vector<uint8_t>(6, 0x10));
  EXPECT_TRUE(file->read(2).empty());
}

TEST_F(I420FrameFileTest, AnIndexWhoseOffsetsDoNotFollowThePicturesIsRefused) {
  // The second line starts at 0 again although the first picture fills bytes 0 to 11, so its
  // offset had to be 12.
  write(24, "0 4 2 1000 0\n0 4 2 1066 66666666\n12 4 2 1133 133333333\n");
  std::string why;
  EXPECT_FALSE(I420FrameFile::open(frames_, &why).has_value());
  EXPECT_NE(why.find("bad index line"), std::string::npos) << why;
}

struct SpanCase {
  const char* name;
  std::vector<int64_t> pts;  // ns
  int64_t decoded;
  int64_t expected;
};

class FrameSpanTest : public ::testing::TestWithParam<SpanCase> {};

TEST_P(FrameSpanTest, CountsTheFramesTheSenderSentOverTheSpan) {
  std::vector<I420FrameEntry> entries;
  for (int64_t pts : GetParam().pts) entries.push_back({0, 2, 2, 0, pts});
  const FrameSpan span = frameSpan(entries, 0, 15);
  EXPECT_EQ(span.decoded, GetParam().decoded);
  EXPECT_EQ(span.expected, GetParam().expected);
}

// At 15 frames per second a frame lasts about 66.67 ms. In TwoLost the times span 333333333 ns,
// five intervals, so six frames were due and four came. A first picture without a time gives 0 and
// 0.
INSTANTIATE_TEST_SUITE_P(
    Spans, FrameSpanTest,
    ::testing::Values(SpanCase{"NoGap", {0, 66666666, 133333333, 200000000}, 4, 4},
                      SpanCase{"TwoLost", {0, 66666666, 266666666, 333333333}, 4, 6},
                      SpanCase{"OnePicture", {500}, 1, 1}, SpanCase{"NoTimes", {-1, 66666666}, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace testsupport
