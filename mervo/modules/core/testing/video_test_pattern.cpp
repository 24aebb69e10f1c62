#include "mervo/modules/core/testing/video_test_pattern.h"

#include "tests/support/ffmpeg_reference.h"
#include "tests/support/i420_frame_file.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace mervo::testing {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr int kCodeCells = VideoTestPattern::kCodeColumns * VideoTestPattern::kCodeRows;
static_assert(VideoTestPattern::kNumberBits + VideoTestPattern::kCheckBits == kCodeCells);

uint8_t clampToByte(double value) { return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L)); }

// CRC-8, polynomial x^8 + x^2 + x + 1, of the number's two bytes.
uint8_t check(uint16_t number) {
  uint8_t crc = 0;
  for (uint8_t byte : {static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number & 0xff)}) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<uint8_t>((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
    }
  }
  return crc;
}

// Bit i of the code, cell i in row-major order: the number from its top bit, then the check.
bool codeBit(uint16_t number, int i) {
  if (i < VideoTestPattern::kNumberBits) return ((number >> (VideoTestPattern::kNumberBits - 1 - i)) & 1) != 0;
  const int j = i - VideoTestPattern::kNumberBits;
  return ((check(number) >> (VideoTestPattern::kCheckBits - 1 - j)) & 1) != 0;
}

// The smooth part, by relative position (centres of samples), so sizes agree.
void drawLuma(double t, int width, int height, uint8_t* y) {
  std::vector<double> waveX(width), blobX(width), rampX(width);
  std::vector<double> waveY(height), blobY(height);
  const double aspect = static_cast<double>(width) / height;
  const double cx = 0.5 + 0.3 * std::sin(kTwoPi * t / 75.0);
  const double cy = 0.55 + 0.25 * std::sin(kTwoPi * t / 52.0);
  constexpr double kSigma = 0.12;
  for (int x = 0; x < width; ++x) {
    const double u = (x + 0.5) / width;
    waveX[x] = std::sin(kTwoPi * (2.0 * u + t / 45.0));
    const double dx = (u - cx) * aspect;
    blobX[x] = std::exp(-dx * dx / (2 * kSigma * kSigma));
    rampX[x] = 30.0 * (u - 0.5);
  }
  for (int row = 0; row < height; ++row) {
    const double v = (row + 0.5) / height;
    waveY[row] = std::cos(kTwoPi * (1.5 * v - t / 70.0));
    const double dy = v - cy;
    blobY[row] = std::exp(-dy * dy / (2 * kSigma * kSigma));
  }
  for (int row = 0; row < height; ++row) {
    uint8_t* line = y + static_cast<size_t>(row) * width;
    for (int x = 0; x < width; ++x) {
      line[x] = clampToByte(120.0 + 45.0 * waveX[x] * waveY[row] + rampX[x] + 45.0 * blobX[x] * blobY[row]);
    }
  }
}

void drawChroma(double t, int width, int height, uint8_t* u, uint8_t* v) {
  const int cw = width / 2;
  const int ch = height / 2;
  for (int row = 0; row < ch; ++row) {
    const double vy = (row + 0.5) / ch;
    const double vv = 128.0 + 35.0 * std::cos(kTwoPi * (1.2 * vy + t / 40.0));
    for (int x = 0; x < cw; ++x) {
      const double ux = (x + 0.5) / cw;
      u[static_cast<size_t>(row) * cw + x] = clampToByte(128.0 + 35.0 * std::sin(kTwoPi * (ux + t / 60.0)));
      v[static_cast<size_t>(row) * cw + x] = clampToByte(vv + 10.0 * std::sin(kTwoPi * (ux - t / 90.0)));
    }
  }
}

}  // namespace

size_t VideoTestPattern::i420Size(int width, int height) { return static_cast<size_t>(width) * height * 3 / 2; }

int VideoTestPattern::cellSize(int width) { return std::max(width / kCellDivisor, 2); }

