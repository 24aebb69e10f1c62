/*
 * Holds 32-bit images and bitmap contexts, and draws the former into the latter with source-over
 * blending and nearest-pixel scaling. Each bitmap info is first turned into a Layout, which says
 * where the components lie and how alpha is to be read; formats that layoutOf refuses yield no
 * image or context. Images share ownership of their pixels, so a crop is only a new view, while a
 * context writes into memory that its caller owns. Drawing picks a row routine for the pair of
 * component orders once, then runs it for each destination row. NSImage groups several bitmaps of
 * one picture and chooses among them by size.
 */
#include "platform/screen/image.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform::screen {

namespace {

// Where the four components of a 32-bit pixel sit in memory.
struct Layout {
  int a = 0, r = 1, g = 2, b = 3;
  bool premultiplied = true;
  bool opaque = false;  // alpha skipped
  // 0 A R G B, 1 B G R A, 2 R G B A, 3 A B G R in memory.
  int order = 1;
};

// Writes *layout only on success. Flags outside the alpha and byte order masks are refused,
// because the rest of the code assumes four components of one byte each.
bool layoutOf(CGBitmapInfo info, Layout* layout) {
  CGBitmapInfo alpha = info & kCGBitmapAlphaInfoMask;
  CGBitmapInfo order = info & kCGBitmapByteOrderMask;
  if ((info & ~(kCGBitmapAlphaInfoMask | kCGBitmapByteOrderMask)) != 0) return false;
  if (order != kCGBitmapByteOrderDefault && order != kCGBitmapByteOrder32Little && order != kCGBitmapByteOrder32Big)
    return false;
  bool first;
  switch (alpha) {
    case kCGImageAlphaPremultipliedFirst:
    case kCGImageAlphaFirst:
    case kCGImageAlphaNoneSkipFirst: first = true; break;
    case kCGImageAlphaPremultipliedLast:
    case kCGImageAlphaLast:
    case kCGImageAlphaNoneSkipLast: first = false; break;
    default: return false;
  }
  Layout l;
  // Big-endian (and default) order: the components as named, in memory.
  if (first) {
    l.a = 0, l.r = 1, l.g = 2, l.b = 3;
  } else {
    l.r = 0, l.g = 1, l.b = 2, l.a = 3;
  }
  if (order == kCGBitmapByteOrder32Little) {
    // Little-endian storage reverses the four bytes of the pixel word, so position p becomes 3 -
    // p: alpha first, A R G B, turns into B G R A.
    l.a = 3 - l.a, l.r = 3 - l.r, l.g = 3 - l.g, l.b = 3 - l.b;
  }
  l.order = first ? (order == kCGBitmapByteOrder32Little ? 1 : 0) : (order == kCGBitmapByteOrder32Little ? 3 : 2);
  l.premultiplied = alpha == kCGImageAlphaPremultipliedFirst || alpha == kCGImageAlphaPremultipliedLast;
  l.opaque = alpha == kCGImageAlphaNoneSkipFirst || alpha == kCGImageAlphaNoneSkipLast;
  *layout = l;
  return true;
}

// Adding 127 before the division rounds to nearest: 200 at alpha 128 gives 25727 / 255 = 100. The
// result never exceeds a, which over() depends on.
inline uint8_t premultiply(uint8_t c, uint8_t a) { return uint8_t((unsigned(c) * a + 127) / 255); }

// Premultiplied components of one pixel.
struct Pixel {
  uint8_t a, r, g, b;
};

inline Pixel readPixel(const uint8_t* p, const Layout& l) {
  // The fourth byte of a skipped-alpha format is ignored, whatever it contains, and the pixel
  // counts as fully opaque.
  Pixel px{l.opaque ? uint8_t(255) : p[l.a], p[l.r], p[l.g], p[l.b]};
  if (!l.premultiplied && !l.opaque && px.a != 255) {
    px.r = premultiply(px.r, px.a);
    px.g = premultiply(px.g, px.a);
    px.b = premultiply(px.b, px.a);
  }
  return px;
}

// Source-over for one premultiplied component: 100 at alpha 128 over 200 gives 100 + 100 = 200.
// The source must not exceed its alpha; then the sum stays within 255 and the cast loses nothing.
inline uint8_t over(uint8_t src, uint8_t dst, uint8_t srcAlpha) {
  return uint8_t(src + (unsigned(dst) * (255 - srcAlpha) + 127) / 255);
}

// Component positions of each order, as template arguments, so that the
// per-pixel work of a row compiles to fixed byte moves.
template <int Order>
struct Positions;
// These positions must agree with those layoutOf computes for the same order number, since
// readPixel goes by the layout and drawRow by these constants.
template <>
struct Positions<0> {
  static constexpr int a = 0, r = 1, g = 2, b = 3;
};
template <>
struct Positions<1> {
  static constexpr int a = 3, r = 2, g = 1, b = 0;
};
template <>
struct Positions<2> {
  static constexpr int a = 3, r = 0, g = 1, b = 2;
};
template <>
struct Positions<3> {
  static constexpr int a = 0, r = 3, g = 2, b = 1;
};

// One destination row: `count` pixels, source pixel i at s + columns[i] * 4
// (or s + i * 4 without columns).
template <int SrcOrder, int DstOrder>
void drawRow(const uint8_t* s, const size_t* columns, uint8_t* d, size_t count, const Layout& src,
             const Layout& dst) {
  using S = Positions<SrcOrder>;
  using D = Positions<DstOrder>;
  const bool straight = !src.premultiplied && !src.opaque;
  auto one = [&](size_t i) {
    const uint8_t* p = s + (columns ? columns[i] : i) * 4;
    uint8_t* q = d + i * 4;
    uint8_t a = src.opaque ? uint8_t(255) : p[S::a];
    // An opaque source pixel replaces the destination, and straight colours need no multiplication
    // at alpha 255, so blending is skipped.
    if (a == 255) {
      q[D::a] = 255;
      q[D::r] = p[S::r];
      q[D::g] = p[S::g];
      q[D::b] = p[S::b];
      return;
    }
    uint8_t r = p[S::r], g = p[S::g], b = p[S::b];
    if (straight) {
      r = premultiply(r, a);
      g = premultiply(g, a);
      b = premultiply(b, a);
    }
    // Only a pixel with all four components zero leaves the destination unchanged. A premultiplied
    // pixel with zero alpha but some colour still adds that colour below.
    if ((a | r | g | b) == 0) return;
    // A destination without alpha counts as opaque, and its unused byte is written as 255.
    uint8_t ua = dst.opaque ? uint8_t(255) : q[D::a];
    q[D::a] = dst.opaque ? uint8_t(255) : over(a, ua, a);
    q[D::r] = over(r, q[D::r], a);
    q[D::g] = over(g, q[D::g], a);
    q[D::b] = over(b, q[D::b], a);
  };
  size_t i = 0;
  if (!columns) {
    // Runs of opaque pixels move as whole words; a run is checked first so
    // that the move itself has no branch.
    constexpr size_t kRun = 16;
    // Takes whole runs only: of 40 pixels, two runs go through here and the last eight through the
    // loop at the end.
    for (; i + kRun <= count; i += kRun) {
      uint32_t words[kRun];
      std::memcpy(words, s + i * 4, sizeof words);
      uint32_t alphas = 0xFF;
      if (!src.opaque) {
        // The low byte stays 0xFF only if every alpha in the run is 255; a single translucent
        // pixel clears a bit and sends the run to the per-pixel path.
        for (size_t k = 0; k < kRun; ++k) alphas &= words[k] >> (8 * S::a);
      }
      if ((alphas & 0xFF) != 0xFF) {
        for (size_t k = 0; k < kRun; ++k) one(i + k);
        continue;
      }
      for (size_t k = 0; k < kRun; ++k) {
        const uint32_t w = words[k];
        // The shifts treat memory byte n as bits 8n and up of the word, as on a little-endian
        // host. From order 1 to order 2, red moves from bits 16-23 down to bits 0-7.
        words[k] = (0xFFu << (8 * D::a)) | (((w >> (8 * S::r)) & 0xFF) << (8 * D::r)) |
                   (((w >> (8 * S::g)) & 0xFF) << (8 * D::g)) | (((w >> (8 * S::b)) & 0xFF) << (8 * D::b));
      }
      std::memcpy(d + i * 4, words, sizeof words);
    }
  }
  // Finishes the pixels short of a full run, or does the whole row when a column table is given.
  for (; i < count; ++i) one(i);
}

using RowFunction = void (*)(const uint8_t*, const size_t*, uint8_t*, size_t, const Layout&, const Layout&);

template <int SrcOrder>
RowFunction rowFunctionFor(int dstOrder) {
  switch (dstOrder) {
    case 0: return &drawRow<SrcOrder, 0>;
    case 1: return &drawRow<SrcOrder, 1>;
    case 2: return &drawRow<SrcOrder, 2>;
    default: return &drawRow<SrcOrder, 3>;
  }
}

// Turns the two run-time order numbers into one of the sixteen drawRow instantiations, so the
// choice is made once per draw and not per pixel. The default branches stand for order 3, the
// highest that layoutOf gives.
RowFunction rowFunction(int srcOrder, int dstOrder) {
  switch (srcOrder) {
    case 0: return rowFunctionFor<0>(dstOrder);
    case 1: return rowFunctionFor<1>(dstOrder);
    case 2: return rowFunctionFor<2>(dstOrder);
    default: return rowFunctionFor<3>(dstOrder);
  }
}

}  // namespace

