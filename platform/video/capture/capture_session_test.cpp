#include "platform/video/capture/capture_session.h"

#include "platform/video/capture/capture_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

namespace platform::video {
namespace {

using testing::CaptureFixture;
using testing::kTestDeliveryQueueLabel;
using testing::RecordingDelegate;

int countLines(const std::vector<std::string>& lines, const std::string& prefix) {
  return int(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

class CaptureSessionTest : public CaptureFixture {};

TEST_F(CaptureSessionTest, DeliversOneFramePerFrameDurationOnTheDelegateQueue) {
  addCamera("cam-1", {{1280, 720}}, 1, 30);
  buildSession("cam-1");
  session->startRunning();
  ASSERT_TRUE(session->isRunning());
  EXPECT_EQ(session->runningDimensions(), (VideoDimensions{1280, 720}));

  backend->waitFramesIdle();
  drain();
  EXPECT_TRUE(delegate->counters().empty()) << "nothing before the first frame duration has passed";

  advance(4, perSecond(30));
  EXPECT_EQ(delegate->counters(), (std::vector<int64_t>{0, 1, 2, 3}));
  for (const std::string& label : delegate->labels()) EXPECT_EQ(label, kTestDeliveryQueueLabel);
  EXPECT_TRUE(delegate->connectionMatches());
  const PixelBufferRef frame = delegate->buffers().front();
  EXPECT_EQ(frame->pixelFormatType(), kPixelFormatType_420YpCbCr8BiPlanarFullRange);
  EXPECT_EQ(frame->width(), 1280u);
  EXPECT_EQ(frame->height(), 720u);
  EXPECT_EQ(frame->planeCount(), 2u);
  EXPECT_EQ(frame->lockCount(), 0) << "the layer hands buffers over unlocked";
  const auto times = delegate->times();
  EXPECT_LT(times[0].seconds(), times[1].seconds());
  EXPECT_EQ(output->deliveredFrameCount(), 4u);
  EXPECT_EQ(backend->framesProduced("cam-1"), 4u);
}

TEST_F(CaptureSessionTest, FramesFollowTheDevicesMinimumFrameDuration) {
  addCamera("cam-1", {{1280, 720}}, 1, 30);
  buildSession("cam-1");
  ASSERT_TRUE(device->lockForConfiguration());
  ASSERT_TRUE(device->setActiveVideoMaxFrameDuration(MediaTime::make(1, 15)));
  ASSERT_TRUE(device->setActiveVideoMinFrameDuration(MediaTime::make(1, 15)));
  device->unlockForConfiguration();
  session->startRunning();

  const auto streams = backend->runningStreams();
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].minFrameDuration, MediaTime::make(1, 15));
  EXPECT_EQ(streams[0].maxFrameDuration, MediaTime::make(1, 15));

  advance(2, perSecond(30));
  EXPECT_EQ(delegate->counters().size(), 1u) << "two 30 fps steps make one 15 fps frame";
  advance(14, perSecond(15));
  EXPECT_EQ(delegate->counters().size(), 15u);
}

TEST_F(CaptureSessionTest, WithoutDurationsTheFastestRangeOfTheFormatPaces) {
  backend->addCamera([] {
    VirtualCameraSpec spec;
    spec.uniqueID = "cam-1";
    spec.formats = {CaptureDeviceFormat({1280, 720}, {FrameRateRange::fromRates(1, 25), FrameRateRange::fromRates(5, 50)})};
    return spec;
  }());
  buildSession("cam-1");
  session->startRunning();
  advance(10, perSecond(50));
  EXPECT_EQ(delegate->counters().size(), 10u);
}

TEST_F(CaptureSessionTest, DurationsChangedWhileRunningRepaceTheStream) {
  addCamera("cam-1", {{1280, 720}}, 1, 30);
  buildSession("cam-1");
  session->startRunning();
  advance(3, perSecond(30));
  ASSERT_EQ(delegate->counters().size(), 3u);
  ASSERT_TRUE(device->lockForConfiguration());
  ASSERT_TRUE(device->setActiveVideoMinFrameDuration(MediaTime::make(1, 10)));
  device->unlockForConfiguration();
  advance(1, perSecond(20));
  EXPECT_EQ(delegate->counters().size(), 3u) << "a 30 fps frame would have come by now";
  advance(1, perSecond(20));
  EXPECT_EQ(delegate->counters().size(), 4u) << "the first 10 fps frame";
}

TEST_F(CaptureSessionTest, TheCapturedFormatComesFromTheSettingsThePresetOrTheActiveFormat) {
  addCamera("cam-1", {{1280, 720}, {1920, 1080}, {3840, 2160}});
  const struct {
    const char* name;
    std::string preset;
    std::optional<VideoDimensions> settingsSize;
    VideoDimensions captured;
  } rows[] = {
      {"the session's own preset takes the active format", kCaptureSessionPresetHigh, std::nullopt, {1280, 720}},
      {"a sized preset picks the format of its size", kCaptureSessionPreset1920x1080, std::nullopt, {1920, 1080}},
      {"the 2160p preset", kCaptureSessionPreset3840x2160, std::nullopt, {3840, 2160}},
      {"the output's size wins over the preset", kCaptureSessionPreset1280x720, VideoDimensions{1920, 1080},
       {1920, 1080}},
      {"an output size the camera lacks leaves the preset's", kCaptureSessionPreset1920x1080,
       VideoDimensions{960, 540}, {1920, 1080}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    buildSession("cam-1");
    ASSERT_TRUE(session->setSessionPreset(row.preset));
    if (row.settingsSize) {
      VideoSettings settings;
      settings.pixelFormatType = kPixelFormatType_420YpCbCr8BiPlanarFullRange;
      settings.width = row.settingsSize->width;
      settings.height = row.settingsSize->height;
      ASSERT_TRUE(output->setVideoSettings(settings));
    }
    session->startRunning();
    EXPECT_EQ(session->runningDimensions(), row.captured);
    EXPECT_EQ(device->activeFormat().dimensions(), row.captured) << "the session makes its format active";
    advance(1, perSecond(30));
    ASSERT_FALSE(delegate->buffers().empty());
    EXPECT_EQ(int(delegate->buffers().back()->width()), row.captured.width);
    delegate->forgetBuffers();
    session->stopRunning();
    session.reset();
  }
}

TEST_F(CaptureSessionTest, PresetsAreThoseTheCamerasOffer) {
  addCamera("cam-720", {{1280, 720}, {960, 540}});
  addCamera("cam-1080", {{1920, 1080}});
  session = CaptureSession::create();
  EXPECT_EQ(session->sessionPreset(), kCaptureSessionPresetHigh);
  const struct {
    const char* name;
    std::string preset;
    bool withoutInput;
    bool withCam720;
  } rows[] = {
      {"high always", kCaptureSessionPresetHigh, true, true},
      {"720p is offered by the 720p camera", kCaptureSessionPreset1280x720, true, true},
      {"1080p: some camera has it, the input does not", kCaptureSessionPreset1920x1080, true, false},
      {"2160p: no camera has it", kCaptureSessionPreset3840x2160, false, false},
      {"iFrame 960x540", kCaptureSessionPresetiFrame960x540, true, true},
      {"an unknown name", "AVCaptureSessionPresetPhoto", false, false},
  };
  for (const auto& row : rows) EXPECT_EQ(session->canSetSessionPreset(row.preset), row.withoutInput) << row.name;

  session->addInput(CaptureDeviceInput::deviceInputWithDevice(CaptureDevice::deviceWithUniqueID("cam-720")));
  for (const auto& row : rows) EXPECT_EQ(session->canSetSessionPreset(row.preset), row.withCam720) << row.name;

  ASSERT_TRUE(session->setSessionPreset(kCaptureSessionPreset1280x720));
  EXPECT_FALSE(session->setSessionPreset(kCaptureSessionPreset1920x1080));
  EXPECT_EQ(session->sessionPreset(), kCaptureSessionPreset1280x720) << "a refused preset changes nothing";
}

TEST_F(CaptureSessionTest, AnInputOrOutputBelongsToOneSession) {
  addCamera("cam-1");
  addCamera("cam-2");
  buildSession("cam-1");
  EXPECT_FALSE(session->canAddInput(input)) << "already in";
  auto second = CaptureDeviceInput::deviceInputWithDevice(CaptureDevice::deviceWithUniqueID("cam-2"));
  EXPECT_FALSE(session->canAddInput(second)) << "one camera per session";
  session->addInput(second);
  EXPECT_EQ(session->inputs().size(), 1u);

  auto other = CaptureSession::create();
  EXPECT_FALSE(other->canAddInput(input));
  EXPECT_FALSE(other->canAddOutput(output));
  EXPECT_FALSE(other->canAddInput(nullptr));

  session->removeInput(input);
  session->removeOutput(output);
  EXPECT_TRUE(session->inputs().empty());
  EXPECT_TRUE(session->outputs().empty());
  EXPECT_TRUE(other->canAddInput(input));
  EXPECT_TRUE(other->canAddOutput(output));

  other->addInput(input);
  other.reset();
  EXPECT_TRUE(session->canAddInput(input)) << "a session that is gone holds nothing";
}

TEST_F(CaptureSessionTest, DeviceInputIsRefusedWithoutAccessOrDevice) {
  addCamera("cam-1");
  const CaptureDeviceRef camera = CaptureDevice::deviceWithUniqueID("cam-1");
  const struct {
    const char* name;
    AuthorizationStatus status;
    bool made;
  } rows[] = {
      {"not determined still opens (the system asks)", AuthorizationStatus::NotDetermined, true},
      {"authorized opens", AuthorizationStatus::Authorized, true},
      {"denied is refused", AuthorizationStatus::Denied, false},
      {"restricted is refused", AuthorizationStatus::Restricted, false},
  };
  for (const auto& row : rows) {
    backend->setAuthorizationStatus(row.status);
    std::optional<Error> error;
    auto made = CaptureDeviceInput::deviceInputWithDevice(camera, &error);
    EXPECT_EQ(made != nullptr, row.made) << row.name;
    EXPECT_EQ(error.has_value(), !row.made) << row.name;
    if (error) {
      EXPECT_EQ(error->code, kCaptureErrorApplicationIsNotAuthorizedToUseDevice) << row.name;
      EXPECT_FALSE(error->localizedFailureReason.empty()) << row.name;
    }
  }
  backend->setAuthorizationStatus(AuthorizationStatus::Authorized);

  backend->injectFailure({CameraCallKind::DeviceInputWithDevice, std::nullopt, -12345, 1});
  std::optional<Error> error;
  EXPECT_EQ(CaptureDeviceInput::deviceInputWithDevice(camera, &error), nullptr);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, -12345);
  EXPECT_TRUE(error->localizedFailureReason.empty()) << "an injected failure carries no reason";

  ASSERT_TRUE(backend->removeCamera("cam-1"));
  EXPECT_EQ(CaptureDeviceInput::deviceInputWithDevice(camera, &error), nullptr);
  EXPECT_EQ(error->code, kCaptureErrorDeviceNotConnected);
  EXPECT_EQ(CaptureDeviceInput::deviceInputWithDevice(nullptr, &error), nullptr);
}

TEST_F(CaptureSessionTest, LateFramesAreDroppedWhileTheDelegateIsBusy) {
  addCamera("cam-1");
  buildSession("cam-1");
  ASSERT_TRUE(output->alwaysDiscardsLateVideoFrames());
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  bool first = true;
  delegate->onFrame = [&](const SampleBuffer&) {
    if (!first) return;
    first = false;
    entered.set_value();
    released.wait();
  };
  session->startRunning();
  clock->advance(perSecond(30));
  backend->waitFramesIdle();
  entered.get_future().wait();

  // Two more frames while the delegate still holds the first.
  for (int i = 0; i < 2; ++i) {
    clock->advance(perSecond(30));
    backend->waitFramesIdle();
  }
  EXPECT_EQ(output->droppedFrameCount(), 2u);
  release.set_value();
  drain();
  EXPECT_EQ(delegate->drops(), 2);
  EXPECT_FALSE(delegate->dropHadImage()) << "a drop notice does not hold the image";

  advance(1, perSecond(30));
  EXPECT_EQ(delegate->counters(), (std::vector<int64_t>{0, 3}));
}

TEST_F(CaptureSessionTest, WithoutDiscardingEveryFrameIsQueued) {
  addCamera("cam-1");
  buildSession("cam-1");
  output->setAlwaysDiscardsLateVideoFrames(false);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  queue->async([released] { released.wait(); });
  session->startRunning();
  for (int i = 0; i < 3; ++i) {
    clock->advance(perSecond(30));
    backend->waitFramesIdle();
  }
  release.set_value();
  drain();
  EXPECT_EQ(delegate->counters(), (std::vector<int64_t>{0, 1, 2}));
  EXPECT_EQ(output->droppedFrameCount(), 0u);
}

TEST_F(CaptureSessionTest, StopEndsTheStreamAndSkipsFramesStillQueued) {
  addCamera("cam-1");
  buildSession("cam-1");
  session->startRunning();
  advance(1, perSecond(30));
  ASSERT_EQ(delegate->counters().size(), 1u);

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  queue->async([released] { released.wait(); });
  clock->advance(perSecond(30));
  backend->waitFramesIdle();
  session->stopRunning();
  EXPECT_FALSE(session->isRunning());
  release.set_value();
  drain();
  EXPECT_EQ(delegate->counters().size(), 1u) << "the frame queued before the stop was not delivered";

  advance(3, perSecond(30));
  EXPECT_EQ(delegate->counters().size(), 1u);
  EXPECT_TRUE(backend->runningStreams().empty());
  EXPECT_EQ(backend->framesProduced("cam-1"), 2u);

  session->startRunning();
  advance(1, perSecond(30));
  EXPECT_EQ(delegate->counters().size(), 2u) << "a new start delivers again";
}

TEST_F(CaptureSessionTest, ChangesInsideAConfigurationRestartTheStreamOnceAtTheCommit) {
  addCamera("cam-1", {{1280, 720}, {1920, 1080}});
  buildSession("cam-1");
  session->startRunning();
  backend->clearOperations();

  session->beginConfiguration();
  ASSERT_TRUE(session->setSessionPreset(kCaptureSessionPreset1920x1080));
  session->removeOutput(output);
  session->addOutput(output);
  EXPECT_EQ(session->runningDimensions(), (VideoDimensions{1280, 720})) << "nothing applies before the commit";
  session->commitConfiguration();

  const auto lines = backend->operationLines();
  EXPECT_EQ(countLines(lines, "openStream"), 1);
  EXPECT_EQ(countLines(lines, "stopStream"), 1);
  EXPECT_EQ(session->runningDimensions(), (VideoDimensions{1920, 1080}));
  advance(1, perSecond(30));
  EXPECT_EQ(delegate->buffers().back()->width(), 1920u);
}

TEST_F(CaptureSessionTest, TheOperationLogShowsASessionsLife) {
  addCamera("cam-1");
  backend->clearOperations();
  buildSession("cam-1");
  session->setSessionPreset(kCaptureSessionPreset1280x720);
  session->startRunning();
  session->stopRunning();
  std::vector<std::string> lines;
  for (const std::string& line : backend->operationLines()) {
    if (line.rfind("devicesWithMediaType", 0) != 0) lines.push_back(line);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "deviceWithUniqueID cam-1 -> 0",
                       "deviceInputWithDevice cam-1 -> 0",
                       "addInput cam-1 -> 0",
                       "addOutput -> 0",
                       "setSessionPreset AVCaptureSessionPreset1280x720 -> 0",
                       "openStream cam-1 1280x720 -> 0",
                       "startStream cam-1 -> 0",
                       "startRunning cam-1 -> 0",
                       "stopStream cam-1 -> 0",
                       "stopRunning -> 0",
                   }));
}

