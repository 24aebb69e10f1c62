/*
 * These tests drive the display capturer through its protocol calls against two virtual displays,
 * 64x36 for the main one and 32x18 for the second, with a manual clock. Time moves only when a
 * test advances it, and a recorder stands in for the share adapter, noting each report as a (type,
 * reason) pair and each frame with its size, tag, lock state and queue. Most cases select a
 * display, which builds the session, then start and drain the queues before checking. Draining
 * matters because session starts and stops run on the session queue, while some reports arrive on
 * the caller's thread. Several cases hand sample buffers straight to the frame step to reach
 * states that the clock cannot time exactly.
 */
#include "mervo/modules/media_source/mac/nq_mac_share_av_session_capturer.h"

#include "mervo/modules/media_source/mac/nq_mac_share_av_session_capturer_test_fixture.h"
#include "mervo/modules/media_source/media_log_capture.h"
#include "platform/dispatch/current_queue.h"
#include "platform/foundation/system_version.h"
#include "platform/video/capture/capture_types.h"

#include <gtest/gtest.h>

#include <string>

namespace mervo {
namespace nq_mac_share_av_session_capturer_test {

using namespace std::chrono_literals;
using testing::DisplayCapturerTest;
using testing::MediaLogCapture;
using Report = std::pair<int64_t, int32_t>;
namespace pv = platform::video;

// One row of the preset table: a system version and a requested size, with the session preset they
// must give. Sizes are doubles so that a row can ask for a fraction. The name becomes the test's
// suffix, so it must be unique and hold only letters, digits and underscores.
struct PresetCase {
  const char* name;
  platform::foundation::OperatingSystemVersion version;
  double width, height;
  const char* preset;
};

class DisplayCapturerPresetTest : public DisplayCapturerTest, public ::testing::WithParamInterface<PresetCase> {};

TEST_P(DisplayCapturerPresetTest, PresetAndOutputSizeFollowTheRequest) {
  const PresetCase& c = GetParam();
  // Must be in force before setPreset, because the same size maps to different presets on
  // different versions: 1920x1080 gives the 1080p preset on 10.15 but the 720p one on 10.14.
  platform::foundation::ScopedOperatingSystemVersion version(c.version);
  capturer_->selectCaptureWindowWithId(main_);
  capturer_->setPreset({c.width, c.height});
  EXPECT_EQ(capturer_->sessionPreset(), c.preset);
  EXPECT_EQ(capturer_->session()->sessionPreset(), c.preset);
  pv::VideoSettings settings = capturer_->output()->videoSettings();
  EXPECT_EQ(settings.pixelFormatType, pv::kPixelFormatType_420YpCbCr8BiPlanarFullRange);
  // The output keeps the requested size with its fraction cut off, whatever the preset became:
  // 1919.7 x 1080.2 is expected as 1919 x 1080 although the session runs at the 720p preset.
  EXPECT_EQ(settings.width, static_cast<double>(static_cast<int>(c.width)));
  EXPECT_EQ(settings.height, static_cast<double>(static_cast<int>(c.height)));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DisplayCapturerPresetTest,
    ::testing::Values(
        PresetCase{"full_hd_on_10_15", {10, 15, 0}, 1920, 1080, pv::kCaptureSessionPreset1920x1080},
        PresetCase{"full_hd_before_10_15_is_720p", {10, 14, 0}, 1920, 1080, pv::kCaptureSessionPreset1280x720},
        PresetCase{"uhd_on_10_15", {10, 15, 0}, 3840, 2160, pv::kCaptureSessionPreset3840x2160},
        PresetCase{"uhd_before_10_15_is_720p", {10, 14, 0}, 3840, 2160, pv::kCaptureSessionPreset1280x720},
        PresetCase{"iframe_960", {10, 14, 0}, 960, 540, pv::kCaptureSessionPresetiFrame960x540},
        PresetCase{"qhd_is_720p", {14, 0, 0}, 2560, 1440, pv::kCaptureSessionPreset1280x720},
        PresetCase{"fraction_truncated_and_other_is_720p", {14, 0, 0}, 1919.7, 1080.2,
                   pv::kCaptureSessionPreset1280x720}),
    [](const auto& info) { return std::string(info.param.name); });

// With no display selected there is no session to configure. The preset is still stored on the
// capturer, and the only other trace is one error line.
TEST_F(DisplayCapturerTest, PresetBeforeSetUpLogsAndChangesOnlySessionPreset) {
  MediaLogCapture logs;
  capturer_->setPreset({1920, 1080});
  EXPECT_EQ(capturer_->sessionPreset(), pv::kCaptureSessionPreset1920x1080);
  EXPECT_EQ(capturer_->session(), nullptr);
  EXPECT_EQ(capturer_->output(), nullptr);
  auto lines = MediaLogCapture::matching("canSetSessionPreset");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, kLogError);
  EXPECT_EQ(lines[0].message, "[Mac] [Share] AVSessionCapturer canSetSessionPreset w:1920 h:1080");
}

TEST_F(DisplayCapturerTest, InitUsesTheMainDisplayAndItsQueues) {
  EXPECT_EQ(capturer_->displayID(), main_);
  EXPECT_EQ(capturer_->getCaptureWindowId(), main_);
  // Stays 0 until a selection, while the display id already names the main display.
  EXPECT_EQ(capturer_->realUsingDisplayID(), 0u);
  EXPECT_EQ(capturer_->sessionQueue()->label(), "com.mervo.mac.screen.session.queue");
  EXPECT_EQ(capturer_->bufferQueue()->label(), "com.mervo.mac.screen.buffer.queue");
  capturer_->selectCaptureWindowWithId(second_);
  EXPECT_EQ(capturer_->getCaptureWindowId(), second_);
  EXPECT_EQ(capturer_->realUsingDisplayID(), second_);
  EXPECT_TRUE(capturer_->bReady());
}

TEST_F(DisplayCapturerTest, SetUpLogsAndStartsAtFifteenFramesWithClickCaptureFromTheAdapter) {
  // Set before the selection, since the set-up is where the input takes its click capture from the
  // adapter. The cursor stays captured either way.
  record_.setCaptureMouse(false);
  MediaLogCapture logs;
  EXPECT_EQ(capturer_->selectCaptureWindowWithId(main_), 0);
  std::vector<std::string> texts;
  // Keeps only messages that begin with the share prefix, so that the exact, ordered comparison
  // below is not upset by other modules' lines.
  for (const auto& line : MediaLogCapture::lines())
    if (line.message.find("[Mac] [Share]") == 0) texts.push_back(line.message);
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "[Mac] [Share]  select id:" + std::to_string(main_),
                       "[Mac] [Share] AVSessionCapturer -[NqMacShareAVSessionCapturer setUpCaptureSession]",
                       "[Mac] [Share] AVSessionCapturer beginConfiguration",
                       "[Mac] [Share] AVSessionCapturer commitConfiguration",
                   }));
  EXPECT_FALSE(capturer_->input()->capturesMouseClicks());
  EXPECT_TRUE(capturer_->input()->capturesCursor());
  EXPECT_EQ(capturer_->input()->minFrameDuration(), pv::MediaTime::make(1, 15));
  capturer_->setFrame(20);
  EXPECT_EQ(capturer_->input()->minFrameDuration(), pv::MediaTime::make(1, 20));
  // A new set-up starts from 1/15 s again.
  capturer_->selectCaptureWindowWithId(main_);
  EXPECT_EQ(capturer_->input()->minFrameDuration(), pv::MediaTime::make(1, 15));
}

