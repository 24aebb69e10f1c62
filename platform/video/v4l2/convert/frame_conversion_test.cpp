/*
 * Tests the conversion in two ways: small stored frames with the result each must give, and larger
 * pictures compared with the NV12 that ffmpeg makes from the same bytes. Frames and target planes
 * lie in GuardedBytes, so running past their end faults instead of going unnoticed. In the table
 * tests runCase builds a consistent frame and target, lets the row alter them and converts. The
 * ffmpeg tests exchange files with outside programs through a temporary directory that their
 * fixture creates and removes.
 */
#include "platform/video/v4l2/convert/frame_conversion.h"

#include <linux/videodev2.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/video/v4l2/convert/guarded_bytes.h"
#include "tests/support/ffmpeg_reference.h"
#include "tests/support/program.h"

namespace platform::video::v4l2 {
namespace {

namespace fs = std::filesystem;

// The fuzz seeds are small frames made by ffmpeg and GStreamer's jpegenc;
// after their 13-byte header each holds one frame as a camera sends it.
std::vector<uint8_t> seedFrame(const char* name) {
  const fs::path path = fs::path(CORANDEL_SOURCE_DIR) / "tools/fuzz-seeds/v4l2_frame_fuzz" / name;
  const std::string bytes = testsupport::readFileBytes(path);
  // A seed with nothing after its header gives an empty vector, which the table tests assert
  // against before they run the row.
  if (bytes.size() <= 13) return {};
  return std::vector<uint8_t>(bytes.begin() + 13, bytes.end());
}

// An NV12 picture whose planes both end at an inaccessible page.
struct GuardedNv12 {
  // Both planes are packed, with no padding between rows. chromaShort cuts bytes off the end of
  // the chroma plane: 64x48 has 64 * 24 = 1536 chroma bytes, and a chromaShort of 1 leaves 1535,
  // one fewer than the conversion asks for. It must not exceed the plane's size, or the unsigned
  // subtraction wraps.
  GuardedNv12(uint32_t width, uint32_t height, size_t chromaShort = 0)
      : y(static_cast<size_t>(width) * height),
        uv(nv12ChromaRowBytes(width) * nv12ChromaRows(height) - chromaShort) {
    target.width = width;
    target.height = height;
    target.y = y.data();
    target.yStride = width;
    target.yBytes = y.size();
    target.uv = uv.data();
    target.uvStride = nv12ChromaRowBytes(width);
    target.uvBytes = uv.size();
  }
  GuardedBytes y;
  GuardedBytes uv;
  // Points into y and uv above, so it is usable only as long as this object lives.
  Nv12Target target;
};

// One frame case: a frame whose bytes end at an inaccessible page, changed
// by the row, converted into a picture of the row's size.
struct FrameCase {
  const char* name;
  uint32_t pixelFormat;
  const char* seed;  // the frame's bytes
  uint32_t width;
  uint32_t height;
  // Runs on the finished frame before the picture is sized from it; an empty function leaves the
  // frame as it is.
  std::function<void(CapturedFrame&)> change;
  std::function<void(Nv12Target&)> changeTarget;
  // Shortens the allocation itself, not just the size the target claims, so the inaccessible page
  // still follows directly after the last chroma byte.
  size_t chromaShort;
  ConversionResult expected;
};

// The frame first gets values that agree with its bytes, then the row's change is applied, so a
// row states only what is different about it. The picture is made after that change and follows
// the frame's final size; changeTarget comes last and can make the two disagree.
ConversionResult runCase(const FrameCase& row, const std::vector<uint8_t>& bytes) {
  GuardedBytes mapped(bytes.data(), bytes.size());
  CapturedFrame frame;
  frame.pixelFormat = row.pixelFormat;
  frame.width = row.width;
  frame.height = row.height;
  frame.data = mapped.data();
  frame.bytesUsed = mapped.size();
  frame.bufferLength = mapped.size();
  if (row.change) row.change(frame);
  // A dimension over the limit would ask for needlessly large planes, so 2 stands in for it. The
  // expected result is not affected, because the size is refused before the target is looked at.
  GuardedNv12 picture(frame.width <= kMaxFrameDimension ? frame.width : 2,
                      frame.height <= kMaxFrameDimension ? frame.height : 2, row.chromaShort);
  if (row.changeTarget) row.changeTarget(picture.target);
  return convertToNv12(frame, picture.target);
}

TEST(FrameConversionTest, RefusesFramesThatDoNotAddUp) {
  const auto noChange = std::function<void(CapturedFrame&)>();
  const auto noTarget = std::function<void(Nv12Target&)>();
  // The rows are built so that the named check is the one that refuses. The packed seed holds 128
  // * 48 = 6144 bytes. A stride of 130 needs 130 * 47 + 128 = 6238, too many; a stride of 126
  // would need only 6050, so just the lower stride limit catches it. The stride of 0x80000000 goes
  // with a height of 1, where the stride drops out of the byte count and only the INT_MAX limit is
  // left to refuse it.
  const std::vector<FrameCase> rows = {
      {"an RGB frame is no format of ours", V4L2_PIX_FMT_RGB24, "yuyv_packed", 64, 48, noChange, noTarget, 0,
       ConversionResult::kUnsupportedFormat},
      {"zero width", V4L2_PIX_FMT_YUYV, "yuyv_packed", 0, 48, noChange, noTarget, 0, ConversionResult::kBadSize},
      {"height beyond the largest", V4L2_PIX_FMT_MJPEG, "mjpeg_420", 64, kMaxFrameDimension + 1, noChange, noTarget, 0,
       ConversionResult::kBadSize},
      {"odd YUYV width", V4L2_PIX_FMT_YUYV, "yuyv_packed", 63, 48, noChange, noTarget, 0, ConversionResult::kBadSize},
      {"no data", V4L2_PIX_FMT_YUYV, "yuyv_packed", 64, 48, [](CapturedFrame& f) { f.data = nullptr; }, noTarget, 0,
       ConversionResult::kBadByteCount},
      {"bytes used beyond the mapping", V4L2_PIX_FMT_YUYV, "yuyv_packed", 64, 48,
       [](CapturedFrame& f) { f.bytesUsed = f.bufferLength + 1; }, noTarget, 0, ConversionResult::kBadByteCount},
      {"YUYV one byte short of its last row", V4L2_PIX_FMT_YUYV, "yuyv_packed", 64, 48,
       [](CapturedFrame& f) { f.bytesUsed -= 1; }, noTarget, 0, ConversionResult::kBadByteCount},
      {"YUYV rows said longer than the frame holds", V4L2_PIX_FMT_YUYV, "yuyv_packed", 64, 48,
       [](CapturedFrame& f) { f.bytesPerLine = 130; }, noTarget, 0, ConversionResult::kBadByteCount},
      {"YUYV stride below its row", V4L2_PIX_FMT_YUYV, "yuyv_packed", 64, 48,
       [](CapturedFrame& f) { f.bytesPerLine = 126; }, noTarget, 0, ConversionResult::kBadByteCount},
      {"YUYV stride past what libyuv takes", V4L2_PIX_FMT_YUYV, "yuyv_packed", 64, 1,
       [](CapturedFrame& f) { f.bytesPerLine = 0x80000000u; }, noTarget, 0, ConversionResult::kBadByteCount},
      {"a huge YUYV frame in a small buffer", V4L2_PIX_FMT_YUYV, "yuyv_packed", kMaxFrameDimension,
       kMaxFrameDimension, noChange, noTarget, 0, ConversionResult::kBadByteCount},
      {"MJPEG of no bytes", V4L2_PIX_FMT_MJPEG, "mjpeg_420", 64, 48, [](CapturedFrame& f) { f.bytesUsed = 0; },
       noTarget, 0, ConversionResult::kBadByteCount},
      {"MJPEG narrower than negotiated", V4L2_PIX_FMT_MJPEG, "mjpeg_420", 32, 48, noChange, noTarget, 0,
       ConversionResult::kSizeMismatch},
      {"MJPEG cut in half", V4L2_PIX_FMT_MJPEG, "mjpeg_420", 64, 48,
       [](CapturedFrame& f) { f.bytesUsed /= 2; }, noTarget, 0, ConversionResult::kDecodeFailed},
      {"YUYV bytes said to be MJPEG", V4L2_PIX_FMT_MJPEG, "yuyv_packed", 64, 48, noChange, noTarget, 0,
       ConversionResult::kDecodeFailed},
      {"MJPEG with chroma at full height", V4L2_PIX_FMT_MJPEG, "mjpeg_tall", 64, 48, noChange, noTarget, 0,
       ConversionResult::kDecodeFailed},
      {"picture of another width", V4L2_PIX_FMT_YUYV, "yuyv_packed", 64, 48, noChange,
       [](Nv12Target& t) { t.width = 66; }, 0, ConversionResult::kBadTarget},
      {"picture stride below its width", V4L2_PIX_FMT_MJPEG, "mjpeg_420", 64, 48, noChange,
       [](Nv12Target& t) { t.yStride = 63; }, 0, ConversionResult::kBadTarget},
      {"picture chroma one byte short", V4L2_PIX_FMT_MJPEG, "mjpeg_420", 64, 48, noChange, noTarget, 1,
       ConversionResult::kBadTarget},
  };
  for (const FrameCase& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<uint8_t> bytes = seedFrame(row.seed);
    // An unusable seed ends the whole test here, while a wrong result below is recorded and the
    // remaining rows still run.
    ASSERT_FALSE(bytes.empty()) << row.seed;
    // The runCase in the message is evaluated only when the comparison fails; it builds fresh
    // buffers, so it repeats the same conversion.
    EXPECT_EQ(runCase(row, bytes), row.expected)
        << conversionResultName(runCase(row, bytes)) << " instead of " << conversionResultName(row.expected);
  }
}

TEST(FrameConversionTest, TakesFramesThatHoldWhatTheyClaim) {
  const auto noChange = std::function<void(CapturedFrame&)>();
  const auto noTarget = std::function<void(Nv12Target&)>();
  // These rows sit at the edges of what is accepted. The 47-row YUYV frame uses 128 * 47 = 6016 of
  // its 6144 bytes, so bytes left over are no reason to refuse. The 63x47 JPEG needs chroma rows
  // of 64 bytes and 24 of them, both rounded up.
  const std::vector<FrameCase> rows = {
      {"packed YUYV", V4L2_PIX_FMT_YUYV, "yuyv_packed", 64, 48, noChange, noTarget, 0, ConversionResult::kOk},
      {"YUYV with padded rows, the last one without padding", V4L2_PIX_FMT_YUYV, "yuyv_padded", 64, 48,
       [](CapturedFrame& f) { f.bytesPerLine = 160; }, noTarget, 0, ConversionResult::kOk},
      {"YUYV of odd height, a row more in the buffer", V4L2_PIX_FMT_YUYV, "yuyv_packed", 64, 47, noChange, noTarget,
       0, ConversionResult::kOk},
      {"MJPEG 4:2:0", V4L2_PIX_FMT_MJPEG, "mjpeg_420", 64, 48, noChange, noTarget, 0, ConversionResult::kOk},
      {"MJPEG 4:2:2", V4L2_PIX_FMT_MJPEG, "mjpeg_422", 64, 48, noChange, noTarget, 0, ConversionResult::kOk},
      {"MJPEG of odd size", V4L2_PIX_FMT_MJPEG, "mjpeg_odd", 63, 47, noChange, noTarget, 0, ConversionResult::kOk},
      {"MJPEG in a larger buffer with zeros after it", V4L2_PIX_FMT_MJPEG, "mjpeg_trailing_zeros", 64, 48,
       noChange, noTarget, 0, ConversionResult::kOk},
  };
  for (const FrameCase& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<uint8_t> bytes = seedFrame(row.seed);
    ASSERT_FALSE(bytes.empty()) << row.seed;
    // Only the result is compared here; the tests below look at the pixels.
    EXPECT_EQ(runCase(row, bytes), ConversionResult::kOk);
  }
}

TEST(FrameConversionTest, PaddedYuyvRowsGiveTheirOwnLuma) {
  const std::vector<uint8_t> bytes = seedFrame("yuyv_padded");
  // 47 rows of 160 bytes and a last one of 128 without padding, 7648 in all. The loop below
  // indexes by these numbers, so a seed of another shape must stop here.
  ASSERT_EQ(bytes.size(), 160u * 47 + 128);
  GuardedBytes mapped(bytes.data(), bytes.size());
  CapturedFrame frame{V4L2_PIX_FMT_YUYV, 64, 48, 160, mapped.data(), mapped.size(), mapped.size()};
  GuardedNv12 picture(64, 48);
  ASSERT_EQ(convertToNv12(frame, picture.target), ConversionResult::kOk);
  for (size_t row = 0; row < 48; ++row) {
    for (size_t col = 0; col < 64; ++col) {
      // In YUYV the luma samples are the even bytes. Row 1, column 3 is byte 160 + 6 = 166 of the
      // frame and byte 64 + 3 = 67 of the plane; stepping by the packed 128 bytes instead of the
      // stride would read byte 134. The assert stops at the first difference rather than reporting
      // thousands.
      ASSERT_EQ(picture.y.data()[row * 64 + col], bytes[row * 160 + col * 2]) << row << "," << col;
    }
  }
}

// ffmpeg's own pictures and conversions: testsrc2 as a camera would send it
// and ffmpeg's NV12 of the same bytes.
class FrameConversionFfmpegTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, but TearDown still runs, then with an
    // empty dir_.
    if (!testsupport::FfmpegReference::installed()) GTEST_SKIP() << "ffmpeg is missing (Debian package ffmpeg)";
    // mkdtemp writes the chosen name over the X characters, so it needs a string it may modify.
    // dir_ is set only once the directory exists.
    std::string made = (fs::temp_directory_path() / "corandel-v4l2-XXXXXX").string();
    ASSERT_NE(::mkdtemp(made.data()), nullptr);
    dir_ = made;
  }
  void TearDown() override {
    std::error_code ignored;
    // The overload with an error code does not throw for file system errors, so a failed cleanup
    // does not fail the test.
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

  // True when ffmpeg exits with 0. The -y option matters because every row of a test writes the
  // same file names again, and -nostdin keeps ffmpeg from waiting for or consuming terminal input.
  bool ffmpeg(std::vector<std::string> arguments) {
    std::vector<std::string> all = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return testsupport::runProgram(all, dir_ / "ffmpeg.log") == 0;
  }
  std::string log() { return testsupport::readFileBytes(dir_ / "ffmpeg.log"); }
  std::vector<uint8_t> read(const std::string& name) {
    const std::string bytes = testsupport::readFileBytes(dir_ / name);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
  }
  std::string path(const std::string& name) { return (dir_ / name).string(); }

  fs::path dir_;
};

std::string sizeText(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }

TEST_F(FrameConversionFfmpegTest, YuyvIsByteIdenticalToFfmpegsAreaScaler) {
  struct Row {
    const char* name;
    int width;
    int height;
    int padding;  // bytes after each row but the last
  };
  // The padded VGA rows have a stride of 1280 + 64 = 1344. A width of 326 is 20 * 16 + 6, which
  // leaves pixels over after steps of 16 and so also exercises the end-of-row handling.
  const Row rows[] = {
      {"720p packed", 1280, 720, 0},
      {"VGA with padded rows", 640, 480, 64},
      {"width off the vector step", 326, 184, 6},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string size = sizeText(row.width, row.height);
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=" + size, "-frames:v", "1", "-pix_fmt", "yuyv422",
                        "-f", "rawvideo", path("frame.yuyv")}))
        << log();
    // Area scaling averages the two rows' chroma as a camera pipeline would.
    ASSERT_TRUE(ffmpeg({"-f", "rawvideo", "-pix_fmt", "yuyv422", "-s", size, "-i", path("frame.yuyv"), "-vf",
                        "scale=flags=area", "-pix_fmt", "nv12", "-f", "rawvideo", path("frame.nv12")}))
        << log();
    const std::vector<uint8_t> packed = read("frame.yuyv");
    const std::vector<uint8_t> expected = read("frame.nv12");
    const size_t rowBytes = static_cast<size_t>(row.width) * 2;
    // ffmpeg writes raw video without row padding; the copy below relies on that to find each row.
    ASSERT_EQ(packed.size(), rowBytes * row.height);
    std::vector<uint8_t> sent;
    // Rebuilds the picture as a driver with padded rows would hand it over. The last row gets no
    // padding, so its final pixel lies directly before the inaccessible page: the VGA frame is
    // 1344 * 479 + 1280 = 645056 bytes.
    for (int r = 0; r < row.height; ++r) {
      sent.insert(sent.end(), packed.begin() + r * rowBytes, packed.begin() + (r + 1) * rowBytes);
      // The filler is a fixed value, so padding mistaken for pixels shows up as a difference from
      // ffmpeg's picture.
      if (r + 1 < row.height) sent.insert(sent.end(), row.padding, 0xEE);
    }
    GuardedBytes mapped(sent.data(), sent.size());
    CapturedFrame frame{V4L2_PIX_FMT_YUYV,
                        static_cast<uint32_t>(row.width),
                        static_cast<uint32_t>(row.height),
                        static_cast<uint32_t>(rowBytes + row.padding),
                        mapped.data(),
                        mapped.size(),
                        mapped.size()};
    GuardedNv12 picture(row.width, row.height);
    ASSERT_EQ(convertToNv12(frame, picture.target), ConversionResult::kOk);
    // Raw NV12 from ffmpeg is the Y plane followed directly by the chroma plane, so the two planes
    // are joined the same way. For 326x184 that is 59984 + 29992 = 89976 bytes.
    std::vector<uint8_t> ours(picture.y.data(), picture.y.data() + picture.y.size());
    ours.insert(ours.end(), picture.uv.data(), picture.uv.data() + picture.uv.size());
    ASSERT_EQ(ours.size(), expected.size());
    // Comparing inside EXPECT_TRUE keeps a failure from printing the vectors; the PSNR tells a
    // rounding difference from a wrong picture.
    EXPECT_TRUE(ours == expected) << "PSNR " << testsupport::psnr(ours.data(), expected.data(), ours.size());
  }
}