namespace {

bool validImageLayout(size_t width, size_t height, size_t bytesPerRow, CGBitmapInfo bitmapInfo, size_t size) {
  Layout layout;
  if (width == 0 || height == 0 || !layoutOf(bitmapInfo, &layout)) return false;
  size_t rowBytes = 0, needed = 0;
  // Sizes may come from other programs' data: refuse what overflows.
  if (__builtin_mul_overflow(width, size_t(4), &rowBytes) || bytesPerRow < rowBytes) return false;
  // The last row needs only its pixels, not its full stride: 10 x 3 pixels with a stride of 64
  // need 2 * 64 + 40 = 168 bytes. The subtraction cannot wrap, as a zero height was refused above.
  if (__builtin_mul_overflow(bytesPerRow, height - 1, &needed) || __builtin_add_overflow(needed, rowBytes, &needed))
    return false;
  return size >= needed;
}

}  // namespace

CGImageRef CGImageCreate(size_t width, size_t height, size_t bytesPerRow, CGBitmapInfo bitmapInfo,
                         std::vector<uint8_t> bytes) {
  if (!validImageLayout(width, height, bytesPerRow, bitmapInfo, bytes.size())) return nullptr;
  auto image = std::shared_ptr<CGImage>(new CGImage());
  image->width_ = width;
  image->height_ = height;
  image->bytesPerRow_ = bytesPerRow;
  image->bitmapInfo_ = bitmapInfo;
  auto storage = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  // The pointer is taken from the vector in its final, shared place and before storage is moved
  // from. The vector is const from here on, so its buffer does not move while the image holds it.
  image->bytes_ = storage->data();
  image->storage_ = std::move(storage);
  return image;
}

