/*
 * Makes I420 pictures with position-dependent samples and computes the expected crop, rotation or
 * mirror image one sample at a time, for comparison with the result of the code under test.
 * RecordingTyper takes the place of the drawing typer at the end of the path: its displayI420()
 * stores each picture under a mutex, and a test fetches copies with pictures(). Frames made by
 * I420Image::frame() borrow the image's bytes, so the image must outlive them and keep its buffer.
 */
#pragma once

// Test support of the render sink tests: I420 test pictures, a host that
// keeps the pictures handed to it, and plain per-pixel references of
// rotation and mirroring.

#include "mervo/modules/media_source/media_frame.h"
#include "mervo/modules/sink/mac/nq_mac_render_typer.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace mervo::testing {

// One picture in the standard I420 layout: chroma (W+1)/2 x (H+1)/2.
struct I420Image {
  int32_t width = 0;
  int32_t height = 0;
  // Y, U and V planes back to back without row padding, so a row's stride is its plane's width. A
  // 5x3 picture has 15 luma bytes and two 3x2 chroma planes: U starts at 15, V at 21, and the
  // total is 27.
  std::vector<uint8_t> bytes;

  int32_t chromaWidth() const { return (width + 1) / 2; }
  int32_t chromaHeight() const { return (height + 1) / 2; }
  uint8_t* y() { return bytes.data(); }
  uint8_t* u() { return bytes.data() + static_cast<size_t>(width) * height; }
  uint8_t* v() { return u() + static_cast<size_t>(chromaWidth()) * chromaHeight(); }
  const uint8_t* y() const { return bytes.data(); }
  const uint8_t* u() const { return bytes.data() + static_cast<size_t>(width) * height; }
  const uint8_t* v() const { return u() + static_cast<size_t>(chromaWidth()) * chromaHeight(); }
  uint8_t yAt(int32_t x, int32_t row) const { return y()[static_cast<size_t>(row) * width + x]; }
  uint8_t uAt(int32_t x, int32_t row) const { return u()[static_cast<size_t>(row) * chromaWidth() + x]; }
  uint8_t vAt(int32_t x, int32_t row) const { return v()[static_cast<size_t>(row) * chromaWidth() + x]; }

  static I420Image blank(int32_t width, int32_t height) {
    I420Image image;
    image.width = width;
    image.height = height;
    // The casts make the products size_t, so a large picture does not overflow 32-bit arithmetic.
    image.bytes.assign(static_cast<size_t>(width) * height +
                           2 * static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2),
                       0);
    return image;
  }

  // Every sample depends on its position, so a moved or flipped sample shows.
  static I420Image pattern(int32_t width, int32_t height) {
    I420Image image = blank(width, height);
    for (int32_t r = 0; r < height; ++r) {
      // Neighbours differ by 7 across and 13 down, modulo 256: x 2 in row 1 gives 27, and x 40 in
      // row 0 gives 280 & 0xff = 24.
      for (int32_t x = 0; x < width; ++x) image.y()[static_cast<size_t>(r) * width + x] = (x * 7 + r * 13) & 0xff;
    }
    for (int32_t r = 0; r < image.chromaHeight(); ++r) {
      for (int32_t x = 0; x < image.chromaWidth(); ++x) {
        const size_t at = static_cast<size_t>(r) * image.chromaWidth() + x;
        // U and V use different steps and offsets, 50 against 100 at the origin, so swapped planes
        // show as well.
        image.u()[at] = (x * 3 + r * 5 + 50) & 0xff;
        image.v()[at] = (x * 11 + r * 2 + 100) & 0xff;
      }
    }
    return image;
  }

  // The format argument changes just the label on the frame; the bytes stay I420 whatever is
  // passed.
  VideoFrame frame(int32_t format = kVideoFormatI420) {
    VideoFrame f;
    f.format_ = format;
    f.buffer_type_ = kBufferTypeBytes;
    f.data_ = bytes.data();
    f.length_ = static_cast<int32_t>(bytes.size());
    f.width_ = width;
    f.height_ = height;
    return f;
  }
};

