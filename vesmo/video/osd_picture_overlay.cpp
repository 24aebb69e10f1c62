/*
 * Stamps a stored I420 picture onto I420 frames in place. The constructor fills the object's own
 * planes; Draw then turns the frame size into a rectangle through PlacementFor, clips it to the
 * frame and walks the visible pixels, copying the opaque ones. The rectangle is cached in the
 * object and replaced when the frame size changes, so calls to Draw on one overlay must not
 * overlap.
 */
#include "vesmo/video/osd_picture_overlay.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vesmo {

namespace {
// Drawn sizes are capped so that the sample arithmetic stays in 64 bits.
constexpr int64_t kMaxDrawnExtent = int64_t{1} << 30;
constexpr uint8_t kNeutralChroma = 128;

int64_t ChromaExtent(int64_t extent) { return (extent + 1) / 2; }
}  // namespace

OSDPictureOverlay::OSDPictureOverlay(const uint8_t* data, size_t length, int width, int height, std::string name,
                                     float size_ratio, float x_position, float y_position)
    : OSDOverlay(std::move(name)),
      width_(width),
      height_(height),
      size_ratio_(size_ratio),
      x_position_(x_position),
      y_position_(y_position) {
  const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
  const size_t chroma = static_cast<size_t>(ChromaExtent(width)) * static_cast<size_t>(ChromaExtent(height));
  // The whole buffer starts at 128, so bytes the memcpy below does not reach keep that value and
  // Draw can read full planes even from a short input.
  picture_.assign(luma + 2 * chroma, kNeutralChroma);
  std::memcpy(picture_.data(), data, std::min(length, picture_.size()));
}

OSDPictureOverlay::~OSDPictureOverlay() = default;

OSDPictureOverlay::Placement OSDPictureOverlay::PlacementFor(int frame_width, int frame_height) const {
  Placement placement;
  if (!std::isfinite(size_ratio_) || !(size_ratio_ > 0.0f)) return placement;
  const double drawn_width = std::round(static_cast<double>(size_ratio_) * frame_width);
  // The cap is applied while the value is still a double, because converting one beyond the
  // int64_t range is undefined. A ratio so small that it rounds to 0 is raised to 1, which leaves
  // width 0 free to mean failure.
  placement.width = std::clamp(static_cast<int64_t>(std::min(drawn_width, static_cast<double>(kMaxDrawnExtent))),
                               int64_t{1}, kMaxDrawnExtent);
  // Adding half of width_ rounds to the nearest row: an 8x4 picture drawn 16 wide gets (16 * 4 +
  // 4) / 8 = 8 rows.
  placement.height = std::clamp((placement.width * height_ + width_ / 2) / width_, int64_t{1}, kMaxDrawnExtent);
  placement.x = Offset(x_position_, frame_width, placement.width);
  placement.y = Offset(y_position_, frame_height, placement.height);
  return placement;
}

int32_t OSDPictureOverlay::Draw(uint8_t* y_plane, size_t length, int width, int height) {
  if (width != placed_frame_width_ || height != placed_frame_height_) {
    placement_ = PlacementFor(width, height);
    placed_frame_width_ = width;
    placed_frame_height_ = height;
  }
  const Placement& p = placement_;
  if (p.width == 0) return -1;

  // Only the part inside the frame is visited, whatever the placement.
  const int64_t x_begin = std::max<int64_t>(p.x, 0);
  const int64_t x_end = std::min<int64_t>(p.x + p.width, width);
  const int64_t y_begin = std::max<int64_t>(p.y, 0);
  const int64_t y_end = std::min<int64_t>(p.y + p.height, height);
  if (x_begin >= x_end || y_begin >= y_end) return 0;

  const int64_t frame_chroma_width = ChromaExtent(width);
  const int64_t frame_u = static_cast<int64_t>(width) * height;
  const int64_t frame_v = frame_u + frame_chroma_width * ChromaExtent(height);
  const int64_t limit = static_cast<int64_t>(length);

  const int64_t chroma_width = ChromaExtent(width_);
  const uint8_t* const source_y = picture_.data();
  const uint8_t* const source_u = source_y + static_cast<size_t>(width_) * height_;
  const uint8_t* const source_v = source_u + static_cast<size_t>(chroma_width) * ChromaExtent(height_);

  std::vector<int64_t> source_columns(static_cast<size_t>(x_end - x_begin));
  // Columns map the same way in every row, so the divisions are done once. With 8 source columns
  // drawn 16 wide, drawn column 5 reads 5 * 8 / 16 = 2.
  for (int64_t x = x_begin; x < x_end; ++x) source_columns[x - x_begin] = (x - p.x) * width_ / p.width;

  for (int64_t y = y_begin; y < y_end; ++y) {
    const int64_t sy = (y - p.y) * height_ / p.height;
    const uint8_t* const source_row = source_y + sy * width_;
    const int64_t source_chroma_row = (sy / 2) * chroma_width;
    uint8_t* const row = y_plane + y * width;
    const int64_t chroma_row = (y / 2) * frame_chroma_width;
    for (int64_t x = x_begin; x < x_end; ++x) {
      const int64_t sx = source_columns[x - x_begin];
      const uint8_t luma = source_row[sx];
      if (luma == kTransparentLuma) continue;
      row[x] = luma;
      // Up to four luma pixels share one chroma sample, so the last opaque one visited in a 2x2
      // block decides its colour.
      const int64_t chroma = chroma_row + x / 2;
      const int64_t source_chroma = source_chroma_row + sx / 2;
      // Odd frames may be handed over with width x height x 3 / 2 bytes,
      // which ends inside the V plane.
      if (frame_u + chroma < limit) y_plane[frame_u + chroma] = source_u[source_chroma];
      // In a 33x17 frame V starts at 561 + 153 = 714 and would end at 867, while three halves of
      // the area is 841 bytes, so the last 26 samples are skipped.
      if (frame_v + chroma < limit) y_plane[frame_v + chroma] = source_v[source_chroma];
    }
  }
  return 0;
}

}  // namespace vesmo