CGImageRef CGImageCreateWithStorage(size_t width, size_t height, size_t bytesPerRow, CGBitmapInfo bitmapInfo,
                                    const uint8_t* bytes, std::shared_ptr<const void> storage) {
  // Both are required: bytes says where the pixels start, storage keeps that memory alive for this
  // image and for crops made from it.
  if (!bytes || !storage) return nullptr;
  // The caller vouches for the size of the wrapped memory.
  if (!validImageLayout(width, height, bytesPerRow, bitmapInfo, SIZE_MAX)) return nullptr;
  auto image = std::shared_ptr<CGImage>(new CGImage());
  image->width_ = width;
  image->height_ = height;
  image->bytesPerRow_ = bytesPerRow;
  image->bitmapInfo_ = bitmapInfo;
  image->bytes_ = bytes;
  image->storage_ = std::move(storage);
  return image;
}

CGImageRef CGImageCreateFilled(size_t width, size_t height, uint32_t premultipliedArgb) {
  size_t pixels = 0, size = 0;
  if (width == 0 || height == 0 || __builtin_mul_overflow(width, height, &pixels) ||
      __builtin_mul_overflow(pixels, size_t(4), &size))
    return nullptr;
  std::vector<uint8_t> bytes(size);
  // Lowest byte first gives B, G, R, A in memory: 0x80402010 becomes 10 20 40 80. The colour is
  // expected to be premultiplied already and is stored as given.
  const uint8_t bgra[4] = {uint8_t(premultipliedArgb), uint8_t(premultipliedArgb >> 8),
                           uint8_t(premultipliedArgb >> 16), uint8_t(premultipliedArgb >> 24)};
  for (size_t i = 0; i < width * height; ++i) std::memcpy(&bytes[i * 4], bgra, 4);
  return CGImageCreate(width, height, width * 4, kScreenImageBitmapInfo, std::move(bytes));
}

