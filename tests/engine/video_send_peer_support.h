#pragma once

// Around the send channel's peer test: a moving test picture whose top rows
// carry its index as a block code (so a decoded frame names the source frame
// it came from, whatever size it was sent at), the source scaled as the
// channel scales (libyuv, bilinear), luma PSNR, and the H.264 NAL unit types
// an RTP payload carries (RFC 6184), to tell IDR frames on the wire.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <vector>

namespace corandel::engine_test {

// A tightly packed I420 picture: Y, then U, then V, chroma planes of
// (width + 1) / 2 x (height + 1) / 2.
struct I420Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> data;

  static I420Picture Blank(int width, int height);
  // A file of exactly one tightly packed picture of that size; none otherwise.
  static std::optional<I420Picture> ReadFile(const std::filesystem::path& path, int width, int height);
  int chroma_width() const { return (width + 1) / 2; }
  int chroma_height() const { return (height + 1) / 2; }
  uint8_t* y() { return data.data(); }
  uint8_t* u() { return y() + static_cast<size_t>(width) * height; }
  uint8_t* v() { return u() + static_cast<size_t>(chroma_width()) * chroma_height(); }
  const uint8_t* y() const { return data.data(); }
  const uint8_t* u() const { return y() + static_cast<size_t>(width) * height; }
  const uint8_t* v() const { return u() + static_cast<size_t>(chroma_width()) * chroma_height(); }
  static size_t Bytes(int width, int height) {
    return static_cast<size_t>(width) * height + 2 * static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
  }
};

// The pattern: smooth luma and chroma waves drifting a few pixels a frame
// and a bright disc crossing the picture, under a band of kCodeBlocks blocks
// across the top kCodeBandDivisor-th of the rows. Block k holds bit k of the
// index for k < kIndexBits and the inverted bit k - kIndexBits after that,
// full white or black, so a reader can tell a code from a damaged band.
class CodedPattern {
 public:
  static constexpr int kIndexBits = 10;
  static constexpr int kCodeBlocks = 2 * kIndexBits;
  static constexpr int kCodeBandDivisor = 12;
  static constexpr int kMaxIndex = (1 << kIndexBits) - 1;

  static I420Picture Make(int index, int width, int height);
  // The index the band of a picture of any size carries; none when the
  // band does not hold a valid code.
  static std::optional<int> ReadIndex(const I420Picture& picture);
};

// libyuv's I420Scale with bilinear filtering, as the send channel scales.
I420Picture ScaleBilinear(const I420Picture& source, int width, int height);

// PSNR of the Y planes of two pictures of one size, in dB; 99 for identical planes.
double LumaPsnr(const I420Picture& a, const I420Picture& b);

// The NAL unit types an H.264 RTP payload carries: a single unit's, every
// unit of a STAP-A, or a fragmentation unit's original type (FU-A, FU-B;
// only the first fragment counts unless every_fragment). Empty for a
// malformed payload.
std::vector<uint8_t> H264NalTypes(const uint8_t* payload, size_t length, bool every_fragment = false);

constexpr uint8_t kH264NalNonIdrSlice = 1;
constexpr uint8_t kH264NalIdrSlice = 5;
constexpr uint8_t kH264StapA = 24;
constexpr uint8_t kH264FuA = 28;

// Whether the payload is a fragment of a unit other than its first.
bool IsH264LaterFragment(const uint8_t* payload, size_t length);

}  // namespace corandel::engine_test
