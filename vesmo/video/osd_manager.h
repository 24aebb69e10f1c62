// The overlays of one encoder, drawn into every raw frame before encoding
// in the order they were added. Its own lock makes adding and removing from
// a control thread safe against drawing on the encoder thread.
#ifndef VESMO_VIDEO_OSD_MANAGER_H_
#define VESMO_VIDEO_OSD_MANAGER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "vesmo/branch/rtc_base/critical_section.h"
#include "vesmo/video/osd_overlay.h"

namespace vesmo {

class OSDManager {
 public:
  OSDManager();
  ~OSDManager();
  OSDManager(const OSDManager&) = delete;
  OSDManager& operator=(const OSDManager&) = delete;

  // y_plane starts the frame's I420 planes (the engine's layout); length
  // covers them. -1 for a null plane, length 0, a size that is not
  // positive or a length below width x height x 3 / 2; otherwise 0, also
  // when an overlay fails (the later ones are then not drawn).
  int32_t Draw(uint8_t* y_plane, size_t length, int width, int height);

  // Appends a copy of a width x height I420 picture. -1 for null data, a
  // size that is not positive, a length below width x height x 3 / 2 or an
  // empty name.
  int32_t AddPicture(const uint8_t* data, size_t length, int width, int height, const char* name,
                     float size_ratio, float x_position, float y_position);

  // Appends a time-stamp text overlay. -1 when the ratio or a position lies
  // outside [0, 1] (the horizontal position may also be -0.5), or the text
  // or the name is empty. font_name may be null.
  int32_t AddText(const char* text, const char* name, const char* font_name, int32_t font_size,
                  const OSDColor& font_color, int32_t border_size, const OSDColor& border_color,
                  float size_ratio, float x_position, float y_position);

  // Removes every overlay of that name; -1 for an empty name.
  int32_t Remove(const char* name);

  size_t Count() const;

 private:
  CriticalSection crit_;
  std::vector<std::unique_ptr<OSDOverlay>> overlays_;
};

}  // namespace vesmo

#endif  // VESMO_VIDEO_OSD_MANAGER_H_
