#include "vesmo/tmr/frame_region_pixel_differ.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace tmr {
namespace {

// Decays within this band leave the step as it is.
constexpr float kConstantDecayLow = 0.999f;
constexpr float kConstantDecayHigh = 1.001f;

struct Counts {
  int64_t changed = 0;
  int64_t compared = 0;
};

// Bytes [x_begin, x_end] of one row, both ends included.
void CompareRow(const uint8_t* current, const uint8_t* reference, int x_begin, int x_end, Counts& counts) {
  int64_t changed = 0;
  for (int x = x_begin; x <= x_end; ++x) changed += current[x] != reference[x];
  counts.changed += changed;
  counts.compared += x_end - x_begin + 1;
}

// Column x over rows [y_begin, y_end), both frames with the given stride.
void CompareColumn(const uint8_t* current, const uint8_t* reference, int64_t stride, int x, int y_begin, int y_end,
                   Counts& counts) {
  if (y_end <= y_begin) return;
  int64_t changed = 0;
  for (int y = y_begin; y < y_end; ++y) {
    const int64_t at = y * stride + x;
    changed += current[at] != reference[at];
  }
  counts.changed += changed;
  counts.compared += y_end - y_begin;
}

}  // namespace

float FrameRegionPixelDiffer::Diff(const Frame& current, const Frame& reference) {
  if (current.width != reference.width || current.height != reference.height) return 1.0f;
  const int width = current.width;
  const int height = current.height;
  // A frame whose bytes do not hold its picture cannot be compared; reading
  // its rows would run past the buffer.
  const int64_t picture_bytes = static_cast<int64_t>(std::max(width, 0)) * std::max(height, 0);
  if (picture_bytes > 0 &&
      (!current.data || !reference.data || current.length < picture_bytes || reference.length < picture_bytes)) {
    return 1.0f;
  }

  const int rows = rows_.load();
  const int columns = columns_.load();
  const int band_height = height / rows;
  const int band_width = width / columns;
  const int regions = rows * columns;

  float sum = 0.0f;
  float maximum = 0.0f;
  for (int c = 0; c < columns; ++c) {
    for (int r = 0; r < rows; ++r) {
      const int k = c * rows + r;
      const int top = r * band_height;
      const int left = c * band_width;
      Counts counts;
      int s = step_.load();
      if (s <= 1) {
        for (int y = top; y < top + band_height; ++y) {
          const int64_t row = static_cast<int64_t>(y) * width;
          if (band_width > 0) CompareRow(current.data + row, reference.data + row, left, left + band_width - 1, counts);
        }
      } else {
        for (int inset = s; inset < band_height / 2; inset += s) {
          const int h = band_height - 2 * inset;
          const int w = h * band_width / band_height;
          const int y0 = top + inset;
          const int x0 = left + (band_width - w) / 2;
          const float decay = decay_.load();
          if (decay < kConstantDecayLow || decay > kConstantDecayHigh) {
            s = std::max(1, static_cast<int>(s * decay));
          }
          const int64_t top_row = static_cast<int64_t>(y0) * width;
          const int64_t bottom_row = static_cast<int64_t>(y0 + h) * width;
          CompareRow(current.data + top_row, reference.data + top_row, x0, x0 + w, counts);
          CompareRow(current.data + bottom_row, reference.data + bottom_row, x0, x0 + w, counts);
          CompareColumn(current.data, reference.data, width, x0, y0 + 1, y0 + h, counts);
          CompareColumn(current.data, reference.data, width, x0 + w, y0 + 1, y0 + h, counts);
        }
      }
      const float ratio = counts.compared > 0 ? static_cast<float>(counts.changed) / static_cast<float>(counts.compared)
                                              : std::numeric_limits<float>::quiet_NaN();
      if (k < rows || regions - k < columns) {
        sum += ratio;
      } else if (ratio > maximum) {
        maximum = ratio;
      }
    }
  }
  return std::max(sum / static_cast<float>(2 * rows), maximum);
}

void FrameRegionPixelDiffer::SetSampleStep(int step) { step_.exchange(step <= 0 ? 1 : step); }

void FrameRegionPixelDiffer::SetStepDecayRatio(float decay) { decay_.exchange(decay); }

void FrameRegionPixelDiffer::SetRegionGrid(int rows, int columns) {
  rows_.exchange(rows <= 0 ? 1 : rows);
  columns_.exchange(columns <= 0 ? 1 : columns);
}

}  // namespace tmr