TEST_F(DisplayCapturerTest, StartReportsOnceRunningAndHandsFramesOverLockedWithTheTag) {
  capturer_->selectCaptureWindowWithId(second_);
  // Replaces the tag given by the fixture, so the 7 seen on the frame proves that the current tag
  // is read.
  capturer_->setTag(7);
  capturer_->start();
  drain();
  EXPECT_EQ(record_.reports(), (std::vector<Report>{{1, 0}}));
  EXPECT_TRUE(capturer_->session()->isRunning());
  // At 15 frames a second the period is 66.67 ms: 66 ms is just short of it and brings no frame,
  // and the next millisecond passes it.
  advance(66ms);
  EXPECT_EQ(record_.frameCount(), 0u);
  advance(1ms);  // 1/15 s
  ASSERT_EQ(record_.frameCount(), 1u);
  auto frame = record_.frames()[0];
  EXPECT_EQ(frame.width, 32u);
  EXPECT_EQ(frame.height, 18u);
  EXPECT_EQ(frame.tag, 7u);
  // The recorder samples the lock count during the call, so this shows that the pixels are locked
  // while the adapter has them.
  EXPECT_TRUE(frame.locked);
  EXPECT_EQ(frame.queue, kNqMacScreenBufferQueueLabel);
  EXPECT_TRUE(NqMacShareAVSessionCapturer::formatDescriptionSeen());
}

