/*
 * Supports the peer tests with pictures that identify themselves and with a reader of H.264
 * payloads. CodedPattern::Make draws a frame from its index alone, and ReadIndex recovers that
 * index from the luma of the top rows; both take their geometry from BandHeight and BlockSpan, so
 * a change there moves writer and reader together. The scaling and PSNR functions rely on the
 * tightly packed layout that I420Picture::Blank allocates. Nothing here keeps state between calls.
 */
#include "tests/engine/video_send_peer_support.h"

#include <libyuv/scale.h>

#include <algorithm>
#include <cmath>
#include <fstream>

namespace corandel::engine_test {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr uint8_t kWhite = 235;
constexpr uint8_t kBlack = 16;
constexpr uint8_t kGrey = 128;
// Just above the midpoint of kBlack and kWhite, (16 + 235) / 2 = 125.5; a block has to average
// more than this to read as 1.
constexpr uint8_t kMidLuma = 126;
// Of each block, the reader averages the middle half in both directions,
// away from the ringing a coder leaves at the edges.
constexpr int kInsetDivisor = 4;
constexpr double kIdenticalPsnr = 99.0;
constexpr uint8_t kStapAHeaderBytes = 1;
constexpr uint8_t kNalTypeMask = 0x1F;
constexpr uint8_t kFuStartBit = 0x80;
constexpr uint8_t kFuB = 29;

// The drift of the pattern per frame and its wavelengths, in pixels of a
// 640-wide picture (the pattern scales with the picture).
constexpr double kWaveDriftX = 3.0;
constexpr double kWaveDriftY = 2.0;
constexpr double kWaveLengthX = 128.0;
constexpr double kWaveLengthY = 96.0;
constexpr double kLumaAmplitude = 50.0;
constexpr double kChromaAmplitude = 40.0;
constexpr double kDiscStep = 4.0;
constexpr double kDiscRadius = 40.0;
constexpr double kReferenceWidth = 640.0;
constexpr double kDiscRow = 180.0;

int BandHeight(int height) { return std::max(2, height / CodedPattern::kCodeBandDivisor); }

// [begin, end) of block k across a width.
std::pair<int, int> BlockSpan(int k, int width) {
  // Multiplying before dividing spreads the remainder, so the blocks tile the width without gaps:
  // at width 50, block 0 is [0, 2) and block 1 is [2, 5).
  return {k * width / CodedPattern::kCodeBlocks, (k + 1) * width / CodedPattern::kCodeBlocks};
}

uint8_t Clamp(double value) { return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L)); }

}  // namespace

I420Picture I420Picture::Blank(int width, int height) {
  I420Picture picture;
  picture.width = width;
  picture.height = height;
  // 128 is neutral chroma, so rows that Make leaves unwritten in U and V stay colourless.
  picture.data.assign(Bytes(width, height), kGrey);
  return picture;
}

std::optional<I420Picture> I420Picture::ReadFile(const std::filesystem::path& path, int width, int height) {
  std::error_code error;
  // On an error file_size returns the largest uintmax_t, so the size comparison already rejects a
  // file that can't be read.
  if (std::filesystem::file_size(path, error) != Bytes(width, height) || error) return std::nullopt;
  I420Picture picture = Blank(width, height);
  std::ifstream in(path, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(picture.data.data()), static_cast<std::streamsize>(picture.data.size()))) {
    return std::nullopt;
  }
  return picture;
}

I420Picture CodedPattern::Make(int index, int width, int height) {
  I420Picture picture = I420Picture::Blank(width, height);
  // Dividing by scale turns pixels into 640-wide coordinates. Both axes use the width's scale,
  // which keeps the disc round.
  const double scale = width / kReferenceWidth;
  const double t = index;
  std::vector<double> wave_x(static_cast<size_t>(width));
  // The luma wave is a product of an x and a y factor, so the sines are computed once per frame
  // instead of once per pixel.
  for (int x = 0; x < width; ++x) wave_x[x] = std::sin(2 * kPi * (x / scale + kWaveDriftX * t) / kWaveLengthX);
  // The centre starts at -40, fully off the left edge, and wraps after 720 / 4 = 180 frames.
  const double disc_x = std::fmod(kDiscStep * t, kReferenceWidth + 2 * kDiscRadius) - kDiscRadius;
  const double disc_y = kDiscRow;
  const int band = BandHeight(height);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = picture.y() + static_cast<size_t>(y) * width;
    if (y < band) {
      for (int k = 0; k < kCodeBlocks; ++k) {
        // Index 5 makes blocks 0 and 2 white and block 1 black, then blocks 10 and 12 black and
        // block 11 white. Bits above the tenth are dropped, so an index must not exceed kMaxIndex.
        const int bit = k < kIndexBits ? (index >> k) & 1 : ((index >> (k - kIndexBits)) & 1) ^ 1;
        const auto [begin, end] = BlockSpan(k, width);
        std::fill(row + begin, row + end, bit ? kWhite : kBlack);
      }
      continue;
    }
    const double wave_y = std::cos(2 * kPi * (y / scale - kWaveDriftY * t) / kWaveLengthY);
    for (int x = 0; x < width; ++x) {
      const double dx = x / scale - disc_x;
      const double dy = y / scale - disc_y;
      const bool in_disc = dx * dx + dy * dy < kDiscRadius * kDiscRadius;
      row[x] = in_disc ? kWhite - 20 : Clamp(kGrey + kLumaAmplitude * wave_x[x] * wave_y);
    }
  }
  // Rounds up so that a chroma row shared with the band's last luma row stays grey too.
  const int chroma_band = (band + 1) / 2;
  for (int y = chroma_band; y < picture.chroma_height(); ++y) {
    uint8_t* u = picture.u() + static_cast<size_t>(y) * picture.chroma_width();
    uint8_t* v = picture.v() + static_cast<size_t>(y) * picture.chroma_width();
    for (int x = 0; x < picture.chroma_width(); ++x) {
      const double px = 2 * x / scale;
      const double py = 2 * y / scale;
      u[x] = Clamp(kGrey + kChromaAmplitude * std::sin(2 * kPi * (px + py + 2 * t) / 256));
      v[x] = Clamp(kGrey + kChromaAmplitude * std::cos(2 * kPi * (px - 2 * t) / 200));
    }
  }
  return picture;
}

