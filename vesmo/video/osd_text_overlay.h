// A text overlay that stamps the local time. Its glyph renderer draws
// nothing, so frames pass unchanged; what it would show and where is kept
// for inspection.
#ifndef VESMO_VIDEO_OSD_TEXT_OVERLAY_H_
#define VESMO_VIDEO_OSD_TEXT_OVERLAY_H_

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "vesmo/video/osd_overlay.h"

namespace vesmo {

class OSDTextOverlay : public OSDOverlay {
 public:
  // Seconds since the Unix epoch; the wall clock by default.
  using TimeSource = std::function<int64_t()>;

  OSDTextOverlay(std::string text, std::string name, std::string font_name, int32_t font_size,
                 OSDColor font_color, int32_t border_size, OSDColor border_color, float size_ratio,
                 float x_position, float y_position, int64_t time_offset_seconds = 0,
                 TimeSource time_source = nullptr);
  ~OSDTextOverlay() override;

  // Formats the time and works out the position; changes no pixel; 0.
  int32_t Draw(uint8_t* y_plane, size_t length, int width, int height) override;

  // "%d/%02d/%02d %02d:%02d:%02d" of the local time at that many seconds
  // since the epoch.
  static std::string FormatLocalTime(int64_t unix_seconds);

  // Of the last Draw: the formatted time and the text box's top-left corner.
  const std::string& last_stamp() const { return last_stamp_; }
  int64_t last_x() const { return last_x_; }
  int64_t last_y() const { return last_y_; }

  const std::string& text() const { return text_; }
  const std::string& font_name() const { return font_name_; }

 private:
  const std::string text_;
  const std::string font_name_;
  const int32_t font_size_;
  const OSDColor font_color_;
  const int32_t border_size_;
  const OSDColor border_color_;
  const float size_ratio_;
  const float x_position_;
  const float y_position_;
  const int64_t time_offset_seconds_;
  const TimeSource time_source_;
  std::string last_stamp_;
  int64_t last_x_ = 0;
  int64_t last_y_ = 0;
};

}  // namespace vesmo

#endif  // VESMO_VIDEO_OSD_TEXT_OVERLAY_H_
