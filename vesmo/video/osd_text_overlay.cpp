/*
 * Computes a local-time stamp and the corner of the box it would occupy, then stores both in the
 * object. Draw reads the time source, adds the offset, formats the sum and sizes the box from the
 * length of the resulting string, so formatting has to come first. The results are overwritten by
 * the next Draw, and the accessors hand out the stamp by reference.
 */
#include "vesmo/video/osd_text_overlay.h"

#include <cmath>
#include <cstdio>
#include <utility>

namespace vesmo {

namespace {
int64_t WallClockSeconds() { return static_cast<int64_t>(std::time(nullptr)); }
}  // namespace

OSDTextOverlay::OSDTextOverlay(std::string text, std::string name, std::string font_name, int32_t font_size,
                               OSDColor font_color, int32_t border_size, OSDColor border_color, float size_ratio,
                               float x_position, float y_position, int64_t time_offset_seconds,
                               TimeSource time_source)
    : OSDOverlay(std::move(name)),
      text_(std::move(text)),
      font_name_(std::move(font_name)),
      font_size_(font_size),
      font_color_(font_color),
      border_size_(border_size),
      border_color_(border_color),
      size_ratio_(size_ratio),
      x_position_(x_position),
      y_position_(y_position),
      time_offset_seconds_(time_offset_seconds),
      time_source_(time_source ? std::move(time_source) : TimeSource(WallClockSeconds)) {}

OSDTextOverlay::~OSDTextOverlay() = default;

std::string OSDTextOverlay::FormatLocalTime(int64_t unix_seconds) {
  const std::time_t time = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  // A time that cannot be converted gives an empty string, which in Draw makes a box of width 0.
  if (localtime_r(&time, &local) == nullptr) return std::string();
  char text[64];
  std::snprintf(text, sizeof(text), "%d/%02d/%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

int32_t OSDTextOverlay::Draw(uint8_t* /*y_plane*/, size_t /*length*/, int width, int height) {
  last_stamp_ = FormatLocalTime(time_source_() + time_offset_seconds_);
  // A line of the ratio's share of the frame height, glyphs half as wide.
  const int64_t box_height = std::isfinite(size_ratio_) && size_ratio_ > 0.0f
                                 ? static_cast<int64_t>(std::lround(static_cast<double>(size_ratio_) * height))
                                 : 0;
  // The halving is integer division: a box 9 high gives 4 per character, so a 19-character stamp
  // is 76 wide.
  const int64_t box_width = box_height / 2 * static_cast<int64_t>(last_stamp_.size());
  last_x_ = Offset(x_position_, width, box_width);
  last_y_ = Offset(y_position_, height, box_height);
  // The glyph renderer is an empty object: no pixel changes.
  return 0;
}

}  // namespace vesmo
