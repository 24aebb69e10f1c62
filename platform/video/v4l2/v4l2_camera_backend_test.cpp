/*
 * Runs the camera backend and its stream against the fake driver and node list, with no real
 * device. The backend tests build a node list, then check the cameras, access and hot-plug reports
 * that come out. The stream tests push frames by hand and wait for them in a client, since
 * delivery happens on another thread. A manual clock makes the timestamps exact. Most stream tests
 * open the node directly and so do not depend on the backend's lookup by id.
 */
#include "platform/video/v4l2/v4l2_camera_backend.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "platform/dispatch/clock.h"
#include "platform/video/v4l2/fake_v4l2_io.h"
#include "platform/video/v4l2/v4l2_formats.h"
#include "platform/video/v4l2/v4l2_stream.h"

namespace platform::video::v4l2 {
namespace {

using testing::discreteSize;
using testing::FakeNode;
using testing::FakeNodeSource;
using testing::FakeV4l2Io;

// Two formats that the backend accepts, so a node passes as a camera unless a test changes its
// capabilities, formats or open error.
FakeNode camera(const std::string& card) {
  FakeNode node;
  node.card = card;
  node.formats = {{V4L2_PIX_FMT_YUYV, {discreteSize(640, 480, {{1, 30}})}},
                  {V4L2_PIX_FMT_MJPEG, {discreteSize(1280, 720, {{1, 30}, {1, 15}})}}};
  return node;
}

// Leaving capture unset stands for a node udev says nothing about, which the backend must open to
// judge.
VideoNode node(const std::string& devnode, std::optional<bool> capture = std::nullopt,
               std::vector<std::string> byId = {}, std::string removable = "removable", std::string product = "") {
  return VideoNode{devnode, std::move(removable), std::move(byId), capture, std::move(product)};
}

// Keeps hold of the fake driver and node source after the backend has them. The nodes pointer is
// borrowed: the backend owns the source, so it is valid only while the backend lives, and only
// after make.
struct BackendFixture {
  std::shared_ptr<FakeV4l2Io> io = std::make_shared<FakeV4l2Io>();
  FakeNodeSource* nodes = nullptr;
  std::shared_ptr<V4l2CameraBackend> backend;

