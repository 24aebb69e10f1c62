/*
 * Exercises bitmap images, crops, drawing contexts and multi-size icons on pixel buffers small
 * enough to work out by hand. Images are built from raw bytes or by a fill, then read back with
 * CGImageGetPixel, which gives 0xAARRGGBB whatever the layout, or through the context's own memory
 * where byte order matters. Contexts draw into vectors the tests own, so a vector must outlive its
 * context and must not be resized while one uses it. numbered() supplies an image whose pixels
 * tell their position.
 */
#include "platform/screen/image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace platform::screen {
namespace {

TEST(ScreenImageTest, ReadsEveryThirtyTwoBitLayoutAsPremultipliedArgb) {
  struct Case {
    const char* name;
    CGBitmapInfo info;
    std::vector<uint8_t> bytes;
    uint32_t argb;
  };
  // The first three spell the same pixel, A 80, R 10, G 20, B 30, in different byte orders. The
  // straight-alpha case holds B FF, G 00, R FF, A 80, and FF x 80 / FF gives 80 for both colours.
  // The last one's fourth byte is 0, yet alpha must read FF.
  const Case cases[] = {
      {"BGRA premultiplied first little", kCGImageAlphaPremultipliedFirst | kCGBitmapByteOrder32Little,
       {0x30, 0x20, 0x10, 0x80}, 0x80102030},
      {"RGBA premultiplied last big", kCGImageAlphaPremultipliedLast | kCGBitmapByteOrder32Big,
       {0x10, 0x20, 0x30, 0x80}, 0x80102030},
      {"ARGB premultiplied first default", kCGImageAlphaPremultipliedFirst, {0x80, 0x10, 0x20, 0x30}, 0x80102030},
      {"straight alpha is premultiplied on reading", kCGImageAlphaFirst | kCGBitmapByteOrder32Little,
       {0xFF, 0x00, 0xFF, 0x80}, 0x80800080},
      {"skipped alpha reads opaque", kCGImageAlphaNoneSkipFirst | kCGBitmapByteOrder32Little,
       {0x01, 0x02, 0x03, 0x00}, 0xFF030201},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = CGImageCreate(1, 1, 4, c.info, c.bytes);
    ASSERT_TRUE(image);
    EXPECT_EQ(CGImageGetPixel(image, 0, 0), c.argb);
  }
}

TEST(ScreenImageTest, RefusesWhatItCannotHold) {
  EXPECT_FALSE(CGImageCreate(0, 1, 4, kScreenImageBitmapInfo, std::vector<uint8_t>(4)));
  // The buffer is large enough here, so it is the stride that is refused: two pixels need 8 bytes
  // a row and 4 are given.
  EXPECT_FALSE(CGImageCreate(2, 2, 4, kScreenImageBitmapInfo, std::vector<uint8_t>(16)));
  EXPECT_FALSE(CGImageCreate(2, 2, 8, kScreenImageBitmapInfo, std::vector<uint8_t>(15)));
  EXPECT_FALSE(CGImageCreate(1, 1, 4, kCGImageAlphaNone, std::vector<uint8_t>(4)));
  // Sizes whose byte counts overflow.
  const size_t huge = SIZE_MAX / 2;
  EXPECT_FALSE(CGImageCreate(huge, 1, 4, kScreenImageBitmapInfo, std::vector<uint8_t>(4)));
  // With a 64-bit size_t, huge x huge wraps round to 1, so an unchecked product would accept the
  // 4-byte buffer.
  EXPECT_FALSE(CGImageCreate(1, huge, huge, kScreenImageBitmapInfo, std::vector<uint8_t>(4)));
  EXPECT_FALSE(CGImageCreateFilled(huge, huge, 0));
  uint8_t bytes[16];
  EXPECT_FALSE(CGBitmapContextCreate(bytes, 2, 2, 8, 8, kCGImageAlphaFirst));
  EXPECT_FALSE(CGBitmapContextCreate(nullptr, 2, 2, 8, 8, kScreenImageBitmapInfo));
  EXPECT_FALSE(CGBitmapContextCreate(bytes, 2, 2, 16, 8, kScreenImageBitmapInfo));
  EXPECT_FALSE(CGBitmapContextCreate(bytes, huge, 2, 8, 8, kScreenImageBitmapInfo));
}

TEST(ScreenImageTest, WrappedStorageIsReadInPlaceAndFreedWithTheLastImage) {
  // BGRX with padding bytes that are not alpha.
  auto memory = std::make_shared<std::vector<uint8_t>>(std::vector<uint8_t>{
      0x01, 0x02, 0x03, 0x00, 0x11, 0x12, 0x13, 0x7F, 0x21, 0x22, 0x23, 0x00, 0x31, 0x32, 0x33, 0x00});
  bool freed = false;
  // The deleter captures `memory`, so the bytes live as long as any image holds the storage, and
  // the flag records the moment the last holder goes.
  std::shared_ptr<const void> storage(memory->data(), [memory, &freed](const void*) { freed = true; });
  auto image = CGImageCreateWithStorage(2, 2, 8, kScreenOpaqueImageBitmapInfo, memory->data(), storage);
  storage.reset();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->bytes(), memory->data());
  EXPECT_EQ(CGImageGetPixel(image, 1, 0), 0xFF131211u);
  auto crop = CGImageCreateWithImageInRect(image, CGRectMake(0, 1, 2, 1));
  image.reset();
  EXPECT_FALSE(freed) << "the crop still reads the memory";
  // Row 0 of the crop is row 1 of the image: 8 bytes for the row and 4 for the pixel lead to 31 32
  // 33.
  EXPECT_EQ(CGImageGetPixel(crop, 1, 0), 0xFF333231u);
  crop.reset();
  EXPECT_TRUE(freed);

