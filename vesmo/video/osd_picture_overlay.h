// A picture overlay: a copy of an I420 picture, drawn at a width of the
// size ratio times the frame's width (its aspect kept, nearest sample) and
// placed by the two positions. A picture pixel whose luma is 16 is
// transparent; every other pixel replaces the frame's Y, U and V samples.
#ifndef VESMO_VIDEO_OSD_PICTURE_OVERLAY_H_
#define VESMO_VIDEO_OSD_PICTURE_OVERLAY_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vesmo/video/osd_overlay.h"

namespace vesmo {

class OSDPictureOverlay : public OSDOverlay {
 public:
  // The luma value that marks a transparent pixel.
  static constexpr uint8_t kTransparentLuma = 16;

  // Where the picture lands in a frame: its top-left corner (possibly
  // outside the frame) and the size it is drawn at.
  struct Placement {
    int64_t x = 0;
    int64_t y = 0;
    int64_t width = 0;
    int64_t height = 0;
  };

  // data holds length bytes of a width x height I420 picture (chroma planes
  // (width + 1) / 2 x (height + 1) / 2, as the engine's buffers); the
  // caller has checked the arguments. Chroma the length does not cover is
  // taken as neutral grey.
  OSDPictureOverlay(const uint8_t* data, size_t length, int width, int height, std::string name,
                    float size_ratio, float x_position, float y_position);
  ~OSDPictureOverlay() override;

  // -1 when the size ratio gives no drawable size; an overlay outside the
  // frame draws nothing and succeeds.
  int32_t Draw(uint8_t* y_plane, size_t length, int width, int height) override;

  // The placement in a frame of that size; width 0 when the ratio is not a
  // positive finite number.
  Placement PlacementFor(int frame_width, int frame_height) const;

 private:
  const int width_;
  const int height_;
  const float size_ratio_;
  const float x_position_;
  const float y_position_;
  std::vector<uint8_t> picture_;  // Y, then U, then V
  // Worked out once per frame size.
  int placed_frame_width_ = 0;
  int placed_frame_height_ = 0;
  Placement placement_;
};

}  // namespace vesmo

#endif  // VESMO_VIDEO_OSD_PICTURE_OVERLAY_H_
