// One on-screen overlay drawn into I420 frames before they are encoded, and
// the placement rule the overlays share.
#ifndef VESMO_VIDEO_OSD_OVERLAY_H_
#define VESMO_VIDEO_OSD_OVERLAY_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace vesmo {

// Red, green, blue.
using OSDColor = std::array<uint8_t, 3>;

class OSDOverlay {
 public:
  // The horizontal position that centres an overlay.
  static constexpr float kCentered = -0.5f;

  explicit OSDOverlay(std::string name) : name_(std::move(name)) {}
  virtual ~OSDOverlay() = default;
  OSDOverlay(const OSDOverlay&) = delete;
  OSDOverlay& operator=(const OSDOverlay&) = delete;

  // Draws into a frame whose Y plane starts at y_plane, followed by its U
  // and V planes as the engine's I420 buffers lay them out (strides width
  // and (width + 1) / 2, chroma (height + 1) / 2 rows). Nothing outside
  // the frame's planes or beyond length bytes is written. 0 on success.
  virtual int32_t Draw(uint8_t* y_plane, size_t length, int width, int height) = 0;

  const std::string& name() const { return name_; }

  // Offset in a frame extent of an overlay extent: 0 is the left or top
  // edge, 1 aligns the overlay with the right or bottom edge, kCentered
  // centres it (meant for the horizontal axis), any other value is that
  // fraction of the frame extent. The result may lie outside the frame;
  // non-finite positions give 0.
  static int64_t Offset(float position, int64_t frame_extent, int64_t overlay_extent);

 private:
  const std::string name_;
};

}  // namespace vesmo

#endif  // VESMO_VIDEO_OSD_OVERLAY_H_
