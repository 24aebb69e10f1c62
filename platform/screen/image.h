#pragma once

// Bitmap images and bitmap contexts of the window server, 8 bits per
// component, 32 bits per pixel, device RGB. An image is immutable and
// shared (CGImageRef; the last reference frees it). Images that the layer
// makes (window, display, icon and cursor images) are premultiplied BGRA:
// kCGImageAlphaPremultipliedFirst | kCGBitmapByteOrder32Little, bytes B, G,
// R, A in memory, rows top to bottom; a display grabbed in place from a
// screen without alpha is BGRX instead (kCGImageAlphaNoneSkipFirst: the
// fourth byte is padding, every pixel opaque).

#include "platform/screen/geometry.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform::screen {

using CGBitmapInfo = uint32_t;

// Alpha information (the low bits of CGBitmapInfo).
inline constexpr CGBitmapInfo kCGImageAlphaNone = 0;
inline constexpr CGBitmapInfo kCGImageAlphaPremultipliedLast = 1;
inline constexpr CGBitmapInfo kCGImageAlphaPremultipliedFirst = 2;
inline constexpr CGBitmapInfo kCGImageAlphaLast = 3;
inline constexpr CGBitmapInfo kCGImageAlphaFirst = 4;
inline constexpr CGBitmapInfo kCGImageAlphaNoneSkipLast = 5;
inline constexpr CGBitmapInfo kCGImageAlphaNoneSkipFirst = 6;
inline constexpr CGBitmapInfo kCGBitmapAlphaInfoMask = 0x1F;

// Byte order of a 32-bit pixel. Default and 32Big keep the component order
// of the alpha information in memory (premultiplied last: R, G, B, A;
// first: A, R, G, B); 32Little reverses it (first: B, G, R, A).
inline constexpr CGBitmapInfo kCGBitmapByteOrderDefault = 0;
inline constexpr CGBitmapInfo kCGBitmapByteOrder32Little = 2u << 12;
inline constexpr CGBitmapInfo kCGBitmapByteOrder32Big = 4u << 12;
inline constexpr CGBitmapInfo kCGBitmapByteOrderMask = 0x7000;

// The layout of every image the layer makes.
inline constexpr CGBitmapInfo kScreenImageBitmapInfo = kCGImageAlphaPremultipliedFirst | kCGBitmapByteOrder32Little;
// Opaque BGRX, the fourth byte skipped.
inline constexpr CGBitmapInfo kScreenOpaqueImageBitmapInfo = kCGImageAlphaNoneSkipFirst | kCGBitmapByteOrder32Little;

class CGImage;
using CGImageRef = std::shared_ptr<const CGImage>;

class CGImage {
 public:
  CGImage(const CGImage&) = delete;
  CGImage& operator=(const CGImage&) = delete;

  size_t width() const { return width_; }
  size_t height() const { return height_; }
  size_t bytesPerRow() const { return bytesPerRow_; }
  CGBitmapInfo bitmapInfo() const { return bitmapInfo_; }
  // The first byte of the first row; rows are bytesPerRow() apart.
  const uint8_t* bytes() const { return bytes_; }

 private:
  friend CGImageRef CGImageCreate(size_t, size_t, size_t, CGBitmapInfo, std::vector<uint8_t>);
  friend CGImageRef CGImageCreateWithStorage(size_t, size_t, size_t, CGBitmapInfo, const uint8_t*,
                                             std::shared_ptr<const void>);
  friend CGImageRef CGImageCreateWithImageInRect(const CGImageRef&, const CGRect&);
  CGImage() = default;

  size_t width_ = 0;
  size_t height_ = 0;
  size_t bytesPerRow_ = 0;
  CGBitmapInfo bitmapInfo_ = kScreenImageBitmapInfo;
  // Whatever keeps bytes_ alive (a vector, a recycled capture segment).
  std::shared_ptr<const void> storage_;
  const uint8_t* bytes_ = nullptr;
};

// An image over `bytes` (at least bytesPerRow x height, bytesPerRow at
// least width x 4). None for a zero size, a short buffer or a layout other
// than the 32-bit ones above.
CGImageRef CGImageCreate(size_t width, size_t height, size_t bytesPerRow, CGBitmapInfo bitmapInfo,
                         std::vector<uint8_t> bytes);