TEST_F(CaptureSessionTest, AStreamThatCannotStartLeavesTheSessionStopped) {
  addCamera("cam-1");
  buildSession("cam-1");
  backend->injectFailure({CameraCallKind::StartStream, std::string("cam-1"), -3, 1});
  session->startRunning();
  EXPECT_FALSE(session->isRunning());
  EXPECT_TRUE(backend->runningStreams().empty());
  session->startRunning();
  EXPECT_TRUE(session->isRunning()) << "the failure was for one call";
}

TEST_F(CaptureSessionTest, ASessionWithoutInputRunsWithoutFrames) {
  session = CaptureSession::create();
  session->startRunning();
  EXPECT_TRUE(session->isRunning());
  EXPECT_EQ(session->runningDimensions(), (VideoDimensions{0, 0}));
  session->stopRunning();
  EXPECT_FALSE(session->isRunning());
}

TEST_F(CaptureSessionTest, ACameraUnpluggedWhileRunningStopsItsFrames) {
  addCamera("cam-1");
  buildSession("cam-1");
  session->startRunning();
  advance(2, perSecond(30));
  ASSERT_TRUE(backend->removeCamera("cam-1"));
  advance(3, perSecond(30));
  EXPECT_EQ(delegate->counters().size(), 2u);
  EXPECT_TRUE(session->isRunning()) << "the session runs on, without frames";
  session->stopRunning();
  EXPECT_FALSE(session->isRunning());
}