  void make(std::vector<VideoNode> list) {
    auto source = std::make_unique<FakeNodeSource>(std::move(list));
    nodes = source.get();
    backend = V4l2CameraBackend::create(io, std::move(source));
  }
};

TEST(V4l2CameraBackendTest, ListsCaptureNodesOnly) {
  BackendFixture f;
  FakeNode metadata = camera("Metadata");
  // Can stream but not capture video, so it fails the capability check.
  metadata.deviceCaps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
  FakeNode infrared = camera("Infrared");
  // Passes the capability check but offers no format that can be converted, so it drops out on its
  // empty format list.
  infrared.formats = {{V4L2_PIX_FMT_GREY, {discreteSize(640, 360, {{1, 30}})}}};
  FakeNode locked = camera("Locked");
  locked.openError = -EACCES;
  // Locked and Gone refuse the open with the same error. They differ only in the node list below,
  // where udev marks the first as a capture node and says nothing of the second, so only the first
  // is listed.
  FakeNode gone = camera("Gone");
  gone.openError = -EACCES;
  FakeNode builtIn = camera("Integrated Camera");
  builtIn.busInfo = "usb-0000:00:14.0-5";
  f.io->addNode("/dev/video0", builtIn);
  f.io->addNode("/dev/video1", metadata);
  f.io->addNode("/dev/video2", infrared);
  f.io->addNode("/dev/video3", locked);
  f.io->addNode("/dev/video4", gone);
  f.io->addNode("/dev/video10", camera("HD Webcam"));
  f.make({node("/dev/video0", true, {"usb-Acme_Integrated_Camera-video-index0"}, "fixed"),
          node("/dev/video1", false), node("/dev/video2"),
          node("/dev/video3", true, {"usb-Acme_Locked-video-index0"}, "removable", "Locked"),
          node("/dev/video4"), node("/dev/video10")});

  const std::vector<CameraDescription> cameras = f.backend->cameras();
  // Of six nodes, video0, video3 and video10 remain. Because node order is kept, the checks below
  // can go by index.
  ASSERT_EQ(cameras.size(), 3u);
  EXPECT_EQ(cameras[0].uniqueID, "usb-Acme_Integrated_Camera-video-index0");
  EXPECT_EQ(cameras[0].localizedName, "Integrated Camera");
  EXPECT_EQ(cameras[0].deviceType, kCaptureDeviceTypeBuiltInWideAngleCamera);
  EXPECT_EQ(cameras[0].formats.size(), 2u);
  // Known to udev as a camera, but closed to us: listed from udev, no formats.
  EXPECT_EQ(cameras[1].uniqueID, "usb-Acme_Locked-video-index0");
  EXPECT_EQ(cameras[1].localizedName, "Locked");
  EXPECT_EQ(cameras[1].deviceType, kCaptureDeviceTypeExternalUnknown);
  EXPECT_TRUE(cameras[1].formats.empty());
  // With no by-id name from udev, the id is made of the card name and the bus info. The bus info
  // is the fake's default value.
  EXPECT_EQ(cameras[2].uniqueID, "HD Webcam@usb-0000:00:14.0-1");
  EXPECT_EQ(cameras[2].deviceType, kCaptureDeviceTypeExternalUnknown);
  EXPECT_EQ(f.backend->defaultCameraUniqueID(), "usb-Acme_Integrated_Camera-video-index0");
  EXPECT_EQ(f.io->openDescriptors(), 0) << "every node opened to be described is closed again";
}

// Each row gets its own backend and one node at most, so that node is the default camera whose
// open result decides the answer.
TEST(V4l2CameraBackendTest, AccessFollowsTheDefaultCamerasNode) {
  struct Row {
    const char* name;
    int openError;
    bool present;
    AuthorizationStatus expected;
  };
  const Row rows[] = {
      {"a node we may open", 0, true, AuthorizationStatus::Authorized},
      {"a node closed to us", -EACCES, true, AuthorizationStatus::Denied},
      {"a node the system refuses", -EPERM, true, AuthorizationStatus::Denied},
      {"no camera at all", 0, false, AuthorizationStatus::Authorized},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BackendFixture f;
    FakeNode node0 = camera("Cam");
    node0.openError = row.openError;
    // The last row adds no node and lists none: with nothing to be refused, access counts as
    // authorized.
    if (row.present) f.io->addNode("/dev/video0", node0);
    f.make(row.present ? std::vector<VideoNode>{node("/dev/video0", true)} : std::vector<VideoNode>{});
    EXPECT_EQ(f.backend->authorizationStatus(kMediaTypeVideo), row.expected);
  }
}

TEST(V4l2CameraBackendTest, HotPlugReportsConnectAndDisconnect) {
  BackendFixture f;
  // Starts with an empty list, so every report below comes from a plug or unplug and not from a
  // scan.
  f.make({});
  std::vector<std::pair<std::string, bool>> reports;
  f.backend->setConnectionHandler(
      [&](const CameraDescription& description, bool connected) { reports.emplace_back(description.uniqueID, connected); });
  // The driver has to know the node before the event is raised, because the backend opens it while
  // handling the event.
  f.io->addNode("/dev/video0", camera("HD Webcam"));
  f.nodes->plug(node("/dev/video0", true, {"usb-Acme_HD_Webcam-video-index0"}));
  FakeNode metadata = camera("HD Webcam");
  metadata.deviceCaps = V4L2_CAP_META_CAPTURE;
  f.io->addNode("/dev/video1", metadata);
  // udev leaves this node undecided, so it is opened and then rejected for its capabilities.
  // Neither plugging nor unplugging it may produce a report.
  f.nodes->plug(node("/dev/video1"));
  f.nodes->unplug("/dev/video1");
  // The node source passes only the path on removal, so the id in the second report proves that
  // the backend remembered the camera.
  f.nodes->unplug("/dev/video0");
  const std::vector<std::pair<std::string, bool>> expected = {{"usb-Acme_HD_Webcam-video-index0", true},
                                                              {"usb-Acme_HD_Webcam-video-index0", false}};
  EXPECT_EQ(reports, expected);
}

// Receives a stream's frames; the test waits for a count.
class Client final : public StreamClient {
 public:
  void streamDidOutputPixelBuffer(const PixelBufferRef& pixelBuffer, MediaTime presentationTime) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Storing the reference keeps the pixel buffer alive, so a test can still read it after the
    // stream has stopped.
    frames_.push_back({pixelBuffer, presentationTime});
    changed_.notify_all();
  }
  void streamDidFail(int code) override {
    std::lock_guard<std::mutex> lock(mutex_);
    failure_ = code;
    changed_.notify_all();
  }
  struct Frame {
    PixelBufferRef buffer;
    MediaTime time;
  };
  std::vector<Frame> waitFrames(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Waits without a timeout, so a frame that does not arrive shows up as a hanging test. The
    // frames are returned as a copy, which can be read without the lock.
    changed_.wait(lock, [&] { return frames_.size() >= count; });
    return frames_;
  }
  int waitFailure() {
    std::unique_lock<std::mutex> lock(mutex_);
    // 0 stands for no failure yet, which works because failure codes are negative error numbers.
    changed_.wait(lock, [&] { return failure_ != 0; });
    return failure_;
  }
  size_t frameCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Frame> frames_;
  int failure_ = 0;
};

// A default MediaTime for either duration means that none was asked for. The id is a placeholder
// to tests that hand the device path straight to the stream.
StreamRequest request720p(OSType native, MediaTime minDuration, MediaTime maxDuration) {
  StreamRequest request;
  request.uniqueID = "cam";
  request.format = CaptureDeviceFormat({1280, 720}, {FrameRateRange::fromRates(1, 30)}, native);
  request.minFrameDuration = minDuration;
  request.maxFrameDuration = maxDuration;
  request.label = "MERVO_Mac_AVCapture_Queue";
  return request;
}

// A YUYV frame of one grey: every luma sample `luma`, chroma 128.
std::vector<uint8_t> yuyvFrame(uint32_t width, uint32_t height, uint8_t luma) {
  std::vector<uint8_t> bytes(static_cast<size_t>(width) * height * 2);
  // YUYV alternates luma and chroma bytes, so even offsets hold luma and odd ones chroma. A
  // 1280x720 frame takes 1843200 bytes, exactly what the fake allocates for a packed buffer of
  // that size.
  for (size_t i = 0; i < bytes.size(); i += 2) {
    bytes[i] = luma;
    bytes[i + 1] = 128;
  }
  return bytes;
}

uint8_t firstLuma(const PixelBufferRef& buffer) {
  // The base address may only be used between lock and unlock, so the sample is copied out before
  // the unlock.
  buffer->lockBaseAddress(kPixelBufferLock_ReadOnly);
  const uint8_t value = *static_cast<const uint8_t*>(buffer->baseAddressOfPlane(0));
  buffer->unlockBaseAddress(kPixelBufferLock_ReadOnly);
  return value;
}

class V4l2StreamTest : public ::testing::Test {
 protected:
  void SetUp() override { io_->addNode("/dev/video0", camera("Cam")); }

