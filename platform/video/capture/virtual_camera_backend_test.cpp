/*
 * Runs a capture session over virtual cameras and checks the bytes, row strides and frame counters
 * of the buffers that reach the delegate. A test adds its camera first, then picks a frame source
 * (the default gradient, a painter or a raw NV12 file), builds and starts the session and advances
 * it at 30 steps a second. Frames are compared as packed strings, so row padding doesn't affect
 * the result. Raw files live in a scratch directory that teardown removes.
 */
#include "platform/video/capture/virtual_camera_backend.h"

#include "platform/video/capture/capture_test_support.h"
#include "tests/support/program.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace platform::video {
namespace {

using testing::CaptureFixture;

// The packed NV12 bytes of a buffer (rows without their padding).
std::string packedNv12(const PixelBufferRef& buffer) {
  std::string bytes;
  // The lock has to come first: baseAddressOfPlane() answers null on an unlocked buffer. Reading
  // is enough here, so the read-only flag is used, and the unlock below must pass the same one.
  buffer->lockBaseAddress(kPixelBufferLock_ReadOnly);
  for (size_t plane = 0; plane < 2; ++plane) {
    const auto* base = static_cast<const char*>(buffer->baseAddressOfPlane(plane));
    // Plane 1 counts its width in Cb Cr pairs, hence two bytes per sample. A 20x6 frame gives 20 *
    // 6 luma bytes and 10 * 2 * 3 chroma bytes, 180 in all.
    const size_t rowBytes = plane == 0 ? buffer->width() : buffer->widthOfPlane(1) * 2;
    for (size_t y = 0; y < buffer->heightOfPlane(plane); ++y)
      bytes.append(base + y * buffer->bytesPerRowOfPlane(plane), rowBytes);
  }
  buffer->unlockBaseAddress(kPixelBufferLock_ReadOnly);
  return bytes;
}

class VirtualCameraBackendTest : public CaptureFixture {
 protected:
  void TearDown() override {
    // The path stays empty in tests that never call scratch(), and they have nothing to remove.
    if (!directory.empty()) std::filesystem::remove_all(directory);
  }

