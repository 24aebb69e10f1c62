// An I420 frame in the engine's layout with guard bytes on both sides, for
// the overlay tests.
#ifndef VESMO_VIDEO_OSD_TEST_FRAME_H_
#define VESMO_VIDEO_OSD_TEST_FRAME_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesmo {
namespace test {

class GuardedI420Frame {
 public:
  static constexpr size_t kGuard = 64;
  static constexpr uint8_t kGuardByte = 0xEE;
  static constexpr uint8_t kY = 50;
  static constexpr uint8_t kU = 60;
  static constexpr uint8_t kV = 70;

  // length: the bytes handed to the overlays; 0 means all three planes.
  // The guard starts right after length bytes.
  GuardedI420Frame(int width, int height, size_t length = 0)
      : width_(width),
        height_(height),
        chroma_width_((width + 1) / 2),
        chroma_height_((height + 1) / 2),
        planes_(static_cast<size_t>(width) * height + 2 * static_cast<size_t>(chroma_width_) * chroma_height_),
        length_(length == 0 ? planes_ : length),
        bytes_(kGuard + std::max(planes_, length_) + kGuard, kGuardByte) {
    const size_t luma = static_cast<size_t>(width) * height;
    const size_t chroma = static_cast<size_t>(chroma_width_) * chroma_height_;
    for (size_t i = 0; i < planes_ && i < length_; ++i) {
      bytes_[kGuard + i] = i < luma ? kY : (i < luma + chroma ? kU : kV);
    }
  }

  uint8_t* data() { return bytes_.data() + kGuard; }
  size_t length() const { return length_; }
  int width() const { return width_; }
  int height() const { return height_; }

  uint8_t Y(int x, int y) const { return bytes_[kGuard + static_cast<size_t>(y) * width_ + x]; }
  uint8_t U(int cx, int cy) const { return bytes_[kGuard + LumaSize() + static_cast<size_t>(cy) * chroma_width_ + cx]; }
  uint8_t V(int cx, int cy) const {
    return bytes_[kGuard + LumaSize() + ChromaSize() + static_cast<size_t>(cy) * chroma_width_ + cx];
  }

  // Every byte before the frame and after length is still the guard byte.
  bool GuardsIntact() const {
    for (size_t i = 0; i < kGuard; ++i) {
      if (bytes_[i] != kGuardByte) return false;
    }
    for (size_t i = kGuard + length_; i < bytes_.size(); ++i) {
      if (bytes_[i] != kGuardByte) return false;
    }
    return true;
  }

  // Luma samples that no longer hold kY.
  int ChangedLuma() const {
    int changed = 0;
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) changed += Y(x, y) != kY;
    }
    return changed;
  }

  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  size_t LumaSize() const { return static_cast<size_t>(width_) * height_; }
  size_t ChromaSize() const { return static_cast<size_t>(chroma_width_) * chroma_height_; }

  const int width_;
  const int height_;
  const int chroma_width_;
  const int chroma_height_;
  const size_t planes_;
  const size_t length_;
  std::vector<uint8_t> bytes_;
};

// A width x height I420 picture of one colour.
inline std::vector<uint8_t> SolidI420(int width, int height, uint8_t y, uint8_t u, uint8_t v) {
  const size_t luma = static_cast<size_t>(width) * height;
  const size_t chroma = static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
  std::vector<uint8_t> picture(luma + 2 * chroma, y);
  std::fill(picture.begin() + luma, picture.begin() + luma + chroma, u);
  std::fill(picture.begin() + luma + chroma, picture.end(), v);
  return picture;
}

}  // namespace test
}  // namespace vesmo

#endif  // VESMO_VIDEO_OSD_TEST_FRAME_H_