TEST_F(DisplayCapturerTest, PauseReportsAtOnceAndStopsFramesResumeReportsOnceRunning) {
  capturer_->selectCaptureWindowWithId(main_);
  capturer_->start();
  drain();
  advance(67ms);
  ASSERT_EQ(record_.frameCount(), 1u);

  capturer_->pause();
  // Reported on the caller's thread, before the queued stop has run.
  EXPECT_EQ(record_.reports(), (std::vector<Report>{{1, 0}, {3, 0}}));
  // Three more frame periods go by. The clock moves before the queues are drained, so no frame may
  // get through even if the stop is still waiting on the session queue.
  advance(67ms * 3);
  EXPECT_EQ(record_.frameCount(), 1u);
  EXPECT_FALSE(capturer_->session()->isRunning());

  capturer_->resume();
  drain();
  EXPECT_EQ(record_.reports(), (std::vector<Report>{{1, 0}, {3, 0}, {4, 0}}));
  advance(67ms);
  EXPECT_EQ(record_.frameCount(), 2u);
}

TEST_F(DisplayCapturerTest, SharedDisplayLeavingTheScreenListStopsWithReasonFour) {
  capturer_->selectCaptureWindowWithId(second_);
  capturer_->start();
  drain();
  advance(67ms);
  ASSERT_EQ(record_.frameCount(), 1u);
  MediaLogCapture logs;
  ASSERT_TRUE(backend_->removeScreen(second_));
  // The next frame tick notices the missing display and reports type 2 with reason 4. The five
  // further ticks must add neither a report nor a frame.
  advance(67ms);
  advance(67ms * 5);
  EXPECT_EQ(record_.reports(), (std::vector<Report>{{1, 0}, {2, 4}}));
  EXPECT_EQ(record_.frameCount(), 1u);
  EXPECT_EQ(capturer_->callbackType(), 2);
  EXPECT_FALSE(capturer_->session()->isRunning());
  EXPECT_EQ(MediaLogCapture::matching("[Mac] [Share] screen id:" + std::to_string(second_) + " is not exist").size(),
            1u);
  EXPECT_EQ(MediaLogCapture::matching("[Mac] [Share] AVSessionCapturer stopSession by inner").size(), 1u);
}

TEST_F(DisplayCapturerTest, FramesOfTheGoneDisplayBeforeTheStopRunReportOnce) {
  capturer_->selectCaptureWindowWithId(second_);
  capturer_->start();
  drain();
  ASSERT_TRUE(backend_->removeScreen(second_));
  pv::PixelBufferRef buffer;
  ASSERT_EQ(pv::PixelBuffer::create(32, 18, pv::kPixelFormatType_420YpCbCr8BiPlanarFullRange, &buffer),
            pv::kCVReturnSuccess);
  // All three frames run in one block on the buffer queue, as real deliveries would. Each finds
  // the display gone, yet only the first may report.
  capturer_->bufferQueue()->sync([&] {
    for (int i = 0; i < 3; ++i)
      capturer_->captureOutputDidOutputSampleBufferFromConnection(nullptr, pv::SampleBuffer(buffer, {}), nullptr);
  });
  drain();
  EXPECT_EQ(record_.reports(), (std::vector<Report>{{1, 0}, {2, 4}}));
  EXPECT_EQ(record_.frameCount(), 0u);
}

TEST_F(DisplayCapturerTest, MirroredDisplaySetStandsInWithTheMainScreenWithoutStopping) {
  ASSERT_NO_FATAL_FAILURE(shareSecondDisplayThenMirrorIt());
  EXPECT_EQ(capturer_->realUsingDisplayID(), main_);
  EXPECT_EQ(record_.reports(), (std::vector<Report>{{1, 0}}));
  // One frame comes from before the mirroring and one from after it, so capture carries on with
  // the main screen standing in.
  EXPECT_EQ(record_.frameCount(), 2u);
}

TEST_F(DisplayCapturerTest, DisplayBackAfterStandInRestartsReportingTheTypeTwice) {
  ASSERT_NO_FATAL_FAILURE(shareSecondDisplayThenMirrorIt());
  ASSERT_EQ(capturer_->realUsingDisplayID(), main_);
  // The display comes back under the same id.
  backend_->setMirroredDisplays({});
  ASSERT_EQ(backend_->addScreen({second_, platform::screen::CGRectMake(64, 0, 32, 18), 1, "second"}), second_);
  advance(67ms);
  EXPECT_EQ(capturer_->realUsingDisplayID(), second_);
  // The first pair is the original start; the restart on the returned display adds the other two.
  EXPECT_EQ(record_.reports(), (std::vector<Report>{{1, 0}, {1, 0}, {1, 0}}));
  EXPECT_TRUE(capturer_->session()->isRunning());
}

