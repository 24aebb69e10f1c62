#pragma once

// The CPU side of the view: the same colour rows and letterbox as the
// fragment shader, with the planes sampled the way the GL sampler does
// (bilinear, texel centres at half-texel offsets, clamped to the edge).

#include <QImage>

#include <cstdint>

namespace mervo {

// R = k Y' + a V', G = k Y' - b U' - c V', B = k Y' + d U', with
// Y' = Y - offset, U' = U - 0.5, V' = V - 0.5 (all on 0..1).
struct NqMacColorRow {
  float offset;
  float k;
  float a;
  float b;
  float c;
  float d;
};

// The row of a colour space; values other than 0, 1 and 2 take BT.709 limited.
const NqMacColorRow& nqMacColorRow(int32_t colorSpace);

// Half extents of the picture's quad in normalised device coordinates: the
// picture fits the drawable with its aspect ratio kept (one of them is 1).
struct NqMacLetterbox {
  float sx;
  float sy;
};
NqMacLetterbox nqMacLetterbox(int32_t viewWidth, int32_t viewHeight, int32_t videoWidth, int32_t videoHeight);

// Grey of the bars, 0.1 on each channel.
inline constexpr float kNqMacBarGrey = 0.1f;

// The I420 picture (contiguous planes, chroma videoWidth / 2 x videoHeight / 2)
// letterboxed into a viewWidth x viewHeight RGB32 image.
QImage nqMacRasterI420(const uint8_t* data, int32_t videoWidth, int32_t videoHeight, int32_t colorSpace,
                       int32_t viewWidth, int32_t viewHeight);

}  // namespace mervo