// Crops without copying: the result has its own size but shares the storage and stride of the
// source. The rectangle is in pixels from the top left; it is widened to whole pixels and then cut
// to the image, so one that lies entirely outside gives nullptr.
CGImageRef CGImageCreateWithImageInRect(const CGImageRef& image, const CGRect& rect) {
  if (!image || CGRectIsNull(rect)) return nullptr;
  CGRect bounds = CGRectMake(0, 0, double(image->width()), double(image->height()));
  CGRect clipped = CGRectIntersection(CGRectIntegral(rect), bounds);
  if (CGRectIsEmpty(clipped)) return nullptr;
  auto crop = std::shared_ptr<CGImage>(new CGImage());
  size_t x = size_t(clipped.origin.x);
  size_t y = size_t(clipped.origin.y);
  crop->width_ = size_t(clipped.size.width);
  crop->height_ = size_t(clipped.size.height);
  crop->bytesPerRow_ = image->bytesPerRow_;
  crop->bitmapInfo_ = image->bitmapInfo_;
  crop->storage_ = image->storage_;
  // Start of the first visible pixel: with a stride of 40, x 3 and y 2 give 80 + 12 = 92 bytes.
  // Since the stride is kept, stepping by it still lands on the same column in each row.
  crop->bytes_ = image->bytes_ + y * image->bytesPerRow_ + x * 4;
  return crop;
}

size_t CGImageGetWidth(const CGImageRef& image) { return image ? image->width() : 0; }
size_t CGImageGetHeight(const CGImageRef& image) { return image ? image->height() : 0; }
size_t CGImageGetBytesPerRow(const CGImageRef& image) { return image ? image->bytesPerRow() : 0; }
// Constants, because layoutOf admits only four 8-bit components per pixel.
size_t CGImageGetBitsPerComponent(const CGImageRef& image) { return image ? 8 : 0; }
size_t CGImageGetBitsPerPixel(const CGImageRef& image) { return image ? 32 : 0; }
CGBitmapInfo CGImageGetBitmapInfo(const CGImageRef& image) { return image ? image->bitmapInfo() : 0; }

std::vector<uint8_t> CGImageCopyData(const CGImageRef& image) {
  if (!image) return {};
  // The copy keeps the image's stride, and the bytes after each row's pixels stay zero, so a crop
  // does not carry along its neighbours' pixels.
  std::vector<uint8_t> out(image->bytesPerRow() * image->height(), 0);
  // Row by row: the last row of a cropped image may end before its stride.
  for (size_t y = 0; y < image->height(); ++y)
    std::memcpy(&out[y * image->bytesPerRow()], image->bytes() + y * image->bytesPerRow(), image->width() * 4);
  return out;
}