// The top-left even part of a picture.
inline I420Image cropToEven(const I420Image& in) {
  // Clearing the lowest bit rounds down: 5x3 becomes 4x2, whose 2x1 chroma comes from the top left
  // of the source's 3x2.
  I420Image out = I420Image::blank(in.width & ~1, in.height & ~1);
  for (int32_t r = 0; r < out.height; ++r) {
    for (int32_t x = 0; x < out.width; ++x) out.y()[static_cast<size_t>(r) * out.width + x] = in.yAt(x, r);
  }
  for (int32_t r = 0; r < out.chromaHeight(); ++r) {
    for (int32_t x = 0; x < out.chromaWidth(); ++x) {
      out.u()[static_cast<size_t>(r) * out.chromaWidth() + x] = in.uAt(x, r);
      out.v()[static_cast<size_t>(r) * out.chromaWidth() + x] = in.vAt(x, r);
    }
  }
  return out;
}

// Clockwise quarter turns, sample by sample (even sizes).
inline I420Image rotateReference(const I420Image& in, int32_t quarterTurns) {
  const bool swap = quarterTurns % 2 == 1;
  I420Image out = I420Image::blank(swap ? in.height : in.width, swap ? in.width : in.height);
  // w and h are the source plane's size, while dstW is the output's stride, which differs from w
  // when the turn swaps the sides.
  auto plane = [&](int32_t w, int32_t h, auto get, uint8_t* dst, int32_t dstW) {
    for (int32_t r = 0; r < h; ++r) {
      for (int32_t x = 0; x < w; ++x) {
        int32_t dx = x, dr = r;
        switch (quarterTurns) {
          // In a 4x2 picture the top-left sample (0, 0) goes to column 1, row 0 of the 2x4 result,
          // its top right; (3, 1) goes to column 0, row 3.
          case 1: dx = h - 1 - r; dr = x; break;
          case 2: dx = w - 1 - x; dr = h - 1 - r; break;
          case 3: dx = r; dr = w - 1 - x; break;
          default: break;
        }
        dst[static_cast<size_t>(dr) * dstW + dx] = get(x, r);
      }
    }
  };
  plane(in.width, in.height, [&](int32_t x, int32_t r) { return in.yAt(x, r); }, out.y(), out.width);
  plane(in.chromaWidth(), in.chromaHeight(), [&](int32_t x, int32_t r) { return in.uAt(x, r); }, out.u(),
        out.chromaWidth());
  plane(in.chromaWidth(), in.chromaHeight(), [&](int32_t x, int32_t r) { return in.vAt(x, r); }, out.v(),
        out.chromaWidth());
  return out;
}

// Flips left to right, each plane within its own width: in a 4-wide picture luma column 0 comes
// from column 3 and chroma column 0 from column 1.
inline I420Image mirrorReference(const I420Image& in) {
  I420Image out = I420Image::blank(in.width, in.height);
  for (int32_t r = 0; r < in.height; ++r) {
    for (int32_t x = 0; x < in.width; ++x) out.y()[static_cast<size_t>(r) * in.width + x] = in.yAt(in.width - 1 - x, r);
  }
  for (int32_t r = 0; r < in.chromaHeight(); ++r) {
    for (int32_t x = 0; x < in.chromaWidth(); ++x) {
      const size_t at = static_cast<size_t>(r) * in.chromaWidth() + x;
      out.u()[at] = in.uAt(in.chromaWidth() - 1 - x, r);
      out.v()[at] = in.vAt(in.chromaWidth() - 1 - x, r);
    }
  }
  return out;
}

// A host that keeps every picture handed to it instead of drawing it.
class RecordingTyper : public NqMacRenderTyper {
 public:
  struct Picture {
    // The pointer as handed in, useful for telling which buffer arrived. It is not owned and may
    // dangle later, so contents are read from bytes.
    const uint8_t* data = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t length = 0;
    std::vector<uint8_t> bytes;
  };

  // Does not call the base class, so nothing is drawn. The mutex lets pictures arrive on one
  // thread while a test reads them on another.
  void displayI420(const uint8_t* data, int32_t frameWidth, int32_t frameHeight, int32_t length) override {
    std::lock_guard<std::mutex> guard(mutex_);
    Picture picture{data, frameWidth, frameHeight, length, {}};
    // Copied during the call, while the caller's buffer is valid; with keepBytes_ off, bytes stays
    // empty and the other fields are still recorded.
    if (keepBytes_) picture.bytes.assign(data, data + length);
    pictures_.push_back(std::move(picture));
  }

  void setKeepBytes(bool keep) { keepBytes_ = keep; }
  // Returns a copy made under the lock, so the caller can walk it while more pictures arrive.
  std::vector<Picture> pictures() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return pictures_;
  }
  void clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    pictures_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Picture> pictures_;
  bool keepBytes_ = true;
};

}  // namespace mervo::testing
