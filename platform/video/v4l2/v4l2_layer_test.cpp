// The V4L2 backend under the capture layer, over a driver in memory: what
// the layer's devices, sessions and notifications make of a V4L2 camera.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "platform/dispatch/queue.h"
#include "platform/foundation/notification_center.h"
#include "platform/video/capture/capture_device.h"
#include "platform/video/capture/capture_session.h"
#include "platform/video/capture/capture_test_support.h"
#include "platform/video/v4l2/fake_v4l2_io.h"
#include "platform/video/v4l2/v4l2_camera_backend.h"
#include "platform/video/v4l2/v4l2_formats.h"

namespace platform::video::v4l2 {
namespace {

using platform::video::testing::RecordingDelegate;
using testing::discreteSize;
using testing::FakeNode;
using testing::FakeNodeSource;
using testing::FakeV4l2Io;

// The by-id link name serves as the camera's uniqueID: plugWebcam() gives it to the node, and the
// tests look the device up and match notifications by it.
constexpr const char* kCameraID = "usb-Acme_HD_Webcam_01-video-index0";

// Two formats that differ in both pixel format and size, so a test can tell which one was chosen.
// The current format is the smaller MJPEG one, not the first in the list: code that just took the
// first entry would show 1280x720 where the driver stands at 640x480.
FakeNode webcam() {
  FakeNode node;
  node.card = "HD Webcam";
  node.formats = {{V4L2_PIX_FMT_YUYV, {discreteSize(1280, 720, {{1, 30}, {1, 15}})}},
                  {V4L2_PIX_FMT_MJPEG, {discreteSize(640, 480, {{1, 30}})}}};
  node.current.pixelformat = V4L2_PIX_FMT_MJPEG;
  node.current.width = 640;
  node.current.height = 480;
  return node;
}

// One unpadded 1280x720 YUYV frame: two bytes per pixel, 1843200 bytes in all. Even bytes are luma
// and odd bytes chroma, and 128 is neutral chroma, so the picture is plain grey. The size is
// fixed, so it fits a stream running at 1280x720 only.
std::vector<uint8_t> greyYuyv(uint8_t luma) {
  std::vector<uint8_t> bytes(1280 * 720 * 2);
  for (size_t i = 0; i < bytes.size(); i += 2) {
    bytes[i] = luma;
    bytes[i + 1] = 128;
  }
  return bytes;
}

// Holds a backend that starts with no nodes, so a camera appears only through plugWebcam(). Frames
// reach the delegate on queue_, while the test thread waits on changed_; frames_ is what the two
// share, under mutex_.
class V4l2LayerTest : public ::testing::Test {
 protected:
  V4l2LayerTest() {
    auto source = std::make_unique<FakeNodeSource>(std::vector<VideoNode>{});
    // Taken before the move: the backend owns the source from here on, and nodes_ is valid only as
    // long as that source lives.
    nodes_ = source.get();
    backend_ = V4l2CameraBackend::create(io_, std::move(source));
    scopedBackend_ = std::make_unique<ScopedBackend>(backend_);
    delegate_->onFrame = [this](const SampleBuffer&) {
      std::lock_guard<std::mutex> lock(mutex_);
      ++frames_;
      changed_.notify_all();
    };
  }
  // Members are destroyed in reverse order, which would take changed_ and mutex_ before the
  // backend registration. Resetting it here ends the registration while everything onFrame touches
  // still exists.
  ~V4l2LayerTest() override { scopedBackend_.reset(); }

  void plugWebcam() {
    // The driver side comes first, under the same path, so the node can be opened and queried as
    // soon as plug() announces it.
    io_->addNode("/dev/video0", webcam());
    nodes_->plug(VideoNode{"/dev/video0", "removable", {kCameraID}, true, "HD Webcam"});
  }
  void pushAndWait(uint8_t luma) {
    // Read before the push: a frame delivered quickly would otherwise be part of the starting
    // count, and the wait below would look for one more that is not coming.
    const int before = frames();
    ASSERT_TRUE(io_->pushFrame(greyYuyv(luma)));
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // The predicate also covers a frame that arrived before the wait began, and spurious
      // wake-ups.
      changed_.wait(lock, [&] { return frames_ > before; });
    }
    // The delegate has returned: the next frame is not late.
    queue_->sync([] {});
  }
  int frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }

  std::shared_ptr<FakeV4l2Io> io_ = std::make_shared<FakeV4l2Io>();
  FakeNodeSource* nodes_ = nullptr;
  std::shared_ptr<V4l2CameraBackend> backend_;
  std::unique_ptr<ScopedBackend> scopedBackend_;
  // Serial, so an empty sync() returns only after the blocks queued before it have run. The label
  // is compared again in the streaming test.
  std::shared_ptr<platform::dispatch::Queue> queue_ = platform::dispatch::createSerialQueue("MERVO_Mac_AVCapture_Queue");
  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
  std::mutex mutex_;
  std::condition_variable changed_;
  int frames_ = 0;
};