// Returns premultiplied 0xAARRGGBB whatever the stored format. Outside the image, or without one,
// the result is 0, the same as for a fully transparent pixel.
uint32_t CGImageGetPixel(const CGImageRef& image, size_t x, size_t y) {
  Layout layout;
  if (!image || x >= image->width() || y >= image->height() || !layoutOf(image->bitmapInfo(), &layout)) return 0;
  Pixel p = readPixel(image->bytes() + y * image->bytesPerRow() + x * 4, layout);
  return (uint32_t(p.a) << 24) | (uint32_t(p.r) << 16) | (uint32_t(p.g) << 8) | p.b;
}

// The context borrows data and does not free it, so the caller must keep the memory alive as long
// as the context is used. Unlike an image, it needs the full stride for the last row too, because
// CGBitmapContextCreateImage copies bytesPerRow * height bytes.
CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height, size_t bitsPerComponent,
                                   size_t bytesPerRow, CGBitmapInfo bitmapInfo) {
  Layout layout;
  size_t rowBytes = 0, total = 0;
  if (!data || width == 0 || height == 0 || bitsPerComponent != 8) return nullptr;
  if (__builtin_mul_overflow(width, size_t(4), &rowBytes) || bytesPerRow < rowBytes ||
      __builtin_mul_overflow(bytesPerRow, height, &total))
    return nullptr;
  // A context keeps premultiplied (or no) alpha.
  if (!layoutOf(bitmapInfo, &layout) || (!layout.premultiplied && !layout.opaque)) return nullptr;
  auto context = std::shared_ptr<CGContext>(new CGContext());
  context->data_ = static_cast<uint8_t*>(data);
  context->width_ = width;
  context->height_ = height;
  context->bytesPerRow_ = bytesPerRow;
  context->bitmapInfo_ = bitmapInfo;
  return context;
}

// Scales the image to fill rect and blends it over the bitmap. The rectangle has y upwards from
// the bottom edge, while rows in memory run from the top, so the vertical steps below convert
// between the two.
void CGContextDrawImage(const CGContextRef& context, const CGRect& rect, const CGImageRef& image) {
  if (!context || !image || CGRectIsEmpty(rect)) return;
  Layout src, dst;
  if (!layoutOf(image->bitmapInfo(), &src) || !layoutOf(context->bitmapInfo(), &dst)) return;
  const CGRect r = CGRectStandardize(rect);
  const double W = double(context->width());
  const double H = double(context->height());
  // Destination pixels whose centres lie in the rectangle; rows counted
  // from the top of the bitmap, whose bottom is y = 0.
  const double left = std::max(0.0, r.origin.x), right = std::min(W, r.origin.x + r.size.width);
  const double topY = std::min(H, r.origin.y + r.size.height), bottomY = std::max(0.0, r.origin.y);
  if (right <= left || topY <= bottomY) return;
  // Pixel i is covered when left <= i + 0.5 < right: from 1.5 to 3.5 that is pixels 1 and 2. The
  // half-open range keeps adjacent rectangles from drawing a shared pixel twice.
  const long x0 = long(std::ceil(left - 0.5)), x1 = long(std::ceil(right - 0.5));
  // The same rule measured from the top: in a bitmap 100 high, y 40 to 90 covers rows 10 up to but
  // not including 60.
  const long row0 = long(std::ceil((H - topY) - 0.5)), row1 = long(std::ceil((H - bottomY) - 0.5));
  // A sliver between two pixel centres, such as 0.6 to 0.9, covers nothing.
  if (x1 <= x0 || row1 <= row0) return;

  const size_t iw = image->width(), ih = image->height();
  // Source pixels per unit of the whole rectangle, not of its clipped part, so that clipping cuts
  // the picture without shifting or stretching it.
  const double sx = double(iw) / r.size.width, sy = double(ih) / r.size.height;
  std::vector<size_t> columns(size_t(x1 - x0));
  for (long x = x0; x < x1; ++x) {
    // Maps the pixel's centre back into the source: an image 4 wide drawn 8 wide from x 0 has
    // factor 0.5, so pixel 5 reads 5.5 * 0.5 = 2.75, column 2. The clamps on the next line keep
    // rounding at the edges inside the image.
    double u = (double(x) + 0.5 - r.origin.x) * sx;
    columns[size_t(x - x0)] = std::min(iw - 1, size_t(std::max(0.0, std::floor(u))));
  }
  // An unscaled draw on whole pixels reads the source rows straight.
  bool identity = true;
  // Only the columns have to be consecutive, and they may start anywhere, as when the left part is
  // clipped. Rows are mapped one by one below, so a purely vertical scaling still takes the quick
  // path.
  for (size_t i = 0; i < columns.size() && identity; ++i) identity = columns[i] == columns[0] + i;
  const RowFunction drawRowFn = rowFunction(src.order, dst.order);
  const double imageTop = r.origin.y + r.size.height;
  for (long row = row0; row < row1; ++row) {
    double cy = H - (double(row) + 0.5);
    // Distance down from the image's top edge: with a bitmap 100 high and a rectangle from y 40 to
    // 90, row 10 has its centre at 89.5, which is 0.5 below the top and so source row 0.
    double v = (imageTop - cy) * sy;
    size_t srcRow = std::min(ih - 1, size_t(std::max(0.0, std::floor(v))));
    const uint8_t* s = image->bytes() + srcRow * image->bytesPerRow();
    uint8_t* d = context->data() + size_t(row) * context->bytesPerRow() + size_t(x0) * 4;
    if (identity) {
      drawRowFn(s + columns[0] * 4, nullptr, d, columns.size(), src, dst);
    } else {
      drawRowFn(s, columns.data(), d, columns.size(), src, dst);
    }
  }
}

