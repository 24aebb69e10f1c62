#pragma once

// Test support: the moving picture of the test camera and the frame number
// coded in its top-left corner, so every decoded picture can be paired with
// the source picture it came from and measured against it.
//
// The picture is smooth everywhere but in the code block (gradients that
// drift with the frame number), so it is defined by its relative position
// alone: a layer scaled down from it is close to the pattern drawn at the
// smaller size. The code block is a grid of 6 x 4 cells, each cell 1/40 of
// the width wide and as tall, black or white: 16 bits of the frame number
// and an 8-bit check, read from the middle of each cell, so it survives
// H.264 at ordinary rates and scaling down to a quarter of the size.
//
// The test screen is a desktop in the same frame: a window with its edge and
// title bar, lines of text blocks that are typed and scroll with the frame
// number, a side panel and a task bar, under the same code block. Its edges
// are drawn by covered area at their relative positions, so it too scales.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace testsupport {
class I420FrameFile;
}

namespace mervo::testing {

// What a test picture shows around its code block.
enum class TestPicture { kCamera, kScreen };

struct VideoTestPattern {
  static constexpr int kWidth = 640;
  static constexpr int kHeight = 360;
  static constexpr int kFramesPerSecond = 15;
  static constexpr int kCodeColumns = 6;
  static constexpr int kCodeRows = 4;
  static constexpr int kNumberBits = 16;
  static constexpr int kCheckBits = 8;
  // Cell edge = width / kCellDivisor (16 pixels at 640).
  static constexpr int kCellDivisor = 40;
  static constexpr uint8_t kBlack = 16;
  static constexpr uint8_t kWhite = 235;

  static size_t i420Size(int width, int height);
  // Packed I420 (Y, then U, then V, no row padding) of frame `number` at
  // that size; both even. Number and picture repeat after 2^16 frames.
  static void render(uint32_t number, int width, int height, uint8_t* i420,
                     TestPicture picture = TestPicture::kCamera);
  static std::vector<uint8_t> render(uint32_t number, int width = kWidth, int height = kHeight,
                                     TestPicture picture = TestPicture::kCamera);
  // The coded number of a decoded picture (low 16 bits), or nothing when the
  // block does not read with a matching check.
  static std::optional<uint32_t> decodeNumber(const uint8_t* i420, int width, int height);
  // The edge of one code cell at that width, in pixels.
  static int cellSize(int width);
};

// The test screen's size and rate (what a shared desktop sends).
struct ScreenTestPattern {
  static constexpr int kWidth = 1280;
  static constexpr int kHeight = 720;
  static constexpr int kFramesPerSecond = 10;
  // A new line of text is begun every kFramesPerLine frames, the page
  // scrolling by one line when it is full.
  static constexpr int kFramesPerLine = 40;
};

// PSNR in dB over every byte of two pictures of the same size (all three
// planes); +inf when they are equal.
double i420Psnr(const uint8_t* a, const uint8_t* b, int width, int height);

// The PSNR of a decoded picture against the source picture its code names,
// drawn again at the decoded size; nothing when the code does not read.
// `numberRead`, when given, gets the number read.
std::optional<double> psnrAgainstSource(const uint8_t* decoded, int width, int height,
                                        uint32_t* numberRead = nullptr,
                                        TestPicture picture = TestPicture::kCamera);

// What an outside receiver decoded of the test camera's (or screen's) pictures (the
// participant's frame file), from picture `first` on: the numbers read, the
// span of numbers they cover (what was sent over that time, the first
// decoded picture being a key frame) and the PSNR of each against its source.
struct TestCameraReception {
  int64_t pictures = 0;
  int64_t unreadable = 0;  // pictures whose code did not read
  int64_t firstNumber = -1;
  int64_t lastNumber = -1;
  int64_t distinct = 0;  // distinct numbers read
  double meanPsnr = 0;
  double worstPsnr = 0;
  int width = 0;  // of the last picture
  int height = 0;
  // Distinct numbers read over the numbers the span covers.
  double decodedShare() const {
    return lastNumber >= firstNumber && firstNumber >= 0
               ? static_cast<double>(distinct) / static_cast<double>(lastNumber - firstNumber + 1)
               : 0.0;
  }
};
TestCameraReception summarizeReception(const testsupport::I420FrameFile& file, size_t first = 0,
                                       TestPicture picture = TestPicture::kCamera);

}  // namespace mervo::testing
