#include "mervo/modules/sink/sink.h"

#include "mervo/modules/media_source/media_log_capture.h"

#include <gtest/gtest.h>

#include <string>

namespace mervo {

namespace {

using testing::MediaLogCapture;

constexpr const char* kNames[kMediaStateCount] = {"Created",  "Starting", "Started", "Pausing",  "Pased",
                                                  "Resuming", "Stopping", "Stopped", "Destroyed"};

constexpr bool kAllowed[kMediaStateCount][kMediaStateCount] = {
    {0, 1, 0, 0, 0, 0, 0, 0, 1},  // Created
    {0, 0, 1, 0, 0, 0, 0, 0, 0},  // Starting
    {0, 0, 0, 1, 0, 0, 1, 0, 0},  // Started
    {0, 0, 0, 0, 1, 0, 0, 0, 0},  // Pausing
    {0, 0, 0, 0, 0, 1, 1, 0, 0},  // Pased
    {0, 0, 1, 0, 0, 0, 0, 0, 0},  // Resuming
    {0, 0, 0, 0, 0, 0, 0, 1, 0},  // Stopping
    {0, 1, 0, 0, 0, 0, 0, 0, 1},  // Stopped
    {0, 0, 0, 0, 0, 0, 0, 0, 0},  // Destroyed
};

class TestAudioSink : public AudioSink {
 public:
  Status Start() override { return Status(); }
  Status Pause() override { return Status(); }
  Status Resume() override { return Status(); }
  Status Stop() override { return Status(); }
  void SetPullDataCb(AudioPullCallback) override {}
  void forceState(MediaState state) { state_.store(state); }
  // Refilling the table leaves the state where it is.
  void refillTable() { initTransitionTable(); }
};

class TestVideoSink : public VideoSink {
 public:
  Status Start() override { return Status(); }
  Status Pause() override { return Status(); }
  Status Resume() override { return Status(); }
  Status Stop() override { return Status(); }
  void OnFrame(const VideoFrame*) override {}
};

TEST(MediaSinkStateTest, AllTransitionsFollowTheTableWithTheirLines) {
  MediaLogCapture capture(kLogInfo);
  int allowedCount = 0;
  for (int from = 0; from < kMediaStateCount; ++from) {
    for (int to = 0; to < kMediaStateCount; ++to) {
      const std::string row = std::string(kNames[from]) + " -> " + kNames[to];
      SCOPED_TRACE(row);
      TestAudioSink sink;
      sink.forceState(static_cast<MediaState>(from));
      MediaLogCapture::clear();
      const bool changed = sink.changeState(static_cast<MediaState>(to));
      const auto lines = MediaLogCapture::lines();
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].file(), "sink.cpp");
      if (kAllowed[from][to]) {
        ++allowedCount;
        EXPECT_TRUE(changed);
        EXPECT_EQ(sink.getState(), static_cast<MediaState>(to));
        EXPECT_EQ(lines[0].level, kLogInfo);
        EXPECT_EQ(lines[0].message, std::string("Media Sink: state change from ") + kNames[from] + " to " + kNames[to]);
      } else {
        EXPECT_FALSE(changed);
        EXPECT_EQ(sink.getState(), static_cast<MediaState>(from));
        EXPECT_EQ(lines[0].level, kLogError);
        EXPECT_EQ(lines[0].message,
                  std::string("Media Sink: INVALID state change from ") + kNames[from] + " to " + kNames[to]);
      }
    }
  }
  EXPECT_EQ(allowedCount, 12);
}

TEST(MediaSinkStateTest, CreatedToStartedRefusedStoppedToStartingAllowed) {
  MediaLogCapture capture(kLogInfo);
  TestAudioSink sink;
  EXPECT_EQ(sink.getState(), MediaState::Created);
  EXPECT_FALSE(sink.changeState(MediaState::Started));
  EXPECT_EQ(sink.getState(), MediaState::Created);
  ASSERT_EQ(MediaLogCapture::matching("INVALID").size(), 1u);
  EXPECT_EQ(MediaLogCapture::matching("INVALID")[0].message, "Media Sink: INVALID state change from Created to Started");

  sink.forceState(MediaState::Stopped);
  EXPECT_TRUE(sink.changeState(MediaState::Starting));
}

TEST(MediaSinkStateTest, TableRefillKeepsTheState) {
  TestAudioSink sink;
  ASSERT_TRUE(sink.changeState(MediaState::Starting));
  sink.refillTable();
  EXPECT_EQ(sink.getState(), MediaState::Starting);
  EXPECT_TRUE(sink.changeState(MediaState::Started));
}

TEST(MediaSinkTest, NeutralSlotsAndBaseNoOps) {
  TestAudioSink audio;
  audio.ReservedAction();
  EXPECT_EQ(audio.ReservedLevel(), 0.0);
  TestVideoSink video;
  video.SetRenderWindow(nullptr);
  EXPECT_EQ(video.getState(), MediaState::Created);
}

}  // namespace
}  // namespace mervo