  // Answers a path only; the file itself is up to the caller. The directory is made on the first
  // call and reused by later ones. Process id and test name in its name keep parallel runs and
  // other tests apart.
  std::filesystem::path scratch(const std::string& name) {
    if (directory.empty()) {
      directory = std::filesystem::temp_directory_path() /
                  ("virtual-camera-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
      std::filesystem::create_directories(directory);
    }
    return directory / name;
  }

  // Delivers `count` frames of the camera "file-cam" and returns them packed.
  std::vector<std::string> captureFrames(int count) {
    // The test must have added "file-cam" and set its file before this point.
    buildSession("file-cam");
    session->startRunning();
    advance(count, perSecond(30));
    std::vector<std::string> frames;
    // The pixels are copied into strings, so the result doesn't depend on the buffers after the
    // session stops.
    for (const PixelBufferRef& buffer : delegate->buffers()) frames.push_back(packedNv12(buffer));
    session->stopRunning();
    return frames;
  }

  std::filesystem::path directory;
};

TEST_F(VirtualCameraBackendTest, SyntheticFramesCarryTheCounterAndChange) {
  addCamera("cam-1", {{320, 240}});
  buildSession("cam-1");
  session->startRunning();
  advance(3, perSecond(30));
  const auto buffers = delegate->buffers();
  ASSERT_EQ(buffers.size(), 3u);
  // Counting starts at 0, so the third frame carries 2.
  EXPECT_EQ(VirtualCameraBackend::frameCounterOf(buffers[2]), 2u);
  EXPECT_NE(packedNv12(buffers[0]), packedNv12(buffers[1]));

  PixelBufferRef plain;
  // A buffer made directly is zeroed and has no stamp, so there is no counter to read; a null
  // buffer gives the same empty answer.
  ASSERT_EQ(PixelBuffer::create(320, 240, kPixelFormatType_420YpCbCr8BiPlanarFullRange, &plain), kCVReturnSuccess);
  EXPECT_FALSE(VirtualCameraBackend::frameCounterOf(plain).has_value());
  EXPECT_FALSE(VirtualCameraBackend::frameCounterOf(nullptr).has_value());
}

// A painter draws each frame at the format's size with the counter; the
// gradient and its stamp stay out of it.
TEST_F(VirtualCameraBackendTest, PainterDrawsTheSyntheticFramesWithTheCounter) {
  constexpr int kWidth = 20;
  constexpr int kHeight = 6;
  addCamera("cam-1", {{kWidth, kHeight}});
  std::vector<std::string> sizes;
  backend->setSyntheticFrames("cam-1", [&](uint64_t counter, int width, int height, uint8_t* luma,
                                          size_t lumaStride, uint8_t* chroma, size_t chromaStride) {
    sizes.push_back(std::to_string(width) + "x" + std::to_string(height));
    // Rows are written one stride apart but only `width` bytes long. The value tells frame and row
    // apart: frame 2, row 3 is filled with 23, and six rows never reach the next frame's tens.
    for (int y = 0; y < height; ++y) std::memset(luma + y * lumaStride, int(counter * 10 + y), size_t(width));
    // Half as many rows as luma, each still `width` bytes because Cb and Cr alternate. 128 is
    // neutral chroma.
    for (int y = 0; y < height / 2; ++y) std::memset(chroma + y * chromaStride, 128, size_t(width));
  });
  buildSession("cam-1");
  session->startRunning();
  advance(3, perSecond(30));
  const auto buffers = delegate->buffers();
  ASSERT_EQ(buffers.size(), 3u);
  EXPECT_EQ(sizes, (std::vector<std::string>{"20x6", "20x6", "20x6"}));
  for (size_t i = 0; i < buffers.size(); ++i) {
    std::string expected;
    for (int y = 0; y < kHeight; ++y) expected += std::string(kWidth, char(i * 10 + y));
    expected += std::string(kWidth * kHeight / 2, char(128));
    EXPECT_EQ(packedNv12(buffers[i]), expected) << "frame " << i;
    // With a painter set, no counter can be read back from the pixels.
    EXPECT_FALSE(VirtualCameraBackend::frameCounterOf(buffers[i]).has_value());
  }
  session->stopRunning();

  // Back to the default gradient with its stamp.
  backend->setSyntheticFrames("cam-1");
  // Drops the painted frames, so the checks below can only see a frame from the restarted session.
  delegate->forgetBuffers();
  session->startRunning();
  advance(1, perSecond(30));
  ASSERT_FALSE(delegate->buffers().empty());
  EXPECT_TRUE(VirtualCameraBackend::frameCounterOf(delegate->buffers().back()).has_value());
}

TEST_F(VirtualCameraBackendTest, BuffersUseTheCamerasRowAlignment) {
  // Luma rows take 100 bytes and chroma rows 50 pairs, also 100 bytes; both round up to 128.
  VirtualCameraSpec spec = VirtualCameraSpec::camera("cam-1", "Camera", {{100, 50}});
  spec.bytesPerRowAlignment = 128;
  backend->addCamera(spec);
  buildSession("cam-1");
  session->startRunning();
  advance(1, perSecond(30));
  const PixelBufferRef frame = delegate->buffers().at(0);
  EXPECT_EQ(frame->bytesPerRowOfPlane(0), 128u);
  EXPECT_EQ(frame->bytesPerRowOfPlane(1), 128u);
}

TEST_F(VirtualCameraBackendTest, RawFileFramesComeInOrderAndLoop) {
  constexpr int kWidth = 20;  // padded to 64-byte rows in the buffers
  constexpr int kHeight = 6;
  // Luma plus half as much chroma: 20 * 6 * 3 / 2 = 180 bytes a frame.
  constexpr size_t kFrameBytes = kWidth * kHeight * 3 / 2;
  std::vector<std::string> written;
  const auto path = scratch("three.nv12");
  {
    // The inner scope closes the file, and so flushes it, before the backend is given its path.
    std::ofstream file(path, std::ios::binary);
    for (int frame = 0; frame < 3; ++frame) {
      std::string bytes(kFrameBytes, '\0');
      // Frames share no byte value: they use 0 to 46, 50 to 96 and 100 to 146. The period of 47
      // doesn't divide the 20-byte row, so a shifted row shows as well (rows 0 to 3 start at 0,
      // 20, 40 and 13).
      for (size_t i = 0; i < kFrameBytes; ++i) bytes[i] = char(frame * 50 + i % 47);
      file << bytes;
      written.push_back(bytes);
    }
    file << "tail";  // not a whole frame: ignored
  }
  addCamera("file-cam", {{kWidth, kHeight}});
  ASSERT_TRUE(backend->setRawNv12File("file-cam", path.string(), kWidth, kHeight));

  // Five frames from a file of three: the last two show the loop, and that the tail bytes don't
  // shift the second pass.
  const auto frames = captureFrames(5);
  ASSERT_EQ(frames.size(), 5u);
  EXPECT_EQ(frames[0], written[0]);
  EXPECT_EQ(frames[1], written[1]);
  EXPECT_EQ(frames[2], written[2]);
  EXPECT_EQ(frames[3], written[0]) << "after the last frame the file starts again";
  EXPECT_EQ(frames[4], written[1]);
}

TEST_F(VirtualCameraBackendTest, RawFileThatCannotServeIsRefused) {
  addCamera("file-cam", {{16, 16}});
  const auto tooShort = scratch("short.nv12");
  // A 16x16 frame needs 384 bytes, so 100 are too few. The temporary stream closes at the end of
  // the statement, before the backend looks at the file.
  std::ofstream(tooShort, std::ios::binary) << std::string(100, 'x');
  const auto fits = scratch("fits.nv12");
  std::ofstream(fits, std::ios::binary) << std::string(16 * 16 * 3 / 2, 'x');
  const struct {
    const char* name;
    std::string camera;
    std::string path;
    int width;
    int height;
  } rows[] = {
      {"a file that is not there", "file-cam", scratch("missing.nv12").string(), 16, 16},
      {"less than one frame", "file-cam", tooShort.string(), 16, 16},
      {"an unknown camera", "nobody", fits.string(), 16, 16},
      {"a zero size", "file-cam", fits.string(), 0, 16},
  };
  for (const auto& row : rows)
    EXPECT_FALSE(backend->setRawNv12File(row.camera, row.path, row.width, row.height)) << row.name;
  // The same camera accepts a fitting file after the refusals, so the rows above fail for their
  // own reasons.
  EXPECT_TRUE(backend->setRawNv12File("file-cam", fits.string(), 16, 16));
}

// ffmpeg makes the frames; the virtual camera must serve exactly its bytes.
class VirtualCameraFfmpegPeerTest : public VirtualCameraBackendTest {};

TEST_F(VirtualCameraFfmpegPeerTest, ServesTheFramesFfmpegWrote) {
  if (!testsupport::programOnPath("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  constexpr int kWidth = 320;
  constexpr int kHeight = 180;
  constexpr int kFrames = 4;
  const auto path = scratch("testsrc2.nv12");
  ASSERT_EQ(testsupport::runProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                     "testsrc2=size=320x180:rate=30", "-frames:v", std::to_string(kFrames),
                                     "-pix_fmt", "nv12", "-f", "rawvideo", path.string()},
                                    scratch("ffmpeg.log")),
            0);
  const std::string file = testsupport::readFileBytes(path);
  const size_t frameBytes = kWidth * kHeight * 3 / 2;
  // Proves the output is bare packed frames, with no header or padding: 86400 bytes each, 345600
  // for four. The slicing below depends on it.
  ASSERT_EQ(file.size(), frameBytes * kFrames);

  addCamera("file-cam", {{kWidth, kHeight}});
  ASSERT_TRUE(backend->setRawNv12File("file-cam", path.string(), kWidth, kHeight));
  // One frame more than the file holds, so index 4 wraps to 4 % 4 = 0 and must equal the first.
  const auto frames = captureFrames(kFrames + 1);
  ASSERT_EQ(frames.size(), size_t(kFrames + 1));
  for (int i = 0; i <= kFrames; ++i)
    EXPECT_EQ(frames[i], file.substr((i % kFrames) * frameBytes, frameBytes)) << "frame " << i;
  // Without motion in the source, a camera that repeated one frame would pass the loop above.
  EXPECT_NE(frames[0], frames[1]) << "testsrc2 moves from frame to frame";
}

}  // namespace
}  // namespace platform::video