  std::shared_ptr<FakeV4l2Io> io_ = std::make_shared<FakeV4l2Io>();
  std::shared_ptr<platform::dispatch::ManualClock> clock_ =
      std::make_shared<platform::dispatch::ManualClock>(platform::dispatch::TimePoint(std::chrono::seconds(5)));
  // Declared after clock_, which it is built from. The clock stands at 5 seconds and does not move
  // by itself.
  platform::dispatch::ScopedClock scopedClock_{clock_};
  Client client_;
};

TEST_F(V4l2StreamTest, StreamsConvertedFramesUntilStopped) {
  V4l2Stream stream(io_, "/dev/video0",
                    request720p(kNativePixelFormatYuyv, MediaTime::make(1, 15), MediaTime::make(1, 15)), &client_);
  ASSERT_EQ(stream.start(), 0);
  // 1280x720 is read back from the driver's side, so this checks the request itself and not the
  // stream's own idea of it.
  const v4l2_pix_format asked = io_->lastFormat();
  EXPECT_EQ(asked.pixelformat, V4L2_PIX_FMT_YUYV);
  EXPECT_EQ(asked.width, 1280u);
  EXPECT_EQ(asked.height, 720u);
  ASSERT_EQ(io_->intervalsSet().size(), 1u);
  EXPECT_EQ(io_->intervalsSet()[0].numerator, 1u);
  EXPECT_EQ(io_->intervalsSet()[0].denominator, 15u);
  EXPECT_TRUE(io_->streaming());
  // All buffers are mapped by the time start returns, so frames can be pushed right away.
  EXPECT_EQ(io_->mappedBuffers(), static_cast<int>(V4l2Stream::kBufferCount));

  ASSERT_TRUE(io_->pushFrame(yuyvFrame(1280, 720, 40)));
  ASSERT_TRUE(io_->pushFrame(yuyvFrame(1280, 720, 200)));
  const std::vector<Client::Frame> frames = client_.waitFrames(2);
  ASSERT_EQ(frames.size(), 2u);
  for (const Client::Frame& frame : frames) {
    EXPECT_EQ(frame.buffer->pixelFormatType(), kPixelFormatType_420YpCbCr8BiPlanarFullRange);
    EXPECT_EQ(frame.buffer->width(), 1280u);
    EXPECT_EQ(frame.buffer->height(), 720u);
    // Both frames carry 5/1 because the time comes from the manual clock, which was not advanced
    // between them.
    EXPECT_TRUE(sameTime(frame.time, MediaTime::make(5, 1))) << frame.time.value << "/" << frame.time.timescale;
  }
  // Luma passes through unscaled, 40 in and 40 out, and the two different greys also prove that
  // the order is kept.
  EXPECT_EQ(firstLuma(frames[0].buffer), 40);
  EXPECT_EQ(firstLuma(frames[1].buffer), 200);

  stream.stop();
  EXPECT_FALSE(io_->streaming());
  EXPECT_EQ(io_->mappedBuffers(), 0);
  EXPECT_EQ(io_->openDescriptors(), 0);
  // The result is ignored on purpose: whether the fake still holds a free buffer after stop does
  // not matter, only that the client sees no third frame.
  io_->pushFrame(yuyvFrame(1280, 720, 90));
  EXPECT_EQ(client_.frameCount(), 2u) << "nothing arrives once stop returned";
}

TEST_F(V4l2StreamTest, FramesThatLieAreDroppedAndTheirBufferGoesBack) {
  V4l2Stream stream(io_, "/dev/video0", request720p(kNativePixelFormatYuyv, MediaTime(), MediaTime()), &client_);
  ASSERT_EQ(stream.start(), 0);
  ASSERT_EQ(io_->intervalsSet().size(), 1u);
  // The 720p request allows 1 to 30 frames per second, so with no duration given the interval
  // becomes 1/30.
  EXPECT_EQ(io_->intervalsSet()[0].denominator, 30u) << "no duration asked: the format's fastest";
  const std::vector<uint8_t> good = yuyvFrame(1280, 720, 77);
  // Claims 1843201 bytes for a buffer of 1843200. The fake copies only what fits, so just the
  // reported length is wrong.
  ASSERT_TRUE(io_->pushFrame(good, static_cast<uint32_t>(good.size() + 1)));  // more than the buffer
  ASSERT_TRUE(io_->pushFrame(good, static_cast<uint32_t>(good.size() / 2)));  // half a picture
  ASSERT_TRUE(io_->pushFrame(good, std::nullopt, true));                      // the driver's own error flag
  ASSERT_TRUE(io_->pushFrame(good));
  // Frames are dequeued in the order they were pushed, so when the good one arrives the three
  // before it have already been dealt with.
  const std::vector<Client::Frame> frames = client_.waitFrames(1);
  EXPECT_EQ(firstLuma(frames[0].buffer), 77);
  // Returns once all buffers are with the driver again, which shows that the dropped frames gave
  // theirs back as well. Losing one per bad frame would starve the stream in the end.
  io_->waitQueued(V4l2Stream::kBufferCount);
  // Three frames were dropped but only two count as refused: the one the driver itself flagged is
  // kept apart from those with an impossible length.
  EXPECT_EQ(stream.refusedFrameCount(), 2u);
  EXPECT_EQ(client_.frameCount(), 1u);
  stream.stop();
}

TEST_F(V4l2StreamTest, MjpegFramesArriveAsNv12) {
  const std::string jpeg = [] {
    const std::filesystem::path seed =
        std::filesystem::path(CORANDEL_SOURCE_DIR) / "tools/fuzz-seeds/v4l2_frame_fuzz/mjpeg_422";
    FILE* file = std::fopen(seed.c_str(), "rb");
    std::string bytes;
    if (file == nullptr) return bytes;
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) bytes.append(chunk, n);
    std::fclose(file);
    // The picture follows the first 13 bytes of the seed. A missing or shorter file gives an empty
    // string, which the assertion below reports instead of pushing an empty frame.
    return bytes.size() > 13 ? bytes.substr(13) : std::string();
  }();
  ASSERT_FALSE(jpeg.empty());
  StreamRequest request = request720p(kNativePixelFormatMjpeg, MediaTime(), MediaTime());
  // Must match the picture's own 64x48. The fake allocates 64 * 48 = 3072 bytes for it, and a
  // longer picture would be cut off when pushed.
  request.format = CaptureDeviceFormat({64, 48}, {}, kNativePixelFormatMjpeg);
  V4l2Stream stream(io_, "/dev/video0", request, &client_);
  ASSERT_EQ(stream.start(), 0);
  ASSERT_TRUE(io_->pushFrame(std::vector<uint8_t>(jpeg.begin(), jpeg.end())));
  const std::vector<Client::Frame> frames = client_.waitFrames(1);
  EXPECT_EQ(frames[0].buffer->width(), 64u);
  EXPECT_EQ(frames[0].buffer->height(), 48u);
  stream.stop();
}