// Copies the pixels as they are now, so later drawing into the context does not change the
// returned image.
CGImageRef CGBitmapContextCreateImage(const CGContextRef& context) {
  if (!context) return nullptr;
  std::vector<uint8_t> bytes(context->data(), context->data() + context->bytesPerRow() * context->height());
  return CGImageCreate(context->width(), context->height(), context->bytesPerRow(), context->bitmapInfo(),
                       std::move(bytes));
}

NSImageRef NSImage::imageWithRepresentations(CGSize size, std::vector<CGImageRef> representations) {
  auto image = std::shared_ptr<NSImage>(new NSImage());
  image->size_ = size;
  // Null entries are dropped here, which lets CGImageForProposedRect dereference each one
  // unchecked. The image itself is created even if none remain.
  for (auto& rep : representations)
    if (rep) image->representations_.push_back(std::move(rep));
  return image;
}

NSImageRef NSImage::imageWithCGImage(CGImageRef image) {
  if (!image) return nullptr;
  // Read before the image is moved into the list; one pixel counts as one point.
  CGSize size{double(image->width()), double(image->height())};
  return imageWithRepresentations(size, {std::move(image)});
}

// Chooses the smallest bitmap that covers the wanted size in both directions, or else the one with
// the largest area: from 16, 48 and 128 square, a wish for 32 gives 48 and one for 256 gives 128.
// Without a rectangle the image's own size is the wish. On equal areas the earlier one stays.
CGImageRef NSImage::CGImageForProposedRect(CGRect* proposedDestRect) const {
  if (representations_.empty()) return nullptr;
  CGSize want = proposedDestRect ? CGRectStandardize(*proposedDestRect).size : size_;
  CGImageRef fits, largest;
  for (const auto& rep : representations_) {
    double w = double(rep->width()), h = double(rep->height());
    if (!largest || w * h > double(largest->width()) * double(largest->height())) largest = rep;
    if (w >= want.width && h >= want.height &&
        (!fits || w * h < double(fits->width()) * double(fits->height())))
      fits = rep;
  }
  CGImageRef chosen = fits ? fits : largest;
  if (proposedDestRect) {
    // The caller's rectangle keeps its origin but takes the chosen pixel size, so reusing it for
    // another call asks for that size instead of the first one.
    proposedDestRect->size = CGSize{double(chosen->width()), double(chosen->height())};
  }
  return chosen;
}

}  // namespace platform::screen
