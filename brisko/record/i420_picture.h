// The recorder's picture: one planar YUV 4:2:0 image with the drawing the
// composer needs (views, clipped copies, fills, scaling, blending, pixels)
// and the colour parser shared with the layouts.
#pragma once

#include <cstdint>

struct AVFrame;

namespace brisko {

// Four bytes in memory order blue, green, red, alpha.
struct PictureColor {
  uint8_t blue = 0;
  uint8_t green = 0;
  uint8_t red = 0;
  uint8_t alpha = 0;
};

class I420Picture {
 public:
  static constexpr int32_t kMaxWidth = 4096;
  static constexpr int32_t kMaxHeight = 2160;

  // Scale modes of ScaleInto.
  static constexpr int32_t kScaleFit = 0;
  static constexpr int32_t kScaleStretch = 1;
  static constexpr int32_t kScaleCrop = 4;

  I420Picture();
  // With preallocate set, holds a buffer of kMaxWidth x kMaxHeight x 4 bytes
  // that Alloc then reuses; no sizes are set.
  explicit I420Picture(bool preallocate);
  // A picture of the source's visible size holding a copy of its pixels.
  I420Picture(const I420Picture& source);
  I420Picture& operator=(const I420Picture&) = delete;
  ~I420Picture();

  // Bytes of one w x h picture: the Y plane, then U and V of
  // ((w + 1) / 2) x ((h + 1) / 2) each (w x h x 3 / 2 for even sizes);
  // 0 for non-positive sizes.
  static int64_t BufferSize(int32_t w, int32_t h);

  // A buffer for a w x h picture, planes laid out in it. A held buffer large
  // enough is reused, any other is released first. -1 for w or h <= 0.
  int32_t Alloc(int32_t w, int32_t h);
  // Lays the planes out in buffer (BufferSize(w, h) bytes, sized by its
  // owner), which the picture adopts and frees with delete[]; with no
  // buffer, allocates one. -1 (buffer not adopted) for w or h <= 0.
  int32_t Wrap(int32_t w, int32_t h, uint8_t* buffer);
  // Makes the visible image the w x h rectangle at (x, y) of the allocation;
  // -1 (nothing changed) when it leaves the allocation or is empty.
  int32_t SetView(int32_t x, int32_t y, int32_t w, int32_t h);
  // Frees the buffer when owned and forgets it and the sizes.
  void Release();

  // Draws the source's visible image at (x, y), clipped; a box at an odd
  // coordinate lands one pixel further right or down and one shorter, so
  // chroma stays on whole 2x2 blocks.
  void CopyFrom(const I420Picture& source, int32_t x, int32_t y);
  // Copies the top-left w x h of the visible image into the given planes;
  // -1 when the picture is empty or smaller than w x h.
  int32_t CopyTo(uint8_t* const planes_out[3], const int32_t strides_out[3], int32_t w, int32_t h) const;
  // The same into an FFmpeg frame's data planes and line sizes.
  int32_t CopyToFrame(AVFrame* frame, int32_t w, int32_t h) const;

  // Fills a rectangle with a colour (luma and chroma); nothing when (x, y) is
  // outside the picture.
  void FillRect(int32_t x, int32_t y, int32_t w, int32_t h, const PictureColor& color);
  // Sets the rectangle's chroma to 128, leaving luma.
  void GreyRect(int32_t x, int32_t y, int32_t w, int32_t h);
  // Mixes the source over this picture at (x, y); opacity in percent, 0-100.
  void Blend(const I420Picture& source, int32_t x, int32_t y, int32_t opacity);

  // Scales the source's visible image to w x h into this picture's origin
  // (bilinear); -1 when w x h does not fit in this picture.
  int32_t ScaleFrom(const I420Picture& source, int32_t w, int32_t h);
  // Scales the source into a w x h target: kScaleFit keeps the aspect ratio
  // and centres the result in this picture (margins untouched), kScaleStretch
  // fills it, kScaleCrop fills it by a centre crop. -1 for any other mode.
  int32_t ScaleInto(const I420Picture& source, int32_t w, int32_t h, int32_t mode);
  // ScaleInto with kScaleCrop.
  int32_t CropScaleFrom(const I420Picture& source, int32_t w, int32_t h);
  // The size of the source fitted into w x h (0 x 0 when either is empty).
  static void FitSize(const I420Picture& source, int32_t w, int32_t h, int32_t* fw, int32_t* fh);

  // Outside the visible image: ignored, outputs untouched. Chroma is written
  // only at even (x, y).
  void SetPixel(int32_t x, int32_t y, const PictureColor& color);
  void GetPixelYUV(int32_t x, int32_t y, uint8_t* y_out, uint8_t* u_out, uint8_t* v_out) const;
  void GetPixelColor(int32_t x, int32_t y, PictureColor* color) const;

  // BT.601 studio range in integer arithmetic.
  static void ColorToYUV(const PictureColor& color, uint8_t* y, uint8_t* u, uint8_t* v);
  static PictureColor YUVToColor(uint8_t y, uint8_t u, uint8_t v);
  // "#rrggbb" or "red", "green", "blue" set the colour with alpha 255; any
  // other text leaves red, green and blue as they were (alpha 255 unless the
  // text is null or empty, which changes nothing).
  static void ParseColor(const char* text, PictureColor* color);
  // ParseColor from a zero colour, then ColorToYUV.
  static void ParseColorYUV(const char* text, uint8_t* y, uint8_t* u, uint8_t* v);
  // Where an inner box sits in an outer one: position 0-8 is column
  // position / 3 and row position % 3 (left/top, centre, right/bottom), 9 the
  // origin; above 9 leaves x and y unset.
  static void AlignOffset(int32_t position, int32_t outer_w, int32_t outer_h, int32_t inner_w, int32_t inner_h,
                          int32_t* x, int32_t* y);

  // The picture, read by the encoders and the composer; changed only through
  // the operations above.
  int32_t alloc_width = 0;
  int32_t alloc_height = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint8_t* planes[3] = {nullptr, nullptr, nullptr};
  int32_t strides[3] = {0, 0, 0};
  uint8_t* buffer = nullptr;
  int32_t max_width = kMaxWidth;
  int32_t max_height = kMaxHeight;
  bool owns_buffer = true;

 private:
  void LayOut(int32_t w, int32_t h);
  int32_t ScaleRegion(const uint8_t* const src_planes[3], const int32_t src_strides[3], int32_t sw, int32_t sh,
                      int32_t w, int32_t h);

  int64_t capacity_ = 0;  // bytes of buffer
};

}  // namespace brisko