TEST_F(CaptureSessionTest, ADelegateThatIsGoneGetsNothing) {
  addCamera("cam-1");
  buildSession("cam-1");
  session->startRunning();
  delegate.reset();
  advance(3, perSecond(30));
  EXPECT_EQ(output->deliveredFrameCount(), 0u);
  EXPECT_EQ(output->sampleBufferDelegate(), nullptr);
}

TEST_F(CaptureSessionTest, OutputSettingsAcceptOnlyNv12) {
  output = CaptureVideoDataOutput::create();
  EXPECT_EQ(output->availableVideoPixelFormatTypes(),
            (std::vector<OSType>{kPixelFormatType_420YpCbCr8BiPlanarFullRange}));
  VideoSettings bgra;
  bgra.pixelFormatType = kPixelFormatType_32BGRA;
  EXPECT_FALSE(output->setVideoSettings(bgra));
  VideoSettings nv12;
  nv12.pixelFormatType = kPixelFormatType_420YpCbCr8BiPlanarFullRange;
  nv12.width = 1280.0;
  nv12.height = 720.0;
  EXPECT_TRUE(output->setVideoSettings(nv12));
  EXPECT_EQ(output->videoSettings().width, 1280.0);
  EXPECT_EQ(output->videoSettings().pixelFormatType, kPixelFormatType_420YpCbCr8BiPlanarFullRange);
}

// Races that ThreadSanitizer watches: start/stop and output changes against
// frames arriving, and tearing a running session down.
TEST_F(CaptureSessionTest, StartStopAndTeardownRaceWithDelivery) {
  addCamera("cam-1", {{64, 48}});
  buildSession("cam-1");
  std::atomic<bool> done{false};
  std::thread ticker([&] {
    while (!done.load()) {
      clock->advance(perSecond(30));
      backend->waitFramesIdle();
    }
  });
  for (int i = 0; i < 100; ++i) {
    session->startRunning();
    if (i % 10 == 0) {
      session->removeOutput(output);
      session->addOutput(output);
    }
    session->stopRunning();
  }
  session->startRunning();
  session.reset();
  output.reset();
  done.store(true);
  ticker.join();
  drain();
  SUCCEED();
}

}  // namespace
}  // namespace platform::video
