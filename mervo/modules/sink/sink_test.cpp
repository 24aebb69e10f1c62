/*
 * Exercises the sink bases: state changes against the table with their log lines, and the default
 * bodies. Small concrete subclasses make the abstract bases constructible, and the audio one also
 * exposes the protected state and table refill.
 */
#include "mervo/modules/sink/sink.h"

#include "mervo/modules/media_source/media_log_capture.h"
#include "mervo/modules/media_source/media_state_test_support.h"
#include "mervo/modules/sink/inert_audio_sink.h"

#include <gtest/gtest.h>

#include <string>

namespace mervo {

namespace {

using testing::MediaLogCapture;

class TestAudioSink : public testing::InertAudioSink {
 public:
  // Writes the state past the table, so a test can begin in a state without walking there.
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
  testing::ExpectEveryChangeFollowsTheTable<TestAudioSink>("sink.cpp", "Media Sink");
}

TEST(MediaSinkStateTest, CreatedToStartedRefusedStoppedToStartingAllowed) {
  MediaLogCapture capture(kLogInfo);
  TestAudioSink sink;
  EXPECT_EQ(sink.getState(), MediaState::Created);
  EXPECT_FALSE(sink.changeState(MediaState::Started));
  EXPECT_EQ(sink.getState(), MediaState::Created);
  // This has to be a fatal assertion, because the next line reads element 0.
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
  // Created to Started is refused, so success here also shows that the refill kept Starting as the
  // state and left the table usable.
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