// ffmpeg decodes the same JPEG with its own decoder into full-range NV12;
// both decoders differ by their IDCT's rounding only.
TEST_F(FrameConversionFfmpegTest, MjpegMatchesFfmpegsDecoder) {
  // In decibels, and required of luma and chroma separately, so that good luma cannot hide bad
  // chroma. With a peak of 255, 45 dB is a mean squared error of about 2.
  constexpr double kMinPsnr = 45.0;
  struct Row {
    const char* name;
    int width;
    int height;
    bool fromGstreamer;  // 4:2:2 as UVC cameras send it: ffmpeg's encoder halves chroma otherwise
  };
  const Row rows[] = {
      {"720p 4:2:0 from ffmpeg", 1280, 720, false},
      {"720p 4:2:2 from GStreamer", 1280, 720, true},
      {"1080p 4:2:2 from GStreamer", 1920, 1080, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string size = sizeText(row.width, row.height);
    if (row.fromGstreamer) {
      // This ends the whole test, not just the row. The ffmpeg row stands first so that it has
      // already been checked when GStreamer is not installed.
      if (!testsupport::programOnPath("gst-launch-1.0")) GTEST_SKIP() << "gst-launch-1.0 is missing";
      // Y42B is planar 4:2:2, so the JPEG carries chroma at full height and the conversion has to
      // halve it.
      const std::vector<std::string> encode = {
          "gst-launch-1.0", "-q", "videotestsrc", "num-buffers=1", "pattern=smpte", "!",
          "video/x-raw,format=Y42B,width=" + std::to_string(row.width) + ",height=" + std::to_string(row.height),
          "!", "jpegenc", "quality=85", "!", "filesink", "location=" + path("frame.jpg")};
      ASSERT_EQ(testsupport::runProgram(encode, dir_ / "gst.log"), 0) << testsupport::readFileBytes(dir_ / "gst.log");
    } else {
      ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=" + size, "-frames:v", "1", "-pix_fmt", "yuvj420p",
                          "-q:v", "3", path("frame.jpg")}))
          << log();
    }
    // Full range on both sides keeps the scaler from squeezing the samples into limited range,
    // which would shift every level against our output. Area scaling averages chroma rows where
    // the JPEG is 4:2:2.
    ASSERT_TRUE(ffmpeg({"-idct", "int", "-i", path("frame.jpg"), "-vf",
                        "scale=in_range=full:out_range=full:flags=area+accurate_rnd", "-pix_fmt", "nv12", "-f",
                        "rawvideo", path("frame.nv12")}))
        << log();
    const std::vector<uint8_t> jpeg = read("frame.jpg");
    const std::vector<uint8_t> expected = read("frame.nv12");
    GuardedBytes mapped(jpeg.data(), jpeg.size());
    // The 0 is bytesPerLine, which the MJPEG path does not read.
    CapturedFrame frame{V4L2_PIX_FMT_MJPEG, static_cast<uint32_t>(row.width), static_cast<uint32_t>(row.height), 0,
                        mapped.data(),     mapped.size(),                      mapped.size()};
    GuardedNv12 picture(row.width, row.height);
    ASSERT_EQ(convertToNv12(frame, picture.target), ConversionResult::kOk);
    ASSERT_EQ(picture.y.size() + picture.uv.size(), expected.size());
    const double lumaPsnr = testsupport::psnr(picture.y.data(), expected.data(), picture.y.size());
    // Chroma starts in ffmpeg's file right after the luma bytes, at offset 921600 for 1280x720.
    const double chromaPsnr = testsupport::psnr(picture.uv.data(), expected.data() + picture.y.size(), picture.uv.size());
    EXPECT_GE(lumaPsnr, kMinPsnr);
    EXPECT_GE(chromaPsnr, kMinPsnr);
    // Printed on success too, so a drop in quality that stays above the limit can still be seen in
    // the test output.
    std::printf("[ figures  ] %s: luma %.1f dB, chroma %.1f dB\n", row.name, lumaPsnr, chromaPsnr);
  }
}

}  // namespace
}  // namespace platform::video::v4l2
