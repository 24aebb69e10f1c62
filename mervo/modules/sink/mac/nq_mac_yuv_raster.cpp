/*
 * Converts an I420 picture to RGB on the CPU, scaled and letterboxed into an image of the view's
 * size. The letterbox gives the share of each axis the picture fills, the spans turn it into
 * covered pixels with texture coordinates, and the taps turn those into source texels and weights.
 * Each output row blends its source rows vertically once per plane, then blends across and
 * converts colour per pixel. No state is kept between calls.
 */
#include "mervo/modules/sink/mac/nq_mac_yuv_raster.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace mervo {
namespace {

constexpr NqMacColorRow kRows[] = {
    {0.0f, 1.0f, 1.402f, 0.344f, 0.714f, 1.772f},          // BT.601 full
    {0.0625f, 1.164f, 1.596f, 0.391f, 0.813f, 2.018f},     // BT.601 limited
    {0.0f, 1.0f, 1.5748f, 0.1873f, 0.4681f, 1.8556f},      // BT.709 full
    {0.0625f, 1.164f, 1.793f, 0.213f, 0.533f, 2.112f},     // BT.709 limited
};

// One axis of a bilinear tap: the two texels and the weight of the second.
struct Tap {
  int32_t i0;
  int32_t i1;
  float w;
};

Tap tapAt(float coordinate, int32_t size) {
  const float u = coordinate * static_cast<float>(size) - 0.5f;
  const float base = std::floor(u);
  const int32_t i = static_cast<int32_t>(base);
  return {std::clamp(i, 0, size - 1), std::clamp(i + 1, 0, size - 1), u - base};
}

// The plane's two source rows of a tap, blended vertically (0..1): the
// horizontal blend of each output pixel then reads this one row.
void blendRows(const uint8_t* plane, int32_t width, const Tap& y, float* out) {
  const uint8_t* r0 = plane + static_cast<size_t>(y.i0) * width;
  const uint8_t* r1 = plane + static_cast<size_t>(y.i1) * width;
  // The two weights add up to 1/255, so the blend also scales bytes to 0..1.
  const float w1 = y.w * (1.0f / 255.0f);
  const float w0 = (1.0f / 255.0f) - w1;
  for (int32_t i = 0; i < width; ++i) out[i] = r0[i] * w0 + r1[i] * w1;
}

float blendAt(const float* row, const Tap& x) { return row[x.i0] + (row[x.i1] - row[x.i0]) * x.w; }

// Clamps first because the colour sums can leave 0..1, then rounds to nearest: 0.1 becomes 26.
int toByte(float v) { return static_cast<int>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); }

// Pixel centres of one axis that the quad covers, and their texture coordinates
// (first picture row at the top).
struct Span {
  int32_t first = 0;
  int32_t end = 0;
  std::vector<float> coordinates;
};

// Tests pixel centres, so 8 pixels at half extent 0.5 give start 2 and extent 4: pixels 2 to 5 are
// kept, with coordinates 0.125 to 0.875. The kept pixels are contiguous, so coordinates[n] belongs
// to pixel first + n.
Span spanOf(int32_t pixels, float halfExtent) {
  Span span;
  const float start = (1.0f - halfExtent) * 0.5f * static_cast<float>(pixels);
  const float extent = halfExtent * static_cast<float>(pixels);
  for (int32_t p = 0; p < pixels; ++p) {
    const float t = (static_cast<float>(p) + 0.5f - start) / extent;
    if (t < 0.0f || t >= 1.0f) continue;
    if (span.coordinates.empty()) span.first = p;
    span.coordinates.push_back(t);
    span.end = p + 1;
  }
  return span;
}

}  // namespace

const NqMacColorRow& nqMacColorRow(int32_t colorSpace) {
  if (colorSpace >= 0 && colorSpace <= 2) return kRows[colorSpace];
  return kRows[3];
}

