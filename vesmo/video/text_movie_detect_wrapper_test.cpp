/*
 * Drives the wrapper with a scripted classifier to pin down how each answer moves the content
 * mode, what the classifier is handed, and what happens without one. A log test checks the
 * construction and destruction lines, and the last test runs the real classifier on a clock the
 * test moves by hand. The mode carries over between frames of one wrapper, so each case builds its
 * own.
 */
#include "vesmo/video/text_movie_detect_wrapper.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "vesmo/testing/log_capture.h"
#include "vesmo/tmr/text_movie_detect_impl.h"

namespace ime {
namespace {

// A classifier that answers from a script and keeps the frames it got.
class ScriptedDetector : public tmr::TextMovieDetectInterface {
 public:
  // The frames vector stays owned by the test and may be null when the handed-over frames do not
  // matter.
  ScriptedDetector(std::vector<int> answers, std::vector<tmr::Frame>* frames) : answers_(answers), frames_(frames) {}
  int Detect(const tmr::Frame& frame) override {
    if (frames_) frames_->push_back(frame);
    // A call beyond the end of the script throws from at(), so a script needs one answer per
    // frame.
    return answers_.at(next_++);
  }
  int DetectWithPercent(const tmr::Frame& frame, float*, float*) override { return Detect(frame); }
  int SetSampleStep(int) override { return 0; }
  int SetStepDecayRatio(float) override { return 0; }
  int SetRegionGrid(int, int) override { return 0; }

 private:
  std::vector<int> answers_;
  size_t next_ = 0;
  std::vector<tmr::Frame>* frames_;
};

// The two vectors run in parallel: modes[i] is the mode expected after answers[i], so they must
// have the same length.
struct MappingCase {
  std::string name;
  // Plain integers, so that answers without a name, such as 7 and -1, can be scripted too.
  std::vector<int> answers;
  std::vector<int32_t> modes;
};

class MappingTest : public testing::TestWithParam<MappingCase> {};

TEST_P(MappingTest, Detect) {
  const auto& c = GetParam();
  TextMovieDetectWrapper wrapper(std::make_unique<ScriptedDetector>(c.answers, nullptr));
  std::vector<uint8_t> luma(64 * 48);
  for (size_t i = 0; i < c.answers.size(); ++i) {
    EXPECT_EQ(wrapper.Detect(luma.data(), 64, 48, 0, static_cast<int32_t>(luma.size())), c.modes[i]) << "frame " << i;
  }
}

// Here 0 is text, 1 is movie and 2 is undecided. The script 1, 7, -1 expects 0, 0, 0: the movie
// answer sets the mode and the two unknown ones leave it alone.
INSTANTIATE_TEST_SUITE_P(Mapping, MappingTest,
                         testing::Values(MappingCase{"UndecidedKeepsScreenSharing", {2, 2}, {1, 1}},
                                         MappingCase{"TextGivesScreenSharing", {0}, {1}},
                                         MappingCase{"MovieGivesRealtimeVideo", {1}, {0}},
                                         MappingCase{"UndecidedAfterMovieKeepsRealtimeVideo", {1, 2}, {0, 0}},
                                         MappingCase{"UnknownAnswerKeepsTheMode", {1, 7, -1}, {0, 0, 0}},
                                         MappingCase{"TextAfterMovieGivesScreenSharingAgain", {1, 0}, {0, 1}}),
                         [](const auto& info) { return info.param.name; });

TEST(TextMovieDetectWrapperTest, HandsTheFrameOverWithReservedZero) {
  std::vector<tmr::Frame> frames;
  TextMovieDetectWrapper wrapper(std::make_unique<ScriptedDetector>(std::vector<int>{2}, &frames));
  std::vector<uint8_t> picture(320 * 240 * 3 / 2);
  // The 9 must not reach the classifier, which is checked below by the frame's reserved field
  // being 0.
  wrapper.Detect(picture.data(), 320, 240, 9, static_cast<int32_t>(picture.size()));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].data, picture.data());
  EXPECT_EQ(frames[0].length, 320 * 240 * 3 / 2);
  EXPECT_EQ(frames[0].width, 320);
  EXPECT_EQ(frames[0].height, 240);
  EXPECT_EQ(frames[0].reserved, 0);
}

TEST(TextMovieDetectWrapperTest, WithoutADetectorReturnsTheCurrentMode) {
  TextMovieDetectWrapper wrapper(nullptr);
  std::vector<uint8_t> luma(64 * 48);
  EXPECT_EQ(wrapper.Detect(luma.data(), 64, 48, 0, 64 * 48), TextMovieDetectWrapper::kContentModeScreenSharing);
}

TEST(TextMovieDetectWrapperTest, LogsItsAddressAtConstructionAndDestruction) {
  vesmo::test::LogCapture log;
  std::string address;
  {
    // The inner scope ends the wrapper's life before the log is read, so both lines are there to
    // count.
    TextMovieDetectWrapper wrapper;
    std::ostringstream out;
    // Printed as a void pointer like in the wrapper's own log lines, so the texts compare equal.
    out << static_cast<const void*>(&wrapper);
    address = out.str();
  }
  int seen = 0;
  for (const auto& line : log.lines()) {
    if (line.message == address + " TextMovieDetectWrapper ctor" ||
        line.message == address + " TextMovieDetectWrapper dtor") {
      EXPECT_EQ(line.severity, vesmo::LS_VERBOSE);
      ++seen;
    }
  }
  EXPECT_EQ(seen, 2);
}

// The real classifier on a manual clock: a screen that keeps moving turns the
// content mode to real-time video, a still one turns it back.
TEST(TextMovieDetectWrapperTest, MovingScreenGivesRealtimeVideoAndStillScreenScreenSharing) {
  int64_t now_ms = 0;
  TextMovieDetectWrapper wrapper(std::make_unique<tmr::TextMovieDetectImpl>([&] { return now_ms; }));
  std::vector<uint8_t> picture(320 * 240 * 3 / 2);
  auto feed_second = [&](bool moving) {
    int32_t mode = -1;
    for (int i = 0; i < 30; ++i) {
      // Thirty steps of 34 ms make 1020 ms, just over a second per call.
      now_ms += 34;  // about 30 frames a second
      // The fill value moves on by 34 modulo 256 with each frame, so every byte differs from the
      // frame before. Without the fill the picture stays exactly as it was.
      if (moving) std::fill(picture.begin(), picture.end(), static_cast<uint8_t>(now_ms));
      mode = wrapper.Detect(picture.data(), 320, 240, 0, static_cast<int32_t>(picture.size()));
    }
    return mode;
  };
  EXPECT_EQ(feed_second(true), TextMovieDetectWrapper::kContentModeScreenSharing);  // undecided
  for (int s = 0; s < 3; ++s) feed_second(true);
  EXPECT_EQ(feed_second(true), TextMovieDetectWrapper::kContentModeRealtimeVideo);
  for (int s = 0; s < 5; ++s) feed_second(false);
  EXPECT_EQ(wrapper.content_mode(), TextMovieDetectWrapper::kContentModeScreenSharing);
}

}  // namespace
}  // namespace ime