  uint8_t bytes[16] = {};
  auto keep = std::make_shared<int>(0);
  EXPECT_FALSE(CGImageCreateWithStorage(2, 2, 4, kScreenImageBitmapInfo, bytes, keep)) << "rows overlap";
  EXPECT_FALSE(CGImageCreateWithStorage(1, 1, 4, kCGImageAlphaNone, bytes, keep)) << "not a 32-bit layout";
  EXPECT_FALSE(CGImageCreateWithStorage(1, 1, 4, kScreenImageBitmapInfo, nullptr, keep));
  EXPECT_FALSE(CGImageCreateWithStorage(1, 1, 4, kScreenImageBitmapInfo, bytes, nullptr));
}

// A 4 x 2 image whose pixel (x, y) is 0xFF0000xy.
CGImageRef numbered() {
  std::vector<uint8_t> bytes;
  // The position goes into the blue byte, first in memory: pixel (3, 1) holds 0x31.
  for (uint8_t y = 0; y < 2; ++y)
    for (uint8_t x = 0; x < 4; ++x) bytes.insert(bytes.end(), {uint8_t(x * 16 + y), 0, 0, 0xFF});
  return CGImageCreate(4, 2, 16, kScreenImageBitmapInfo, bytes);
}

TEST(ScreenImageTest, CropSharesTheBytesAndClipsToTheImage) {
  auto image = numbered();
  auto crop = CGImageCreateWithImageInRect(image, CGRectMake(1, 1, 10, 10));
  ASSERT_TRUE(crop);
  EXPECT_EQ(crop->width(), 3u);
  EXPECT_EQ(crop->height(), 1u);
  EXPECT_EQ(crop->bytes(), image->bytes() + 16 + 4);
  EXPECT_EQ(CGImageGetPixel(crop, 0, 0), 0xFF000011u);
  // The copy holds whole strides, the tail past the crop zeroed.
  auto data = CGImageCopyData(crop);
  // The crop keeps the 16-byte stride but starts at byte 20 of 32, so only 12 bytes are left to
  // copy; bytes 12 to 15 are filled, not read.
  ASSERT_EQ(data.size(), 16u);
  EXPECT_EQ(data[0], 0x11);
  EXPECT_EQ(data[12], 0);
  EXPECT_FALSE(CGImageCreateWithImageInRect(image, CGRectMake(4, 0, 2, 2)));
}

TEST(ScreenImageTest, DrawingPlacesTheImageFromTheBottomLeftAndScales) {
  std::vector<uint8_t> pixels(8 * 4 * 4, 0);
  auto context = CGBitmapContextCreate(pixels.data(), 8, 4, 8, 32, kScreenImageBitmapInfo);
  ASSERT_TRUE(context);
  // Twice as wide, over the lower half of the bitmap: rows 2 and 3 from
  // the top, the image's first row uppermost.
  CGContextDrawImage(context, CGRectMake(0, 0, 8, 2), numbered());
  auto out = CGBitmapContextCreateImage(context);
  EXPECT_EQ(CGImageGetPixel(out, 0, 0), 0u);
  EXPECT_EQ(CGImageGetPixel(out, 1, 1), 0u);
  // Each source column covers two: x 2 / 2 is column 1, and bitmap row 2 is the image's row 0.
  EXPECT_EQ(CGImageGetPixel(out, 2, 2), 0xFF000010u);
  EXPECT_EQ(CGImageGetPixel(out, 7, 3), 0xFF000031u);

  std::fill(pixels.begin(), pixels.end(), 0);
  // y 2 to 4 upwards is rows 1 and 0 from the top; x 6 to 10 leaves columns 6 and 7 of an 8-wide
  // bitmap.
  CGContextDrawImage(context, CGRectMake(6, 2, 4, 2), numbered());
  out = CGBitmapContextCreateImage(context);
  // Clipped: only its two left columns land, in the top rows.
  EXPECT_EQ(CGImageGetPixel(out, 6, 0), 0xFF000000u);
  EXPECT_EQ(CGImageGetPixel(out, 7, 1), 0xFF000011u);
  EXPECT_EQ(CGImageGetPixel(out, 6, 2), 0u);
}