TEST_F(DisplayCapturerTest, FrameAfterStopSetItsTypeIsDropped) {
  capturer_->selectCaptureWindowWithId(main_);
  capturer_->start();
  drain();
  capturer_->stop();
  // Checked without draining: the stop report is made before the call returns.
  EXPECT_EQ(record_.reports(), (std::vector<Report>{{1, 0}, {2, 0}}));
  // A frame already on its way when the stop was asked for.
  pv::PixelBufferRef buffer;
  ASSERT_EQ(pv::PixelBuffer::create(64, 36, pv::kPixelFormatType_420YpCbCr8BiPlanarFullRange, &buffer),
            pv::kCVReturnSuccess);
  capturer_->bufferQueue()->sync([&] {
    capturer_->captureOutputDidOutputSampleBufferFromConnection(nullptr, pv::SampleBuffer(buffer, {}), nullptr);
  });
  // The clock has not moved in this test, so the counts here come only from the buffers handed
  // over by hand.
  EXPECT_EQ(record_.frameCount(), 0u);
  // The same frame passes while running.
  capturer_->start();
  drain();
  capturer_->bufferQueue()->sync([&] {
    capturer_->captureOutputDidOutputSampleBufferFromConnection(nullptr, pv::SampleBuffer(buffer, {}), nullptr);
  });
  EXPECT_EQ(record_.frameCount(), 1u);
  // The buffer outlives both calls, so a count of zero shows that every lock taken on it was
  // released.
  EXPECT_EQ(buffer->lockCount(), 0);
}

TEST_F(DisplayCapturerTest, SampleBufferWithoutImageIsDroppedWithAnError) {
  capturer_->selectCaptureWindowWithId(main_);
  capturer_->start();
  drain();
  MediaLogCapture logs;
  capturer_->bufferQueue()->sync([&] {
    capturer_->captureOutputDidOutputSampleBufferFromConnection(nullptr, pv::SampleBuffer(nullptr, {}), nullptr);
  });
  EXPECT_EQ(record_.frameCount(), 0u);
  // The flag is shared by the whole process, so earlier tests decide which error is logged: once a
  // format description has been seen, the missing image is reported instead.
  const bool seen = NqMacShareAVSessionCapturer::formatDescriptionSeen();
  auto lines = MediaLogCapture::matching(seen ? "[Mac] [Share] AVSessionCapturer CMSampleBuffer getImageBuffer null"
                                              : "[Mac] [Share] AVSessionCapturer CMSampleBuffer getFormatDescription nil");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, kLogError);
}

TEST_F(DisplayCapturerTest, ReleaseReportsNothingAndStopsTheSession) {
  capturer_->selectCaptureWindowWithId(main_);
  capturer_->start();
  drain();
  MediaLogCapture logs;
  capturer_->releaseCapturer();
  drain();
  EXPECT_EQ(record_.reports(), (std::vector<Report>{{1, 0}}));
  EXPECT_FALSE(capturer_->session()->isRunning());
  // The release goes through the same logging as other reports, but with type 0, which never
  // reaches the adapter.
  EXPECT_EQ(MediaLogCapture::matching("callbackType:0(1:start 2:stop 3:pause 4:resume 0:nocallback) reason:0").size(),
            1u);
  advance(67ms * 2);
  EXPECT_EQ(record_.frameCount(), 0u);
}

TEST_F(DisplayCapturerTest, StartWhenNotReadyOrRunningAndStopWhenNotRunningOnlyLog) {
  MediaLogCapture logs;
  // The input for an unknown display cannot be added, which leaves the capturer not ready, so the
  // start below logs an error and reports nothing.
  capturer_->selectCaptureWindowWithId(4242);  // no such display
  EXPECT_FALSE(capturer_->bReady());
  EXPECT_EQ(MediaLogCapture::matching("[Mac] [Share] AVSessionCapturer error can not addInput").size(), 1u);
  capturer_->start();
  drain();
  EXPECT_TRUE(record_.reports().empty());
  EXPECT_EQ(MediaLogCapture::matching("[Mac] [Share] AVSessionCapturer startSession error after start").size(), 1u);

  capturer_->selectCaptureWindowWithId(main_);
  capturer_->start();
  // Both starts are queued before the drain. The second finds the session running, so it only logs
  // and the adapter still gets a single start report.
  capturer_->start();
  drain();
  EXPECT_EQ(record_.reports(), (std::vector<Report>{{1, 0}}));
  EXPECT_EQ(MediaLogCapture::matching("[Mac] [Share] AVSessionCapturer startSession when running").size(), 1u);
  capturer_->stop();
  capturer_->stop();
  drain();
  EXPECT_EQ(MediaLogCapture::matching("[Mac] [Share] AVSessionCapturer stopSession when not running").size(), 1u);
  auto report = MediaLogCapture::matching(
      "[Mac] [Share] -[NqMacShareAVSessionCapturer screenCaptureCallBack:] callbackType:2(1:start 2:stop 3:pause "
      "4:resume 0:nocallback) reason:0");
  // Both stops log their report, even though the second finds nothing running.
  EXPECT_EQ(report.size(), 2u);
}

}  // namespace nq_mac_share_av_session_capturer_test
}  // namespace mervo
