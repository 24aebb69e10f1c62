/*
 * Checks the test picture and the code in it, first in memory and then through real encoders. The
 * in-memory tests draw pictures, spoil or compare them, and read the number back. The reception
 * test writes a frame file with an index and has it summarized. The encoder tests draw a numbered
 * series into a raw file, let ffmpeg or GStreamer scale, encode and decode it, and pair each
 * returned picture with its source by the number it carries. The encoder fixture keeps a temporary
 * directory per case, and skips the case when its tool is absent.
 */
#include "mervo/modules/core/testing/video_test_pattern.h"

#include "tests/support/i420_frame_file.h"
#include "tests/support/program.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace mervo::testing {
namespace {

using Pattern = VideoTestPattern;

// One way to spoil the code block. Cells count row by row from the top left, six to a row, so cell
// 15 is row 2, column 3 (from zero) and cell 20 is row 3, column 2.
struct CorruptionCase {
  const char* name;
  int cell;  // code cell whose middle is inverted, -1 none
  bool flat;  // the whole code block grey
};

class VideoTestPatternCodeTest : public ::testing::TestWithParam<CorruptionCase> {};

// The clean picture is read first, so the later empty result can only come from the corruption and
// not from a picture that never read.
TEST_P(VideoTestPatternCodeTest, ACodeThatDoesNotMatchItsCheckReadsAsNothing) {
  std::vector<uint8_t> picture = Pattern::render(12345);
  ASSERT_EQ(Pattern::decodeNumber(picture.data(), Pattern::kWidth, Pattern::kHeight), 12345u);
  const int cell = Pattern::cellSize(Pattern::kWidth);
  for (int row = 0; row < Pattern::kCodeRows * cell; ++row) {
    for (int x = 0; x < Pattern::kCodeColumns * cell; ++x) {
      uint8_t& y = picture[static_cast<size_t>(row) * Pattern::kWidth + x];
      // With 16-pixel cells, the pixel at row 35, x 50 gives (35 / 16) * 6 + 50 / 16 = 2 * 6 + 3 =
      // 15.
      const int index = (row / cell) * Pattern::kCodeColumns + x / cell;
      if (GetParam().flat) y = 128;
      // 16 + 235 - y swaps black and white: 16 becomes 235 and 235 becomes 16. The whole cell is
      // swapped, so the result does not depend on which of its pixels the reader samples. A cell
      // of -1 matches no index.
      if (index == GetParam().cell) y = static_cast<uint8_t>(Pattern::kBlack + Pattern::kWhite - y);
    }
  }
  EXPECT_EQ(Pattern::decodeNumber(picture.data(), Pattern::kWidth, Pattern::kHeight), std::nullopt);
}

// Cells 0 and 15 are the two ends of the 16 number bits; cell 20 lies among the eight check bits,
// 16 to 23. A single wrong bit on either side must be noticed, and so must a block without any
// contrast.
INSTANTIATE_TEST_SUITE_P(Corruptions, VideoTestPatternCodeTest,
                         ::testing::Values(CorruptionCase{"FirstNumberBit", 0, false},
                                           CorruptionCase{"LastNumberBit", 15, false},
                                           CorruptionCase{"ACheckBit", 20, false},
                                           CorruptionCase{"GreyBlock", -1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Frames 7 and 8 are compared over the whole picture: a PSNR under 40 dB means the drift between
// neighbours is well above rounding noise. Frame 65543 keeps 7 in its low 16 bits, so it must
// equal frame 7 byte for byte.
TEST(VideoTestPatternTest, PictureMovesAndFollowsTheCodedNumberAroundTheWrap) {
  const std::vector<uint8_t> first = Pattern::render(7);
  const std::vector<uint8_t> next = Pattern::render(8);
  // Moving: neighbours differ well beyond the code block.
  EXPECT_LT(i420Psnr(first.data(), next.data(), Pattern::kWidth, Pattern::kHeight), 40.0);
  // Past 2^16 the number wraps and the picture with it, so a decoded one can be drawn again.
  EXPECT_EQ(Pattern::render(7 + 65536), first);
  EXPECT_EQ(Pattern::decodeNumber(first.data(), Pattern::kWidth, Pattern::kHeight), 7u);
}

// Bounds how much of the desktop changes from frame to frame and over a long scroll, since a
// screen that moved everywhere would not load an encoder as a desktop does.
TEST(VideoTestPatternTest, ScreenIsMostlyStillAndFollowsItsNumberAroundTheWrap) {
  constexpr int kW = ScreenTestPattern::kWidth;
  constexpr int kH = ScreenTestPattern::kHeight;
  const std::vector<uint8_t> first = Pattern::render(7, kW, kH, TestPicture::kScreen);
  const std::vector<uint8_t> next = Pattern::render(8, kW, kH, TestPicture::kScreen);
  // Frame 7 + 30 * 40 = 1207, thirty text lines after the first picture.
  const std::vector<uint8_t> scrolled =
      Pattern::render(7 + 30 * ScreenTestPattern::kFramesPerLine, kW, kH, TestPicture::kScreen);
  // The share of luma samples outside the code block that differ.
  const auto changed = [&](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // At 1280 wide a cell is 32 pixels, so the 192 x 128 code block is left out. Its cells change
    // with the number and would otherwise count as movement of the desktop.
    const int cell = Pattern::cellSize(kW);
    int64_t count = 0;
    for (int row = 0; row < kH; ++row)
      for (int x = 0; x < kW; ++x) {
        if (row < Pattern::kCodeRows * cell && x < Pattern::kCodeColumns * cell) continue;
        const size_t i = static_cast<size_t>(row) * kW + x;
        // The bytes are promoted to int before the subtraction, so a darker sample gives a
        // negative difference and not a wrapped one. Differences of up to 8 levels are ignored.
        count += std::abs(a[i] - b[i]) > 8 ? 1 : 0;
      }
    // The divisor is the full 921600 luma samples, code block included, so the 0.005 limit below
    // stands for 4608 samples and 0.05 for 46080.
    return static_cast<double>(count) / (static_cast<double>(kW) * kH);
  };
  // Typing changes a little of the desktop, scrolling much of the page.
  EXPECT_GT(changed(first, next), 0.0);
  EXPECT_LT(changed(first, next), 0.005);
  EXPECT_GT(changed(first, scrolled), 0.05);
  // The same number and size with the default camera picture must look different, which shows that
  // the picture argument is honoured.
  EXPECT_NE(first, Pattern::render(7, kW, kH));
  EXPECT_EQ(Pattern::render(7 + 65536, kW, kH, TestPicture::kScreen), first);
  EXPECT_EQ(Pattern::decodeNumber(first.data(), kW, kH), 7u);
}

// Builds a reception whose every count can be worked out by hand: one number lost, one repeated
// and one picture unreadable.
TEST(VideoTestPatternTest, ReceptionCountsTheNumbersReadOverTheSpanTheyCover) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("corandel-reception-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path frames = dir / "video.yuv";
  {
    // Pictures 3..9 at the small layer's size with 5 lost, 7 twice, and one grey picture.
    std::ofstream out(frames, std::ios::binary);
    // The summary reads pictures through this index, one line per picture, starting with its byte
    // offset, width and height.
    std::ofstream index(testsupport::I420FrameFile::indexOf(frames));
    int64_t offset = 0;
    for (int n : {3, 4, 6, 7, 7, -1, 8, 9}) {
      // For -1 the cast gives a large frame number whose drawing is overwritten with grey on the
      // next line; only the buffer size is kept from it. Each picture is 320 * 180 * 3 / 2 = 86400
      // bytes, so the offsets run 0, 86400, 172800 and so on.
      std::vector<uint8_t> picture = Pattern::render(static_cast<uint32_t>(n), 320, 180);
      if (n < 0) std::fill(picture.begin(), picture.end(), uint8_t{128});
      out.write(reinterpret_cast<const char*>(picture.data()), static_cast<std::streamsize>(picture.size()));
      index << offset << " 320 180 0 -1\n";
      offset += static_cast<int64_t>(picture.size());
    }
  }
  // The block above has ended, which closed and flushed both streams; opening the file inside it
  // could find pictures or index lines still buffered.
  std::string why;
  const std::optional<testsupport::I420FrameFile> file = testsupport::I420FrameFile::open(frames, &why);
  ASSERT_TRUE(file.has_value()) << why;
  const TestCameraReception reception = summarizeReception(*file);
  std::filesystem::remove_all(dir);
  // All eight pictures count, the grey one too. The readable numbers are 3, 4, 6, 7, 7, 8, 9: six
  // distinct ones over the span 3 to 9, which covers seven, hence a share of 6/7.
  EXPECT_EQ(reception.pictures, 8);
  EXPECT_EQ(reception.unreadable, 1);
  EXPECT_EQ(reception.firstNumber, 3);
  EXPECT_EQ(reception.lastNumber, 9);
  EXPECT_EQ(reception.distinct, 6);
  EXPECT_DOUBLE_EQ(reception.decodedShare(), 6.0 / 7.0);
  // The readable pictures are exact copies of their sources, so each PSNR is infinite and the mean
  // with it.
  EXPECT_TRUE(std::isinf(reception.meanPsnr));
  EXPECT_EQ(reception.width, 320);
}

// ---- Round trips through independent encoders and decoders.

constexpr int kFrames = 90;  // three key frames at GStreamer's interval
// Floor in dB for the worst single picture, camera and screen alike; the mean floor after it
// applies to the screen cases only.
constexpr double kMinPsnr = 32.0;
constexpr double kMinScreenMeanPsnr = 35.0;

// One tool and one encoded size. The source is drawn at the full size of its kind, so a smaller
// size here also tests scaling.
struct EncoderCase {
  const char* name;
  const char* tool;  // "ffmpeg" or "gst"
  int width;         // encoded size (scaled down by the tool itself)
  int height;
  TestPicture picture = TestPicture::kCamera;
};

struct SourceFormat {
  int width;
  int height;
  int fps;
};

// The size and rate at which the source is drawn and described to the tool, whatever the encoded
// size of the case.
SourceFormat sourceOf(TestPicture picture) {
  if (picture == TestPicture::kScreen)
    return {ScreenTestPattern::kWidth, ScreenTestPattern::kHeight, ScreenTestPattern::kFramesPerSecond};
  return {Pattern::kWidth, Pattern::kHeight, Pattern::kFramesPerSecond};
}

// Runs one case through its external tool. SetUp skips the case if the tool is missing, roundTrip
// leaves its working files in dir_, and TearDown removes them.
class VideoTestPatternEncoderTest : public ::testing::TestWithParam<EncoderCase> {
 protected:
  void SetUp() override {
    const std::string tool = GetParam().tool;
    if (tool == "ffmpeg" && !testsupport::programOnPath("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    if (tool == "gst") {
      for (const char* element : {"x264enc", "avdec_h264", "rawvideoparse"}) {
        // Starts as a failure, so the element counts as present only if gst-inspect-1.0 is
        // reported to exit with 0.
        int code = -1;
        testsupport::programOutput({"gst-inspect-1.0", element}, &code);
        if (code != 0) GTEST_SKIP() << "GStreamer element " << element << " is missing";
      }
    }
    // Set only after the skips above. The process id and the case name keep parallel runs and
    // neighbouring cases out of each other's files.
    dir_ = std::filesystem::temp_directory_path() /
           ("corandel-pattern-" + std::to_string(::getpid()) + "-" + GetParam().name);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // TearDown also runs after a skip in SetUp, when dir_ is still empty and there is nothing to
    // remove.
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // The decoded pictures of the source as the case's tool encodes and decodes them.
  std::vector<std::vector<uint8_t>> roundTrip() {
    const SourceFormat format = sourceOf(GetParam().picture);
    const std::string fps = std::to_string(format.fps);
    const std::filesystem::path source = dir_ / "source.yuv";
    {
      std::ofstream out(source, std::ios::binary);
      for (int i = 0; i < kFrames; ++i) {
        const std::vector<uint8_t> picture =
            Pattern::render(static_cast<uint32_t>(i), format.width, format.height, GetParam().picture);
        out.write(reinterpret_cast<const char*>(picture.data()), static_cast<std::streamsize>(picture.size()));
      }
    }
    const std::filesystem::path decoded = dir_ / "decoded.yuv";
    const std::filesystem::path log = dir_ / "tool.log";
    // ffmpeg takes the input size as 640x360 but the scale filter's as 640:360, hence two strings.
    const std::string size = std::to_string(format.width) + "x" + std::to_string(format.height);
    const std::string scaled = std::to_string(GetParam().width) + ":" + std::to_string(GetParam().height);
    int code = -1;
    // Raw video has no header, so both tools are told size, format and rate. In the GStreamer
    // branch blocksize is one source picture, so that filesrc hands over whole frames, and
    // videoscale stands before the encoder, so the code has to survive scaling and compression
    // together.
    if (std::string(GetParam().tool) == "ffmpeg") {
      // libx264 at its defaults, then ffmpeg's own H.264 decoder.
      const std::filesystem::path stream = dir_ / "stream.h264";
      code = testsupport::runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt",
                                      "yuv420p", "-s", size, "-r", fps, "-i", source.string(), "-vf",
                                      "scale=" + scaled, "-c:v", "libx264", "-f", "h264", stream.string()},
                                     log);
      // Decoding runs only after a successful encode, so a failed encode keeps its own exit code
      // for the check below.
      if (code == 0) {
        code = testsupport::runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", stream.string(), "-f",
                                        "rawvideo", "-pix_fmt", "yuv420p", decoded.string()},
                                       log);
      }
    } else {
      // The participant's encoder settings, and GStreamer's libav decoder.
      code = testsupport::runProgram(
          {"gst-launch-1.0", "-q", "filesrc", "location=" + source.string(),
           "blocksize=" + std::to_string(Pattern::i420Size(format.width, format.height)), "!",
           "rawvideoparse", "format=i420", "width=" + std::to_string(format.width),
           "height=" + std::to_string(format.height), "framerate=" + fps + "/1", "!", "videoscale", "!",
           "video/x-raw,width=" + std::to_string(GetParam().width) + ",height=" + std::to_string(GetParam().height),
           "!", "x264enc", "tune=zerolatency", "key-int-max=30", "!", "h264parse", "!", "avdec_h264", "!",
           "videoconvert", "!", "video/x-raw,format=I420", "!", "filesink", "location=" + decoded.string()},
          log);
    }
    // An ASSERT cannot be used in a function that returns a value. After a failure the code goes
    // on, and the picture count checked by the caller stops the test.
    EXPECT_EQ(code, 0) << testsupport::readFileBytes(log);
    std::vector<std::vector<uint8_t>> pictures;
    std::ifstream in(decoded, std::ios::binary);
    // Counted at the encoded size, not the source size: 480 x 270 gives 194400 bytes a picture.
    // The loop ends at the first incomplete read, so a partial picture at the end is not returned.
    const size_t bytes = Pattern::i420Size(GetParam().width, GetParam().height);
    for (std::vector<uint8_t> picture(bytes);
         in.read(reinterpret_cast<char*>(picture.data()), static_cast<std::streamsize>(bytes));) {
      pictures.push_back(picture);
    }
    return pictures;
  }

  std::filesystem::path dir_;
};

// The decoded picture is compared with the source drawn again at the decoded size, so the figures
// include the loss from the tool's own scaling.
TEST_P(VideoTestPatternEncoderTest, EveryFrameNumberReadsBackAndThePictureMatchesItsSource) {
  const std::vector<std::vector<uint8_t>> pictures = roundTrip();
  // Must stop the test on a mismatch, because the loop indexes pictures up to kFrames.
  ASSERT_EQ(pictures.size(), static_cast<size_t>(kFrames));
  double sum = 0;
  double worst = 1e9;
  for (int i = 0; i < kFrames; ++i) {
    uint32_t number = 0;
    const std::optional<double> psnr =
        psnrAgainstSource(pictures[i].data(), GetParam().width, GetParam().height, &number, GetParam().picture);
    ASSERT_TRUE(psnr.has_value()) << "frame " << i << " does not read";
    // Picture i must carry number i; together with the count this rules out lost, repeated and
    // reordered frames.
    EXPECT_EQ(number, static_cast<uint32_t>(i));
    sum += *psnr;
    worst = std::min(worst, *psnr);
  }
  EXPECT_GE(worst, kMinPsnr);
  if (GetParam().picture == TestPicture::kScreen) {
    EXPECT_GE(sum / kFrames, kMinScreenMeanPsnr);
  }
  std::printf("[ figures  ] %s: PSNR mean %.2f dB, worst %.2f dB\n", GetParam().name, sum / kFrames, worst);
  // Properties go into the GoogleTest report, so the figures are kept for passing runs as well.
  RecordProperty("mean_psnr_db", std::to_string(sum / kFrames));
  RecordProperty("worst_psnr_db", std::to_string(worst));
}

// The sizes set how small a code cell gets: 16 pixels at 640, 12 at 480 and 8 at 320 for the
// camera, 32 at 1280 and 24 at 960 for the screen.
INSTANTIATE_TEST_SUITE_P(Encoders, VideoTestPatternEncoderTest,
                         ::testing::Values(EncoderCase{"FfmpegX264", "ffmpeg", 640, 360},
                                           EncoderCase{"GstX264ZeroLatency", "gst", 640, 360},
                                           EncoderCase{"FfmpegX264Middle", "ffmpeg", 480, 270},
                                           EncoderCase{"GstX264Small", "gst", 320, 180},
                                           EncoderCase{"ScreenFfmpegX264", "ffmpeg", 1280, 720, TestPicture::kScreen},
                                           EncoderCase{"ScreenGstX264ZeroLatency", "gst", 1280, 720,
                                                       TestPicture::kScreen},
                                           EncoderCase{"ScreenGstX264Scaled", "gst", 960, 540,
                                                       TestPicture::kScreen}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mervo::testing
