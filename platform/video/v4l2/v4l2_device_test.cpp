// Against a real camera where the machine has one; skipped otherwise.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "platform/video/v4l2/v4l2_camera_backend.h"

namespace platform::video::v4l2 {
namespace {

// Missing or unreadable /dev leaves the error code set and the iterator at the end, so the loop
// doesn't run and the answer is false rather than an exception.
bool anyVideoNode() {
  std::error_code error;
  for (std::filesystem::directory_iterator it("/dev", error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().rfind("video", 0) == 0) return true;
  }
  return false;
}

// Tallies the frames a stream delivers. Callbacks and getters take the same mutex, so frames may
// arrive on another thread while the test waits.
class Counter final : public StreamClient {
 public:
  void streamDidOutputPixelBuffer(const PixelBufferRef& pixelBuffer, MediaTime) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ == 0) first_ = std::chrono::steady_clock::now();
    last_ = std::chrono::steady_clock::now();
    ++count_;
    // A wrong size is counted here and asserted later in the test body, where a fatal check can
    // end the test.
    if (pixelBuffer->width() != 1280 || pixelBuffer->height() != 720) ++wrongSize_;
    changed_.notify_all();
  }
  void streamDidFail(int code) override {
    std::lock_guard<std::mutex> lock(mutex_);
    failure_ = code;
    changed_.notify_all();
  }
  // A failure also ends the wait, so a broken stream doesn't use up the 30 seconds. It gives false
  // even if enough frames came first.
  bool waitFrames(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return count_ >= count || failure_ != 0; }) &&
           failure_ == 0;
  }
  int count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }
  // N frames span N - 1 intervals: 45 frames whose first and last lie 1.4667 s apart give 44 /
  // 1.4667, about 30 fps. Call it only once two or more frames have come.
  double rate() {
    std::lock_guard<std::mutex> lock(mutex_);
    return (count_ - 1) / std::chrono::duration<double>(last_ - first_).count();
  }
  int wrongSize() {
    std::lock_guard<std::mutex> lock(mutex_);
    return wrongSize_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
  int wrongSize_ = 0;
  int failure_ = 0;
  std::chrono::steady_clock::time_point first_;
  std::chrono::steady_clock::time_point last_;
};

TEST(V4l2DeviceTest, StreamsAt720pInsideTheChosenRangeUntilStopped) {
  if (!anyVideoNode()) GTEST_SKIP() << "no /dev/video device on this machine";
  const std::shared_ptr<V4l2CameraBackend> backend = V4l2CameraBackend::create();
  std::optional<CameraDescription> chosen;
  std::optional<CaptureDeviceFormat> format;
  for (const CameraDescription& camera : backend->cameras()) {
    for (const CaptureDeviceFormat& offered : camera.formats) {
      if (offered.dimensions() == VideoDimensions{1280, 720} && !offered.videoSupportedFrameRateRanges().empty()) {
        chosen = camera;
        format = offered;
        break;
      }
    }
    // The break above leaves only the format loop; this one ends the camera loop, so the first
    // match is kept.
    if (format) break;
  }
  if (!format) GTEST_SKIP() << "no camera here offers 1280 x 720";
  if (backend->authorizationStatus(kMediaTypeVideo) == AuthorizationStatus::Denied) {
    GTEST_SKIP() << "the camera's node is closed to this user";
  }
  const FrameRateRange range = format->videoSupportedFrameRateRanges().front();
  // The range's shortest duration is passed twice, which asks for its fastest rate.
  StreamRequest request{chosen->uniqueID, *format, range.minFrameDuration(), range.minFrameDuration(), "v4l2-test"};
  // Declared before the stream, so it is destroyed after it and the pointer handed to openStream
  // stays valid for the stream's whole life.
  Counter counter;
  std::unique_ptr<CameraStream> stream;
  ASSERT_EQ(backend->openStream(request, &counter, &stream), 0);
  ASSERT_EQ(stream->start(), 0);
  constexpr int kFrames = 45;
  const bool arrived = counter.waitFrames(kFrames);
  // Stops before any assertion on the frames, since a failing ASSERT leaves the test at once. The
  // count taken next is the baseline for the last check.
  stream->stop();
  const int atStop = counter.count();
  ASSERT_TRUE(arrived) << "only " << atStop << " frames";
  EXPECT_EQ(counter.wrongSize(), 0);
  // Cameras pace themselves loosely: a tenth either side of the range.
  EXPECT_GE(counter.rate(), range.minFrameRate() * 0.9);
  // With a range of 30 to 30 fps, the two checks accept 27 to 33.
  EXPECT_LE(counter.rate(), range.maxFrameRate() * 1.1);
  std::printf("[ figures  ] %s: %.2f fps in %.2f-%.2f\n", chosen->localizedName.c_str(), counter.rate(),
              range.minFrameRate(), range.maxFrameRate());
  EXPECT_EQ(counter.count(), atStop) << "frames after stop returned";
}

// Without a device, the backend simply sees no camera.
TEST(V4l2BackendOnThisMachineTest, ListsNoCameraWithoutNodes) {
  if (anyVideoNode()) GTEST_SKIP() << "this machine has video nodes";
  const std::shared_ptr<V4l2CameraBackend> backend = V4l2CameraBackend::create();
  EXPECT_TRUE(backend->cameras().empty());
  EXPECT_EQ(backend->defaultCameraUniqueID(), "");
  // Having no camera to open is not reported as a denial.
  EXPECT_EQ(backend->authorizationStatus(kMediaTypeVideo), AuthorizationStatus::Authorized);
  EXPECT_EQ(backend->name(), "v4l2");
}

}  // namespace
}  // namespace platform::video::v4l2