TEST_F(V4l2StreamTest, ADeviceThatGoesEndsTheStreamWithItsError) {
  V4l2Stream stream(io_, "/dev/video0", request720p(kNativePixelFormatYuyv, MediaTime(), MediaTime()), &client_);
  ASSERT_EQ(stream.start(), 0);
  // Wakes the capture thread as a frame would, but its DQBUF then returns the error.
  io_->failDequeue(-ENODEV);
  EXPECT_EQ(client_.waitFailure(), -ENODEV);
  // stop is still called after the failure, and the check below makes sure the descriptor is
  // closed by then.
  stream.stop();
  EXPECT_EQ(io_->openDescriptors(), 0);
}

TEST_F(V4l2StreamTest, StartFailuresLeaveNothingOpen) {
  struct Row {
    const char* name;
    int openError;
    uint32_t answerWidth;
    OSType native;
    int expected;
  };
  // The rows fail for different reasons: at the open, after S_FMT answers 640 instead of 1280, and
  // for a native format that is not a convertible one. The checks in the loop are the same, so no
  // failure may leave a descriptor or mapping behind.
  const Row rows[] = {
      {"the node is closed to us", -EACCES, 0, kNativePixelFormatYuyv, -EACCES},
      {"the driver answers another size", 0, 640, kNativePixelFormatYuyv, -EINVAL},
      {"a format we cannot convert", 0, 0, kPixelFormatType_420YpCbCr8BiPlanarFullRange, -EINVAL},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeNode node = camera("Cam");
    node.openError = row.openError;
    node.answerWidth = row.answerWidth;
    // Replaces the working node that SetUp added under the same path.
    io_->addNode("/dev/video0", node);
    V4l2Stream stream(io_, "/dev/video0", request720p(row.native, MediaTime(), MediaTime()), &client_);
    EXPECT_EQ(stream.start(), row.expected);
    EXPECT_EQ(io_->openDescriptors(), 0);
    EXPECT_EQ(io_->mappedBuffers(), 0);
  }
}

