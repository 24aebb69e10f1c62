/*
 * Keeps one planar 4:2:0 image in a single heap block and draws on it with libyuv and integer
 * colour arithmetic. Alloc and Wrap go through LayOut, which points the three planes into the
 * block. SetView later moves those pointers and the visible size without touching strides or
 * pixels, so drawing always works relative to the current view. Copies, fills and blends first
 * pass their box to Clip and then use the resulting Span for luma and chroma. Scaling funnels into
 * ScaleRegion, and the fitted mode adds a temporary picture that CopyFrom places. A picture needs
 * Alloc or Wrap before drawing; with no buffer, drawing calls do nothing and scaling returns -1.
 */
#include "brisko/record/i420_picture.h"

#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

extern "C" {
#include <libavutil/frame.h>
}

namespace brisko {
namespace {

// Rounds up, so an odd picture edge still gets a chroma sample: Half(7) is 4.
int32_t Half(int32_t v) { return (v + 1) / 2; }

uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Where a clipped box lands: `rows` luma rows of `columns` pixels starting at
// (column, row) of the destination, read from (skip_x, skip_y) of the
// source, and `chroma_columns` chroma samples per chroma row.
struct Span {
  int32_t column = 0;
  int32_t row = 0;
  int32_t columns = 0;
  int32_t rows = 0;
  // Can be 0 while columns is 1, so callers that write chroma by this count check it first.
  int32_t chroma_columns = 0;
  int32_t skip_x = 0;
  int32_t skip_y = 0;
};

// The clipping and even-alignment rule shared by copies, fills and blends.
// wide is the width the odd-column chroma rule compares with.
bool Clip(int32_t width, int32_t height, int64_t x, int64_t y, int64_t box_w, int64_t box_h, int64_t wide,
          Span* span) {
  // The part of the box left of or above the picture is skipped in the source: at x = -10 reading
  // starts at source column 10 and drawing at column 0. The arithmetic is 64-bit so that a
  // position plus a box size near the 32-bit limit cannot overflow.
  const int64_t skip_x = x < 0 ? -x : 0;
  const int64_t skip_y = y < 0 ? -y : 0;
  const int64_t x0 = std::max<int64_t>(x, 0);
  const int64_t y0 = std::max<int64_t>(y, 0);
  if (x0 >= width || y0 >= height) return false;
  // An odd start gives up one column, because drawing begins at the next even one. For x = 5, a
  // box 10 wide and a picture 64 wide this is min(59, 10) - 1 = 9, drawn at columns 6 to 14. The
  // source is still read from its first column, so its last one is the one dropped. Zero or
  // negative box sizes end here too.
  const int64_t n = std::min<int64_t>(width - x0, box_w - skip_x) - (x0 % 2);
  if (n <= 0) return false;
  const int64_t first_row = y0 + (y0 % 2);
  // The end is measured from the unclipped y, so rows cut off at the top are not counted again,
  // and an odd y shortens the box only through first_row.
  const int64_t end_row = std::min<int64_t>(height, y + box_h);
  if (end_row <= first_row) return false;
  // An odd column count leaves one column whose chroma sample is shared with a neighbour outside
  // the box. It is taken along only when the end stays below wide - 1. A fill with x = 3 and width
  // 10 in a 64-wide picture has n = 9 and 13 < 63, giving 5 samples; a 20-wide source copied to x
  // = 3 has n = 19 and 23 against 19, giving 9.
  int64_t chroma = n / 2;
  if (n % 2 == 1 && x0 + n + (x0 % 2) < wide - 1) chroma = (n + 1) / 2;
  span->column = static_cast<int32_t>(x0 + (x0 % 2));
  span->row = static_cast<int32_t>(first_row);
  span->columns = static_cast<int32_t>(n);
  span->rows = static_cast<int32_t>(end_row - first_row);
  span->chroma_columns = static_cast<int32_t>(chroma);
  span->skip_x = static_cast<int32_t>(skip_x);
  span->skip_y = static_cast<int32_t>(skip_y);
  return true;
}

// Chroma rows of a span: every second luma row from its first.
int32_t ChromaRows(const Span& span) { return (span.rows + 1) / 2; }

}  // namespace

I420Picture::I420Picture() = default;

I420Picture::I420Picture(bool preallocate) {
  if (!preallocate) return;
  // Four bytes per pixel is more than BufferSize asks for at the maximum size, so Alloc reuses
  // this block for each picture up to 4096 x 2160.
  capacity_ = static_cast<int64_t>(kMaxWidth) * kMaxHeight * 4;
  buffer = new (std::nothrow) uint8_t[static_cast<size_t>(capacity_)];
  // A zero capacity keeps the picture in its empty state, and a later Alloc tries again with the
  // size it really needs.
  if (buffer == nullptr) capacity_ = 0;
}

I420Picture::I420Picture(const I420Picture& source) {
  if (source.buffer == nullptr || source.width <= 0 || source.height <= 0) return;
  // The copy is laid out at the visible size, so a view's wide strides and hidden border are not
  // carried over. If the allocation fails the copy stays empty, which shows only in its null
  // buffer.
  if (Alloc(source.width, source.height) != 0) return;
  libyuv::I420Copy(source.planes[0], source.strides[0], source.planes[1], source.strides[1], source.planes[2],
                   source.strides[2], planes[0], strides[0], planes[1], strides[1], planes[2], strides[2], width,
                   height);
}

I420Picture::~I420Picture() { Release(); }

int64_t I420Picture::BufferSize(int32_t w, int32_t h) {
  if (w <= 0 || h <= 0) return 0;
  // The product is taken in 64 bits. For 7 x 5 the result is 35 + 2 x 4 x 3 = 59 bytes.
  return static_cast<int64_t>(w) * h + 2 * static_cast<int64_t>(Half(w)) * Half(h);
}

// Resets any view: visible and allocated size become equal and the planes start at the block
// again. The caller must have set buffer to at least BufferSize(w, h) bytes.
void I420Picture::LayOut(int32_t w, int32_t h) {
  alloc_width = width = w;
  alloc_height = height = h;
  strides[0] = w;
  strides[1] = strides[2] = Half(w);
  planes[0] = buffer;
  planes[1] = buffer + static_cast<int64_t>(w) * h;
  planes[2] = planes[1] + static_cast<int64_t>(Half(w)) * Half(h);
}

int32_t I420Picture::Alloc(int32_t w, int32_t h) {
  const int64_t bytes = BufferSize(w, h);
  if (bytes <= 0) return -1;
  if (buffer == nullptr || !owns_buffer || capacity_ < bytes) {
    // The new block is obtained before the old one is released, so a failed allocation leaves the
    // picture with its former buffer, sizes and pixels. A reused or new block is not cleared; the
    // caller has to fill it.
    uint8_t* fresh = new (std::nothrow) uint8_t[static_cast<size_t>(bytes)];
    if (fresh == nullptr) return -1;
    Release();
    buffer = fresh;
    capacity_ = bytes;
    owns_buffer = true;
  }
  LayOut(w, h);
  return 0;
}

int32_t I420Picture::Wrap(int32_t w, int32_t h, uint8_t* adopted) {
  if (w <= 0 || h <= 0) return -1;
  if (adopted == nullptr) {
    // Unlike a plain Alloc, this gives up the held buffer first, so it is never reused here and a
    // failed allocation leaves the picture empty.
    if (buffer != nullptr) Release();
    return Alloc(w, h);
  }
  // Wrapping the buffer that is already held only lays it out anew; releasing it here would free
  // the memory about to be used.
  if (adopted != buffer) Release();
  buffer = adopted;
  // The capacity is taken from the sizes alone, so a later Alloc reuses the block only for
  // pictures that need no more than this.
  capacity_ = BufferSize(w, h);
  owns_buffer = true;
  LayOut(w, h);
  return 0;
}

int32_t I420Picture::SetView(int32_t x, int32_t y, int32_t w, int32_t h) {
  if (buffer == nullptr || x < 0 || y < 0 || w <= 0 || h <= 0) return -1;
  // The rectangle is checked against the allocation and not the current view, so views do not nest
  // and a later call may widen the picture again. The sums are 64-bit to keep large arguments from
  // wrapping.
  if (static_cast<int64_t>(x) + w > alloc_width || static_cast<int64_t>(y) + h > alloc_height) return -1;
  const int32_t chroma_stride = Half(alloc_width);
  // Plane starts are recomputed from buffer because planes may already point into an earlier view.
  // In a 64 x 48 allocation a view at (16, 8) starts at luma offset 8 x 64 + 16 = 528 and chroma
  // offset 4 x 32 + 8 = 136.
  uint8_t* u = buffer + static_cast<int64_t>(alloc_width) * alloc_height;
  uint8_t* v = u + static_cast<int64_t>(chroma_stride) * Half(alloc_height);
  planes[0] = buffer + static_cast<int64_t>(y) * alloc_width + x;
  planes[1] = u + static_cast<int64_t>(y / 2) * chroma_stride + x / 2;
  planes[2] = v + static_cast<int64_t>(y / 2) * chroma_stride + x / 2;
  width = w;
  height = h;
  return 0;
}

void I420Picture::Release() {
  if (owns_buffer) delete[] buffer;
  buffer = nullptr;
  capacity_ = 0;
  // Back to the initial state, so that whatever buffer is set next counts as owned. Calling
  // Release again is harmless, since delete[] on a null pointer does nothing.
  owns_buffer = true;
  alloc_width = alloc_height = width = height = 0;
  for (int i = 0; i < 3; ++i) {
    planes[i] = nullptr;
    strides[i] = 0;
  }
}

void I420Picture::CopyFrom(const I420Picture& source, int32_t x, int32_t y) {
  if (buffer == nullptr || source.buffer == nullptr || &source == this) return;
  Span s;
  if (!Clip(width, height, x, y, source.width, source.height, source.width, &s)) return;
  // skip_x and skip_y move the start inside the source, row and column inside this picture; each
  // side uses its own strides, so either may be a view.
  libyuv::CopyPlane(source.planes[0] + static_cast<int64_t>(s.skip_y) * source.strides[0] + s.skip_x,
                    source.strides[0], planes[0] + static_cast<int64_t>(s.row) * strides[0] + s.column, strides[0],
                    s.columns, s.rows);
  // A lone column whose chroma was not rounded up has luma to copy but no chroma.
  if (s.chroma_columns <= 0) return;
  for (int i = 1; i < 3; ++i) {
    libyuv::CopyPlane(source.planes[i] + static_cast<int64_t>(s.skip_y / 2) * source.strides[i] + s.skip_x / 2,
                      source.strides[i],
                      planes[i] + static_cast<int64_t>(s.row / 2) * strides[i] + s.column / 2, strides[i],
                      s.chroma_columns, ChromaRows(s));
  }
}

int32_t I420Picture::CopyTo(uint8_t* const planes_out[3], const int32_t strides_out[3], int32_t w, int32_t h) const {
  // The limit is the visible size, not the allocation, so a view never hands out pixels beyond its
  // edge. For odd sizes the chroma planes given must have room for rounded-up halves.
  if (buffer == nullptr || planes_out == nullptr || strides_out == nullptr || w <= 0 || h <= 0 || w > width ||
      h > height) {
    return -1;
  }
  if (planes_out[0] == nullptr || planes_out[1] == nullptr || planes_out[2] == nullptr) return -1;
  return libyuv::I420Copy(planes[0], strides[0], planes[1], strides[1], planes[2], strides[2], planes_out[0],
                          strides_out[0], planes_out[1], strides_out[1], planes_out[2], strides_out[2], w, h) == 0
             ? 0
             : -1;
}

int32_t I420Picture::CopyToFrame(AVFrame* frame, int32_t w, int32_t h) const {
  if (frame == nullptr) return -1;
  // A frame without a width skips this check; its planes must then already be large enough for w x
  // h. Missing planes are refused in CopyTo.
  if (frame->width > 0 && (w > frame->width || h > frame->height)) return -1;
  uint8_t* const out[3] = {frame->data[0], frame->data[1], frame->data[2]};
  const int32_t out_strides[3] = {frame->linesize[0], frame->linesize[1], frame->linesize[2]};
  return CopyTo(out, out_strides, w, h);
}

void I420Picture::FillRect(int32_t x, int32_t y, int32_t w, int32_t h, const PictureColor& color) {
  // A negative corner rejects the whole box instead of clipping it, unlike CopyFrom and Blend. The
  // source skips in the span are therefore zero here.
  if (buffer == nullptr || x < 0 || y < 0) return;
  Span s;
  if (!Clip(width, height, x, y, w, h, width, &s)) return;
  uint8_t yy, u, v;
  ColorToYUV(color, &yy, &u, &v);
  libyuv::SetPlane(planes[0] + static_cast<int64_t>(s.row) * strides[0] + s.column, strides[0], s.columns, s.rows,
                   yy);
  if (s.chroma_columns <= 0) return;
  const int64_t offset = static_cast<int64_t>(s.row / 2) * strides[1] + s.column / 2;
  libyuv::SetPlane(planes[1] + offset, strides[1], s.chroma_columns, ChromaRows(s), u);
  libyuv::SetPlane(planes[2] + static_cast<int64_t>(s.row / 2) * strides[2] + s.column / 2, strides[2],
                   s.chroma_columns, ChromaRows(s), v);
}

void I420Picture::GreyRect(int32_t x, int32_t y, int32_t w, int32_t h) {
  if (buffer == nullptr || x < 0 || y < 0) return;
  Span s;
  if (!Clip(width, height, x, y, w, h, width, &s) || s.chroma_columns <= 0) return;
  for (int i = 1; i < 3; ++i) {
    // 128 is the neutral chroma value, so the area turns grey while its brightness pattern stays.
    libyuv::SetPlane(planes[i] + static_cast<int64_t>(s.row / 2) * strides[i] + s.column / 2, strides[i],
                     s.chroma_columns, ChromaRows(s), 128);
  }
}

void I420Picture::Blend(const I420Picture& source, int32_t x, int32_t y, int32_t opacity) {
  if (buffer == nullptr || source.buffer == nullptr || &source == this) return;
  Span s;
  if (!Clip(width, height, x, y, source.width, source.height, source.width, &s)) return;
  // Percent becomes a weight of 0 to 255: 50 gives a = 127 and keep = 128. The weights add up to
  // 255 but the mix divides by 256, so at 100 percent a source channel of 235 contributes 235 x
  // 255 / 256 = 234.
  const int32_t a = std::clamp(opacity, 0, 100) * 255 / 100;
  const int32_t keep = 255 - a;
  // One 2x2 block at a time: its chroma is read once, before the block's
  // top-left pixel writes it back.
  for (int32_t r = 0; r < s.rows; r += 2) {
    for (int32_t c = 0; c < s.columns; c += 2) {
      const int32_t dcr = (s.row + r) / 2;
      const int32_t dcc = (s.column + c) / 2;
      // All four pixels of the block convert with this saved pair; reading the planes again after
      // the first pixel would mix in chroma that is already blended.
      const uint8_t du = planes[1][static_cast<int64_t>(dcr) * strides[1] + dcc];
      const uint8_t dv = planes[2][static_cast<int64_t>(dcr) * strides[2] + dcc];
      // The limits cut the block to one column or row at the end of an odd-sized span.
      for (int32_t br = r; br < std::min(r + 2, s.rows); ++br) {
        for (int32_t bc = c; bc < std::min(c + 2, s.columns); ++bc) {
          const int32_t sx = s.skip_x + bc;
          const int32_t sy = s.skip_y + br;
          uint8_t* dy = planes[0] + static_cast<int64_t>(s.row + br) * strides[0] + s.column + bc;
          const int64_t sc = static_cast<int64_t>(sy / 2) * source.strides[1] + sx / 2;
          const PictureColor under = YUVToColor(*dy, du, dv);
          const PictureColor over =
              YUVToColor(source.planes[0][static_cast<int64_t>(sy) * source.strides[0] + sx], source.planes[1][sc],
                         source.planes[2][static_cast<int64_t>(sy / 2) * source.strides[2] + sx / 2]);
          PictureColor mixed;
          // Each weighted part is truncated on its own before the sum.
          mixed.red = static_cast<uint8_t>(under.red * keep / 256 + over.red * a / 256);
          mixed.green = static_cast<uint8_t>(under.green * keep / 256 + over.green * a / 256);
          mixed.blue = static_cast<uint8_t>(under.blue * keep / 256 + over.blue * a / 256);
          uint8_t yy, u, v;
          ColorToYUV(mixed, &yy, &u, &v);
          *dy = yy;
          // The block's chroma comes from its top-left pixel alone, not from an average of the
          // four. The span starts at even coordinates, so that pixel is also the even one of the
          // destination block.
          if (br == r && bc == c) {
            planes[1][static_cast<int64_t>(dcr) * strides[1] + dcc] = u;
            planes[2][static_cast<int64_t>(dcr) * strides[2] + dcc] = v;
          }
        }
      }
    }
  }
}

int32_t I420Picture::ScaleRegion(const uint8_t* const src_planes[3], const int32_t src_strides[3], int32_t sw,
                                 int32_t sh, int32_t w, int32_t h) {
  // The target must fit the visible image, as libyuv writes w x h samples from the plane starts
  // without knowing this picture's size. src_planes may point inside a larger image, which is how
  // the crop is passed.
  if (buffer == nullptr || sw <= 0 || sh <= 0 || w <= 0 || h <= 0 || w > width || h > height) return -1;
  return libyuv::I420Scale(src_planes[0], src_strides[0], src_planes[1], src_strides[1], src_planes[2],
                           src_strides[2], sw, sh, planes[0], strides[0], planes[1], strides[1], planes[2],
                           strides[2], w, h, libyuv::kFilterBilinear) == 0
             ? 0
             : -1;
}

int32_t I420Picture::ScaleFrom(const I420Picture& source, int32_t w, int32_t h) {
  if (source.buffer == nullptr) return -1;
  const uint8_t* const src_planes[3] = {source.planes[0], source.planes[1], source.planes[2]};
  return ScaleRegion(src_planes, source.strides, source.width, source.height, w, h);
}

int32_t I420Picture::ScaleInto(const I420Picture& source, int32_t w, int32_t h, int32_t mode) {
  // Checked before the aspect shortcut below, which would otherwise turn an unknown mode into a
  // stretch.
  if (mode != kScaleFit && mode != kScaleStretch && mode != kScaleCrop) return -1;
  if (source.buffer == nullptr || w <= 0 || h <= 0) return -1;
  const int64_t sw = source.width;
  const int64_t sh = source.height;
  // Cross-multiplying compares the ratios without division: 320 x 180 into 1280 x 720 gives 230400
  // on both sides. Nothing needs cropping or margins then.
  if (static_cast<int64_t>(h) * sw == static_cast<int64_t>(w) * sh) mode = kScaleStretch;
  if (mode == kScaleStretch) return ScaleFrom(source, w, h);
  if (mode == kScaleCrop) {
    // The largest source area with the target's shape. For 640 x 480 into 480 x 270, cw is
    // min(853, 640) = 640 and ch is min(360, 480) = 360.
    const int64_t cw = std::min<int64_t>(w * sh / h, sw);
    const int64_t ch = std::min<int64_t>(h * sw / w, sh);
    // Dividing by 4 and doubling halves the surplus and makes it even, so the chroma offset is a
    // whole sample. A surplus of 370 columns gives 184, not 185.
    const int64_t ox = (sw - cw) / 4 * 2;
    const int64_t oy = (sh - ch) / 4 * 2;
    const uint8_t* const crop[3] = {source.planes[0] + oy * source.strides[0] + ox,
                                    source.planes[1] + oy / 2 * source.strides[1] + ox / 2,
                                    source.planes[2] + oy / 2 * source.strides[2] + ox / 2};
    return ScaleRegion(crop, source.strides, static_cast<int32_t>(cw), static_cast<int32_t>(ch), w, h);
  }
  int32_t fw = 0, fh = 0;
  FitSize(source, w, h, &fw, &fh);
  if (fw <= 0 || fh <= 0 || buffer == nullptr) return -1;
  // Scaled into a picture of its own and then copied, so that placement gets CopyFrom's clipping
  // and even alignment. The centre is that of the visible picture, not of w x h: 960 columns in
  // 1280 start at 160.
  I420Picture fitted;
  if (fitted.Alloc(fw, fh) != 0 || fitted.ScaleFrom(source, fw, fh) != 0) return -1;
  CopyFrom(fitted, (width - fw) / 2, (height - fh) / 2);
  return 0;
}

int32_t I420Picture::CropScaleFrom(const I420Picture& source, int32_t w, int32_t h) {
  return ScaleInto(source, w, h, kScaleCrop);
}

void I420Picture::FitSize(const I420Picture& source, int32_t w, int32_t h, int32_t* fw, int32_t* fh) {
  int64_t width = source.width;
  int64_t height = source.height;
  if (width <= 0 || height <= 0 || w <= 0 || h <= 0) {
    width = height = 0;
  } else if (width < w && height < h) {
    // Growing: the side with the larger ratio reaches its limit first and the other is divided by
    // the same ratio. 640 x 480 into 1280 x 720 has ratios 0.5 and 0.667, so height becomes 720
    // and width 960. Results are truncated in single precision, so 100 x 100 becomes 719 x 720.
    const float rw = static_cast<float>(width) / static_cast<float>(w);
    const float rh = static_cast<float>(height) / static_cast<float>(h);
    if (rw > rh) {
      height = static_cast<int64_t>(static_cast<float>(height) / rw);
      width = w;
    } else {
      width = static_cast<int64_t>(static_cast<float>(width) / rh);
      height = h;
    }
  } else {
    // Each pass brings one side down to its limit and shrinks the other, so two passes are enough.
    // 2000 x 1500 into 640 x 360 goes to 640 x 480 and then 480 x 360. A very thin source can end
    // with a side of 0, which ScaleInto refuses.
    while (width > w || height > h) {
      if (width > w) {
        height = static_cast<int64_t>(static_cast<double>(height) * (static_cast<double>(w) / width));
        width = w;
      } else {
        width = static_cast<int64_t>(static_cast<double>(width) * (static_cast<double>(h) / height));
        height = h;
      }
    }
  }
  if (fw != nullptr) *fw = static_cast<int32_t>(width);
  if (fh != nullptr) *fh = static_cast<int32_t>(height);
}

void I420Picture::SetPixel(int32_t x, int32_t y, const PictureColor& color) {
  if (buffer == nullptr || x < 0 || y < 0 || x >= width || y >= height) return;
  uint8_t yy, u, v;
  ColorToYUV(color, &yy, &u, &v);
  planes[0][static_cast<int64_t>(y) * strides[0] + x] = yy;
  // Four pixels share a chroma sample, and only the block's top-left one may set it.
  if (x % 2 != 0 || y % 2 != 0) return;
  planes[1][static_cast<int64_t>(y / 2) * strides[1] + x / 2] = u;
  planes[2][static_cast<int64_t>(y / 2) * strides[2] + x / 2] = v;
}

void I420Picture::GetPixelYUV(int32_t x, int32_t y, uint8_t* y_out, uint8_t* u_out, uint8_t* v_out) const {
  if (buffer == nullptr || x < 0 || y < 0 || x >= width || y >= height) return;
  if (y_out != nullptr) *y_out = planes[0][static_cast<int64_t>(y) * strides[0] + x];
  if (u_out != nullptr) *u_out = planes[1][static_cast<int64_t>(y / 2) * strides[1] + x / 2];
  if (v_out != nullptr) *v_out = planes[2][static_cast<int64_t>(y / 2) * strides[2] + x / 2];
}

void I420Picture::GetPixelColor(int32_t x, int32_t y, PictureColor* color) const {
  // The bounds are tested here as well, since GetPixelYUV reports nothing and the zeros below
  // would be converted into a colour for a pixel outside.
  if (color == nullptr || buffer == nullptr || x < 0 || y < 0 || x >= width || y >= height) return;
  uint8_t yy = 0, u = 0, v = 0;
  GetPixelYUV(x, y, &yy, &u, &v);
  *color = YUVToColor(yy, u, v);
}

void I420Picture::ColorToYUV(const PictureColor& color, uint8_t* y, uint8_t* u, uint8_t* v) {
  const int32_t r = color.red, g = color.green, b = color.blue;
  // Adding 128 rounds before the shift, and negative sums shift towards minus infinity. Red (255,
  // 0, 0) gives (16830 + 128) >> 8 = 66, so Y is 82, and (-9690 + 128) >> 8 = -38, so U is 90. A
  // null output is skipped.
  if (y != nullptr) *y = static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
  if (u != nullptr) *u = static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
  if (v != nullptr) *v = static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
}

PictureColor I420Picture::YUVToColor(uint8_t y, uint8_t u, uint8_t v) {
  const int32_t yy = y, uu = u, vv = v;
  PictureColor color;
  // The subtracted constants are the coefficients times 128, which centres the chroma: 22457 x 128
  // = 2874496. For Y 82 and V 240 red is 82 + (2515184 >> 14) = 82 + 153 = 235. Clamping is needed
  // because strong chroma pushes a channel past 0 or 255.
  color.red = Clamp255(yy + ((22457 * vv - 2874496) >> 14));
  color.green = Clamp255(yy - ((715 * vv - 91520) >> 10) - ((5532 * uu - 708096) >> 14));
  color.blue = Clamp255(yy + ((28384 * uu - 3633152) >> 14));
  color.alpha = 255;
  return color;
}

void I420Picture::ParseColor(const char* text, PictureColor* color) {
  if (text == nullptr || color == nullptr || text[0] == '\0') return;
  if (std::strlen(text) == 7 && text[0] == '#') {
    auto hex = [](char c) -> int32_t {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    // A pair that is not hexadecimal reads as 0; a pair whose second digit
    // is not reads as its first.
    auto pair = [&](const char* p) -> uint8_t {
      const int32_t high = hex(p[0]);
      if (high < 0) return 0;
      const int32_t low = hex(p[1]);
      return static_cast<uint8_t>(low < 0 ? high : high * 16 + low);
    };
    color->red = pair(text + 1);
    color->green = pair(text + 3);
    color->blue = pair(text + 5);
  } else if (std::strcmp(text, "red") == 0) {
    color->red = 255, color->green = 0, color->blue = 0;
  } else if (std::strcmp(text, "green") == 0) {
    color->red = 0, color->green = 255, color->blue = 0;
  } else if (std::strcmp(text, "blue") == 0) {
    color->red = 0, color->green = 0, color->blue = 255;
  }
  // Reached for any non-empty text, including one that matched nothing above.
  color->alpha = 255;
}

void I420Picture::ParseColorYUV(const char* text, uint8_t* y, uint8_t* u, uint8_t* v) {
  PictureColor color;
  // Null, empty or unknown text leaves the zero colour, which converts to black: 16, 128, 128.
  ParseColor(text, &color);
  ColorToYUV(color, y, u, v);
}

void I420Picture::AlignOffset(int32_t position, int32_t outer_w, int32_t outer_h, int32_t inner_w, int32_t inner_h,
                              int32_t* x, int32_t* y) {
  if (position < 0 || position > 9 || x == nullptr || y == nullptr) return;
  if (position == 9) {
    *x = 0;
    *y = 0;
    return;
  }
  // Negative when the inner box is larger, which gives offsets left of or above the outer box.
  const int32_t dw = outer_w - inner_w;
  const int32_t dh = outer_h - inner_h;
  // Positions run down the columns: 5 is column 1, row 2, the bottom centre. For 40 x 20 in 100 x
  // 60 that is (30, 40).
  const int32_t column = position / 3;
  const int32_t row = position % 3;
  *x = column == 0 ? 0 : column == 1 ? dw / 2 : dw;
  *y = row == 0 ? 0 : row == 1 ? dh / 2 : dh;
}

}  // namespace brisko