NqMacLetterbox nqMacLetterbox(int32_t viewWidth, int32_t viewHeight, int32_t videoWidth, int32_t videoHeight) {
  if (viewWidth <= 0 || viewHeight <= 0 || videoWidth <= 0 || videoHeight <= 0) return {1.0f, 1.0f};
  const float vw = static_cast<float>(viewWidth);
  const float vh = static_cast<float>(viewHeight);
  const float w = static_cast<float>(videoWidth);
  const float h = static_cast<float>(videoHeight);
  // The tighter axis sets the scale: a 640x480 picture in a 1280x720 view gets min(2, 1.5) = 1.5,
  // hence sx 0.75 and sy 1.
  const float s = std::min(vw / w, vh / h);
  return {s * w / vw, s * h / vh};
}

QImage nqMacRasterI420(const uint8_t* data, int32_t videoWidth, int32_t videoHeight, int32_t colorSpace,
                       int32_t viewWidth, int32_t viewHeight) {
  if (viewWidth <= 0 || viewHeight <= 0) return {};
  QImage image(viewWidth, viewHeight, QImage::Format_RGB32);
  const int grey = toByte(kNqMacBarGrey);
  image.fill(qRgb(grey, grey, grey));
  if (!data || videoWidth <= 0 || videoHeight <= 0) return image;

  const NqMacLetterbox box = nqMacLetterbox(viewWidth, viewHeight, videoWidth, videoHeight);
  const Span columns = spanOf(viewWidth, box.sx);
  const Span rows = spanOf(viewHeight, box.sy);
  const int32_t cw = videoWidth / 2;
  const int32_t ch = videoHeight / 2;
  const uint8_t* yPlane = data;
  const uint8_t* uPlane = data + static_cast<size_t>(videoWidth) * videoHeight;
  // Multiplies before dividing, as 5 / 4 alone would be 1 in integers. At 640x480, U starts at
  // 307200 and V at 384000.
  const uint8_t* vPlane = data + static_cast<size_t>(videoWidth) * videoHeight * 5 / 4;
  // A picture one pixel wide or high has no chroma samples; it is drawn in greys and tapAt never
  // sees size 0.
  const bool hasChroma = cw > 0 && ch > 0;

  // Horizontal taps are the same for every row, so they are computed once.
  std::vector<Tap> lumaX(columns.coordinates.size());
  std::vector<Tap> chromaX(columns.coordinates.size());
  for (size_t i = 0; i < columns.coordinates.size(); ++i) {
    lumaX[i] = tapAt(columns.coordinates[i], videoWidth);
    if (hasChroma) chromaX[i] = tapAt(columns.coordinates[i], cw);
  }
  const NqMacColorRow& row = nqMacColorRow(colorSpace);
  std::vector<float> yRow(static_cast<size_t>(videoWidth));
  std::vector<float> uRow(static_cast<size_t>(std::max(cw, 1)), 0.5f);
  std::vector<float> vRow(static_cast<size_t>(std::max(cw, 1)), 0.5f);
  for (size_t j = 0; j < rows.coordinates.size(); ++j) {
    blendRows(yPlane, videoWidth, tapAt(rows.coordinates[j], videoHeight), yRow.data());
    if (hasChroma) {
      const Tap chromaY = tapAt(rows.coordinates[j], ch);
      blendRows(uPlane, cw, chromaY, uRow.data());
      blendRows(vPlane, cw, chromaY, vRow.data());
    }
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(rows.first + static_cast<int>(j))) + columns.first;
    for (size_t i = 0; i < lumaX.size(); ++i) {
      // For BT.709 limited with u and v at 0, luma byte 235 gives 1.164 * (0.9216 - 0.0625), about
      // 1.0, so white; byte 16 gives black.
      const float y = row.k * (blendAt(yRow.data(), lumaX[i]) - row.offset);
      const float u = hasChroma ? blendAt(uRow.data(), chromaX[i]) - 0.5f : 0.0f;
      const float v = hasChroma ? blendAt(vRow.data(), chromaX[i]) - 0.5f : 0.0f;
      out[i] = qRgb(toByte(y + row.a * v), toByte(y - row.b * u - row.c * v), toByte(y + row.d * u));
    }
  }
  return image;
}

}  // namespace mervo