void VideoTestPattern::render(uint32_t number, int width, int height, uint8_t* i420) {
  // The picture follows the coded number, so a decoded one can be drawn again.
  const auto coded = static_cast<uint16_t>(number & 0xffff);
  const double t = static_cast<double>(coded);
  uint8_t* y = i420;
  uint8_t* u = y + static_cast<size_t>(width) * height;
  uint8_t* v = u + static_cast<size_t>(width / 2) * (height / 2);
  drawLuma(t, width, height, y);
  drawChroma(t, width, height, u, v);
  const int cell = cellSize(width);
  for (int i = 0; i < kCodeCells; ++i) {
    const int left = (i % kCodeColumns) * cell;
    const int top = (i / kCodeColumns) * cell;
    const uint8_t value = codeBit(coded, i) ? kWhite : kBlack;
    for (int row = top; row < top + cell && row < height; ++row) {
      std::fill_n(y + static_cast<size_t>(row) * width + left, std::min(cell, width - left), value);
    }
  }
  // Neutral colour under the code block.
  const int blockWidth = std::min(kCodeColumns * cell, width) / 2;
  const int blockHeight = std::min(kCodeRows * cell, height) / 2;
  for (int row = 0; row < blockHeight; ++row) {
    std::fill_n(u + static_cast<size_t>(row) * (width / 2), blockWidth, uint8_t{128});
    std::fill_n(v + static_cast<size_t>(row) * (width / 2), blockWidth, uint8_t{128});
  }
}

std::vector<uint8_t> VideoTestPattern::render(uint32_t number, int width, int height) {
  std::vector<uint8_t> picture(i420Size(width, height));
  render(number, width, height, picture.data());
  return picture;
}

std::optional<uint32_t> VideoTestPattern::decodeNumber(const uint8_t* i420, int width, int height) {
  const int cell = cellSize(width);
  if (width < kCodeColumns * cell || height < kCodeRows * cell) return std::nullopt;
  // The middle half of each cell: its edges are where compression and scaling blur.
  const int from = cell / 4;
  const int to = std::max(cell - cell / 4, from + 1);
  uint32_t bits = 0;
  for (int i = 0; i < kCodeCells; ++i) {
    const int left = (i % kCodeColumns) * cell;
    const int top = (i / kCodeColumns) * cell;
    int64_t sum = 0;
    int count = 0;
    for (int row = top + from; row < top + to; ++row) {
      for (int x = left + from; x < left + to; ++x) {
        sum += i420[static_cast<size_t>(row) * width + x];
        ++count;
      }
    }
    const bool white = sum * 2 > static_cast<int64_t>(count) * (kBlack + kWhite);
    bits = (bits << 1) | (white ? 1u : 0u);
  }
  const auto number = static_cast<uint16_t>(bits >> kCheckBits);
  if (check(number) != static_cast<uint8_t>(bits & 0xff)) return std::nullopt;
  return number;
}

double i420Psnr(const uint8_t* a, const uint8_t* b, int width, int height) {
  return testsupport::psnr(a, b, VideoTestPattern::i420Size(width, height));
}

std::optional<double> psnrAgainstSource(const uint8_t* decoded, int width, int height, uint32_t* numberRead) {
  const std::optional<uint32_t> number = VideoTestPattern::decodeNumber(decoded, width, height);
  if (!number) return std::nullopt;
  if (numberRead != nullptr) *numberRead = *number;
  const std::vector<uint8_t> source = VideoTestPattern::render(*number, width, height);
  return i420Psnr(decoded, source.data(), width, height);
}

TestCameraReception summarizeReception(const testsupport::I420FrameFile& file, size_t first) {
  TestCameraReception reception;
  std::set<int64_t> numbers;
  double sum = 0;
  reception.worstPsnr = INFINITY;
  for (size_t i = first; i < file.size(); ++i) {
    const testsupport::I420FrameEntry& entry = file.entries()[i];
    const std::vector<uint8_t> picture = file.read(i);
    ++reception.pictures;
    reception.width = entry.width;
    reception.height = entry.height;
    uint32_t number = 0;
    const std::optional<double> psnr =
        picture.empty() ? std::nullopt : psnrAgainstSource(picture.data(), entry.width, entry.height, &number);
    if (!psnr) {
      ++reception.unreadable;
      continue;
    }
    if (reception.firstNumber < 0) reception.firstNumber = number;
    reception.lastNumber = number;
    numbers.insert(number);
    sum += *psnr;
    reception.worstPsnr = std::min(reception.worstPsnr, *psnr);
  }
  reception.distinct = static_cast<int64_t>(numbers.size());
  const int64_t read = reception.pictures - reception.unreadable;
  reception.meanPsnr = read > 0 ? sum / static_cast<double>(read) : 0.0;
  if (read == 0) reception.worstPsnr = 0;
  return reception;
}

}  // namespace mervo::testing