TEST_F(V4l2StreamTest, NewDurationsWhileRunningReachTheDriver) {
  V4l2Stream stream(io_, "/dev/video0",
                    request720p(kNativePixelFormatYuyv, MediaTime::make(1, 30), MediaTime::make(1, 30)), &client_);
  ASSERT_EQ(stream.start(), 0);
  // The first interval, 1/30, was set by start and this call adds the second. Of 1/10 and 1/5 the
  // shorter is used, so the driver is asked for ten frames per second.
  stream.setFrameDurations(MediaTime::make(1, 10), MediaTime::make(1, 5));
  const std::vector<v4l2_fract> set = io_->intervalsSet();
  ASSERT_EQ(set.size(), 2u);
  EXPECT_EQ(set[1].denominator, 10u) << "the shortest duration sets the interval";
  stream.stop();
}

TEST(V4l2CameraBackendTest, OpensStreamsOnlyForCamerasPresent) {
  BackendFixture f;
  f.io->addNode("/dev/video0", camera("Cam"));
  f.make({node("/dev/video0", true, {"usb-Cam-video-index0"})});
  Client client;
  std::unique_ptr<CameraStream> stream;
  StreamRequest request = request720p(kNativePixelFormatMjpeg, MediaTime(), MediaTime());
  request.uniqueID = "usb-Other-video-index0";
  EXPECT_EQ(f.backend->openStream(request, &client, &stream), -ENODEV);
  // A refused request must leave the caller's pointer as it was.
  EXPECT_EQ(stream, nullptr);
  request.uniqueID = "usb-Cam-video-index0";
  EXPECT_EQ(f.backend->openStream(request, &client, &stream), 0);
  ASSERT_NE(stream, nullptr);
  // openStream only creates the stream, so starting it here shows that it was given the right node
  // and a usable driver.
  EXPECT_EQ(stream->start(), 0);
  stream->stop();
}

}  // namespace
}  // namespace platform::video::v4l2