// Touches only the Y plane, so a caller may pass a picture whose data ends after the luma, as
// OnRender does.
std::optional<int> CodedPattern::ReadIndex(const I420Picture& picture) {
  // At the minimum width of 80 a block is 4 pixels wide, and the inset of 1 on each side still
  // leaves 2 to average.
  if (picture.width < kCodeBlocks * kInsetDivisor || picture.height < kCodeBandDivisor) return std::nullopt;
  const int band = BandHeight(picture.height);
  // A 360-row picture has a band of 30 rows, of which rows 7 to 22 are read.
  const int top = band / kInsetDivisor;
  const int bottom = std::max(top + 1, band - band / kInsetDivisor);
  int bits[kCodeBlocks];
  for (int k = 0; k < kCodeBlocks; ++k) {
    const auto [begin, end] = BlockSpan(k, picture.width);
    const int inset = (end - begin) / kInsetDivisor;
    int64_t sum = 0;
    int64_t count = 0;
    for (int y = top; y < bottom; ++y) {
      const uint8_t* row = picture.y() + static_cast<size_t>(y) * picture.width;
      for (int x = begin + inset; x < end - inset; ++x) {
        sum += row[x];
        ++count;
      }
    }
    bits[k] = count > 0 && sum / count > kMidLuma ? 1 : 0;
  }
  int index = 0;
  for (int k = 0; k < kIndexBits; ++k) {
    // A block and its inverted twin must differ, so a uniformly black, white or grey band fails at
    // the first pair, and so does one flipped block.
    if (bits[k] == bits[k + kIndexBits]) return std::nullopt;
    index |= bits[k] << k;
  }
  return index;
}

I420Picture ScaleBilinear(const I420Picture& source, int width, int height) {
  // An equal size returns an exact copy, with no filtering.
  if (source.width == width && source.height == height) return source;
  I420Picture scaled = I420Picture::Blank(width, height);
  libyuv::I420Scale(source.y(), source.width, source.u(), source.chroma_width(), source.v(), source.chroma_width(),
                    source.width, source.height, scaled.y(), width, scaled.u(), scaled.chroma_width(), scaled.v(),
                    scaled.chroma_width(), width, height, libyuv::kFilterBilinear);
  return scaled;
}

double LumaPsnr(const I420Picture& a, const I420Picture& b) {
  // Both pictures must have the same size: the count comes from a alone and indexes b as well. Y
  // comes first in data, so this covers exactly the luma.
  const size_t pixels = static_cast<size_t>(a.width) * a.height;
  double squared = 0;
  for (size_t i = 0; i < pixels; ++i) {
    const double d = static_cast<double>(a.data[i]) - b.data[i];
    squared += d * d;
  }
  // Identical planes would otherwise divide by zero. If each pixel is off by 1, the result is
  // about 48.1 dB.
  if (squared == 0) return kIdenticalPsnr;
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(pixels) / squared);
}

std::vector<uint8_t> H264NalTypes(const uint8_t* payload, size_t length, bool every_fragment) {
  std::vector<uint8_t> types;
  if (length < 1) return types;
  const uint8_t type = payload[0] & kNalTypeMask;
  if (type >= 1 && type <= 23) {
    types.push_back(type);
  } else if (type == kH264StapA) {
    // Each unit follows a two-byte big-endian size. The bytes 18 00 02 67 xx 00 01 68 (hex) give
    // types 7 and 8 and end exactly at the length; a zero size, an overrun or a leftover byte
    // discards the types already collected.
    size_t offset = kStapAHeaderBytes;
    while (offset + 2 <= length) {
      const size_t size = static_cast<size_t>(payload[offset]) << 8 | payload[offset + 1];
      offset += 2;
      if (size == 0 || offset + size > length) return {};
      types.push_back(payload[offset] & kNalTypeMask);
      offset += size;
    }
    if (offset != length) return {};
  } else if (type == kH264FuA || type == kFuB) {
    if (length < 2) return types;
    // The second byte holds the start bit and the original type: 0x85 is the first fragment of a
    // type 5 unit, 0x05 a later one.
    if (every_fragment || (payload[1] & kFuStartBit) != 0) types.push_back(payload[1] & kNalTypeMask);
  }
  return types;
}

bool IsH264LaterFragment(const uint8_t* payload, size_t length) {
  if (length < 2) return false;
  const uint8_t type = payload[0] & kNalTypeMask;
  // By default H264NalTypes returns an empty list for a later fragment, just as for a malformed
  // payload; this check tells the two apart.
  return (type == kH264FuA || type == kFuB) && (payload[1] & kFuStartBit) == 0;
}

}  // namespace corandel::engine_test