// An image over `bytes` that `storage` keeps alive and unchanged until its
// last reference goes (memory the producer recycles afterwards: a grab
// segment), without a copy; `bytes` holds at least bytesPerRow x height. None for a
// layout CGImageCreate refuses.
CGImageRef CGImageCreateWithStorage(size_t width, size_t height, size_t bytesPerRow, CGBitmapInfo bitmapInfo,
                                    const uint8_t* bytes, std::shared_ptr<const void> storage);
// A packed premultiplied BGRA image of one colour (0xAARRGGBB, already
// premultiplied), for tests and stand-in contents.
CGImageRef CGImageCreateFilled(size_t width, size_t height, uint32_t premultipliedArgb);
// The part of the image inside `rect` (pixels, origin top left), sharing its
// bytes; the rectangle is made integral and clipped to the image. None when
// nothing remains.
CGImageRef CGImageCreateWithImageInRect(const CGImageRef& image, const CGRect& rect);

size_t CGImageGetWidth(const CGImageRef& image);
size_t CGImageGetHeight(const CGImageRef& image);
size_t CGImageGetBytesPerRow(const CGImageRef& image);
size_t CGImageGetBitsPerComponent(const CGImageRef& image);
size_t CGImageGetBitsPerPixel(const CGImageRef& image);
CGBitmapInfo CGImageGetBitmapInfo(const CGImageRef& image);
// A copy of the image's bytes (bytesPerRow x height), as from its data
// provider; empty for none.
std::vector<uint8_t> CGImageCopyData(const CGImageRef& image);

// One pixel as premultiplied 0xAARRGGBB whatever the image's layout;
// 0 outside the image.
uint32_t CGImageGetPixel(const CGImageRef& image, size_t x, size_t y);

// A bitmap context drawing into memory the caller owns and keeps alive for
// the context's life.
class CGContext;
using CGContextRef = std::shared_ptr<CGContext>;

class CGContext {
 public:
  CGContext(const CGContext&) = delete;
  CGContext& operator=(const CGContext&) = delete;

  size_t width() const { return width_; }
  size_t height() const { return height_; }
  size_t bytesPerRow() const { return bytesPerRow_; }
  CGBitmapInfo bitmapInfo() const { return bitmapInfo_; }
  uint8_t* data() const { return data_; }

 private:
  friend CGContextRef CGBitmapContextCreate(void*, size_t, size_t, size_t, size_t, CGBitmapInfo);
  CGContext() = default;

  uint8_t* data_ = nullptr;
  size_t width_ = 0;
  size_t height_ = 0;
  size_t bytesPerRow_ = 0;
  CGBitmapInfo bitmapInfo_ = kScreenImageBitmapInfo;
};

// A context over `data` (bytesPerRow x height bytes) in device RGB. Only 8
// bits per component with a premultiplied or skipped alpha in a 32-bit pixel
// is supported; none otherwise, for a null `data` or a row shorter than
// width x 4.
CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height, size_t bitsPerComponent,
                                   size_t bytesPerRow, CGBitmapInfo bitmapInfo);
// Draws the image scaled into `rect`, in the context's own coordinates:
// origin at the bottom left of the bitmap, y upwards, one unit a pixel.
// Source-over on premultiplied values; scaling takes the nearest source
// pixel; parts outside the bitmap are clipped. A null image draws nothing.
void CGContextDrawImage(const CGContextRef& context, const CGRect& rect, const CGImageRef& image);
// A copy of what the context holds now.
CGImageRef CGBitmapContextCreateImage(const CGContextRef& context);

// An image with a size in points and one or more bitmap representations
// (application icons, the cursor).
class NSImage;
using NSImageRef = std::shared_ptr<const NSImage>;

class NSImage {
 public:
  // `size` in points; representations in any order, none null.
  static NSImageRef imageWithRepresentations(CGSize size, std::vector<CGImageRef> representations);
  // One representation; the size in points is its size in pixels.
  static NSImageRef imageWithCGImage(CGImageRef image);

  CGSize size() const { return size_; }
  const std::vector<CGImageRef>& representations() const { return representations_; }

  // The representation that best fills the proposed rectangle (pixels): the
  // smallest one at least as wide and as high, else the largest. The
  // rectangle becomes that representation's size (its origin kept); a null
  // pointer proposes the image's own size. None without representations.
  CGImageRef CGImageForProposedRect(CGRect* proposedDestRect) const;

 private:
  NSImage() = default;
  CGSize size_;
  std::vector<CGImageRef> representations_;
};

}  // namespace platform::screen