TEST(ScreenImageTest, DrawingBlendsSourceOverInTheContextLayout) {
  // RGBA context (premultiplied last, big endian) holding opaque blue.
  std::vector<uint8_t> pixels = {0, 0, 0xFF, 0xFF};
  auto context = CGBitmapContextCreate(pixels.data(), 1, 1, 8, 4,
                                       kCGImageAlphaPremultipliedLast | kCGBitmapByteOrder32Big);
  ASSERT_TRUE(context);
  // Half-transparent red, premultiplied.
  CGContextDrawImage(context, CGRectMake(0, 0, 1, 1), CGImageCreateFilled(1, 1, 0x80800000));
  // The blue below keeps (FF - 80) / FF of its value, 7F, and the red is added as it stands since
  // it is premultiplied; alpha is 80 + 7F = FF.
  EXPECT_EQ(pixels, (std::vector<uint8_t>{0x80, 0x00, 0x7F, 0xFF}));
  // A fully transparent image changes nothing.
  CGContextDrawImage(context, CGRectMake(0, 0, 1, 1), CGImageCreateFilled(1, 1, 0));
  EXPECT_EQ(pixels, (std::vector<uint8_t>{0x80, 0x00, 0x7F, 0xFF}));
}

TEST(ScreenImageTest, UnscaledRowsKeepPerPixelAlphaInsideOpaqueRuns) {
  // 40 pixels: opaque grey ramps, one transparent pixel inside the second
  // run of sixteen and a half-transparent one in the tail.
  std::vector<uint8_t> bytes;
  for (int x = 0; x < 40; ++x) {
    uint8_t v = uint8_t(x * 5);
    if (x == 20) {
      bytes.insert(bytes.end(), {0, 0, 0, 0});
    } else if (x == 37) {
      // Red sits in byte 2 here and must land in byte 0 of the RGBA context; the greys, equal in
      // all colour channels, cannot show a missed swap.
      bytes.insert(bytes.end(), {0, 0, 0x80, 0x80});
    } else {
      bytes.insert(bytes.end(), {v, v, v, 0xFF});
    }
  }
  auto image = CGImageCreate(40, 1, 160, kScreenImageBitmapInfo, bytes);
  // Drawn into an RGBA context holding opaque blue.
  std::vector<uint8_t> pixels;
  for (int x = 0; x < 40; ++x) pixels.insert(pixels.end(), {0, 0, 0xFF, 0xFF});
  auto context = CGBitmapContextCreate(pixels.data(), 40, 1, 8, 160,
                                       kCGImageAlphaPremultipliedLast | kCGBitmapByteOrder32Big);
  CGContextDrawImage(context, CGRectMake(0, 0, 40, 1), image);
  for (int x = 0; x < 40; ++x) {
    SCOPED_TRACE(x);
    const uint8_t* p = &pixels[size_t(x) * 4];
    std::vector<uint8_t> got(p, p + 4);
    uint8_t v = uint8_t(x * 5);
    if (x == 20) {
      EXPECT_EQ(got, (std::vector<uint8_t>{0, 0, 0xFF, 0xFF}));
    } else if (x == 37) {
      EXPECT_EQ(got, (std::vector<uint8_t>{0x80, 0, 0x7F, 0xFF}));
    } else {
      EXPECT_EQ(got, (std::vector<uint8_t>{v, v, v, 0xFF}));
    }
  }
}

TEST(ScreenImageTest, ProposedRectPicksTheSmallestRepresentationThatFills) {
  auto small = CGImageCreateFilled(16, 16, 0xFF000000);
  auto medium = CGImageCreateFilled(48, 48, 0xFF000000);
  auto large = CGImageCreateFilled(128, 128, 0xFF000000);
  // Passed out of order, so that the choice must rest on size and not on position.
  auto icon = NSImage::imageWithRepresentations(CGSizeMake(32, 32), {large, small, medium});
  struct Case {
    const char* name;
    CGSize proposed;
    CGImageRef chosen;
  };
  const Case cases[] = {
      {"exact fit", CGSizeMake(16, 16), small},
      {"next larger", CGSizeMake(17, 17), medium},
      {"twice the point size", CGSizeMake(64, 64), large},
      {"larger than all: the largest", CGSizeMake(512, 512), large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CGRect rect{CGPointMake(0, 0), c.proposed};
    // Compares pointers: the representation itself comes back, not an equal copy.
    EXPECT_EQ(icon->CGImageForProposedRect(&rect), c.chosen);
    EXPECT_EQ(rect.size, CGSizeMake(double(c.chosen->width()), double(c.chosen->height())));
  }
  // Null proposes the icon's own 32 x 32: 16 is too small, and 48 is the smallest that fills it.
  EXPECT_EQ(icon->CGImageForProposedRect(nullptr), medium);
  EXPECT_FALSE(NSImage::imageWithRepresentations(CGSizeMake(1, 1), {})->CGImageForProposedRect(nullptr));
}

}  // namespace
}  // namespace platform::screen