TEST_F(V4l2LayerTest, APluggedCameraIsNotifiedAndListedAndAnUnpluggedOneGoes) {
  std::vector<std::pair<std::string, std::string>> heard;
  auto& center = platform::foundation::NotificationCenter::defaultCenter();
  const auto onConnect = center.addObserver(kCaptureDeviceWasConnectedNotification, [&](const auto& n) {
    heard.emplace_back("connected", n.userInfo.value("uniqueID", ""));
  });
  const auto onDisconnect = center.addObserver(kCaptureDeviceWasDisconnectedNotification, [&](const auto& n) {
    heard.emplace_back("disconnected", n.userInfo.value("uniqueID", ""));
  });
  plugWebcam();
  const CaptureDeviceRef device = CaptureDevice::deviceWithUniqueID(kCameraID);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->localizedName(), "HD Webcam");
  EXPECT_EQ(device->deviceType(), kCaptureDeviceTypeExternalUnknown);
  ASSERT_EQ(device->formats().size(), 2u);
  // Must be the format set in webcam() as current, 640x480, although the list there begins with
  // 1280x720.
  EXPECT_EQ(device->activeFormat().dimensions(), (VideoDimensions{640, 480})) << "the driver's current format";
  EXPECT_EQ(CaptureDevice::defaultDeviceWithMediaType(kMediaTypeVideo), device);

  nodes_->unplug("/dev/video0");
  // The reference taken before the unplug stays usable and reports the new state.
  EXPECT_FALSE(device->isConnected());
  center.removeObserver(onConnect);
  center.removeObserver(onDisconnect);
  // Whole-list equality also catches a duplicate, a wrong order or a missing uniqueID, which would
  // be recorded as an empty string.
  const std::vector<std::pair<std::string, std::string>> expected = {{"connected", kCameraID},
                                                                     {"disconnected", kCameraID}};
  EXPECT_EQ(heard, expected);
}

TEST_F(V4l2LayerTest, ASessionAt720pStreamsTheDriversFramesAtTheDevicesRate) {
  plugWebcam();
  const CaptureDeviceRef device = CaptureDevice::deviceWithUniqueID(kCameraID);
  ASSERT_NE(device, nullptr);
  auto session = CaptureSession::create();
  session->beginConfiguration();
  ASSERT_TRUE(session->setSessionPreset(kCaptureSessionPreset1280x720));
  auto input = CaptureDeviceInput::deviceInputWithDevice(device);
  ASSERT_NE(input, nullptr);
  session->addInput(input);
  auto output = CaptureVideoDataOutput::create();
  output->setSampleBufferDelegate(delegate_, queue_);
  session->addOutput(output);
  session->commitConfiguration();
  ASSERT_TRUE(device->lockForConfiguration());
  ASSERT_TRUE(device->setActiveFormat(device->formats()[1]));
  // Equal limits pin the rate to 15 frames a second. Raising the maximum first keeps the minimum
  // from exceeding it on the way from 1/30 to 1/15.
  ASSERT_TRUE(device->setActiveVideoMaxFrameDuration(MediaTime::make(1, 15)));
  ASSERT_TRUE(device->setActiveVideoMinFrameDuration(MediaTime::make(1, 15)));
  device->unlockForConfiguration();

  session->startRunning();
  ASSERT_TRUE(session->isRunning());
  const v4l2_pix_format asked = io_->lastFormat();
  EXPECT_EQ(asked.pixelformat, V4L2_PIX_FMT_YUYV);
  EXPECT_EQ(asked.width, 1280u);
  EXPECT_EQ(asked.height, 720u);
  // The webcam also offers 1/30 at this size, so 1/15 here shows that the device's durations
  // reached the driver.
  ASSERT_FALSE(io_->intervalsSet().empty());
  EXPECT_EQ(io_->intervalsSet().back().numerator, 1u);
  EXPECT_EQ(io_->intervalsSet().back().denominator, 15u);

  pushAndWait(60);
  pushAndWait(180);
  queue_->sync([] {});
  const std::vector<PixelBufferRef> buffers = delegate_->buffers();
  ASSERT_EQ(buffers.size(), 2u);
  for (const PixelBufferRef& buffer : buffers) {
    EXPECT_EQ(buffer->pixelFormatType(), kPixelFormatType_420YpCbCr8BiPlanarFullRange);
    EXPECT_EQ(buffer->width(), 1280u);
    EXPECT_EQ(buffer->height(), 720u);
  }
  for (const std::string& label : delegate_->labels()) EXPECT_EQ(label, "MERVO_Mac_AVCapture_Queue");

  session->stopRunning();
  // Checked without waiting: the stream must be off and the node closed by the time stopRunning()
  // returns.
  EXPECT_FALSE(io_->streaming());
  EXPECT_EQ(io_->openDescriptors(), 0);
  // A late frame is offered on purpose; the sync() then lets anything still queued run before the
  // count is checked again.
  io_->pushFrame(greyYuyv(90));
  queue_->sync([] {});
  EXPECT_EQ(delegate_->buffers().size(), 2u) << "no frame after stopRunning returned";
}

}  // namespace
}  // namespace platform::video::v4l2
