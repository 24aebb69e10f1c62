/*
 * Turns a PNG file into one heap-allocated frame whose data is a packed I420 picture. Control runs
 * straight down: libpng reads the header, the size is checked, the pixels are decoded to RGB in a
 * scratch buffer, libyuv converts them into the three planes, and the frame's fields are filled in
 * last. A failing step logs its own message and returns null, so the log tells which step refused
 * the file.
 */
#include "brisko/record/place_hold_png.h"

#include <png.h>

#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "brisko/brisko.h"
#include "brisko/record/i420_picture.h"
#include <libyuv/convert.h>

namespace brisko {

AVRecordOwnedFrame LoadPlaceHoldPng(const std::string& path) {
  png_image image;
  // The simplified API expects a null opaque pointer and a set version on entry; otherwise
  // begin_read reports an error instead of reading.
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
    Log(kAVLogError, "[avrecord] AVRecordImpl png_image_begin_read_from_file error\n");
    png_image_free(&image);
    return nullptr;
  }
  const int32_t width = static_cast<int32_t>(image.width);
  const int32_t height = static_cast<int32_t>(image.height);
  // Before the pixels: a header may claim any size the file cannot hold.
  if (image.width > kMaxPlaceHoldWidth || image.height > kMaxPlaceHoldHeight || width <= 0 || height <= 0) {
    Log(kAVLogError, "[avrecord] AVRecordImpl width:%u, height:%u error\n", image.width, image.height);
    png_image_free(&image);
    return nullptr;
  }
  Log(kAVLogInfo, "[avrecord] AVRecordImpl png width:%d, height:%d\n", width, height);

  // Must come before PNG_IMAGE_SIZE, which derives the byte count from the format: 64x48 in RGB
  // gives 64 * 3 * 48 = 9216. The size check above caps it at 7680 * 4320 * 3 = 99532800, well
  // within 32 bits.
  image.format = PNG_FORMAT_RGB;
  const size_t rgb_bytes = PNG_IMAGE_SIZE(image);
  std::unique_ptr<uint8_t[]> rgb(new (std::nothrow) uint8_t[rgb_bytes]);
  if (rgb == nullptr) {
    Log(kAVLogError, "[avrecord] AVRecordImpl malloc error, buffer == nullptr\n");
    png_image_free(&image);
    return nullptr;
  }
  // Row stride 0 means tightly packed rows of width * 3 bytes, the stride RAWToI420 is given
  // below.
  if (png_image_finish_read(&image, nullptr, rgb.get(), 0, nullptr) == 0) {
    Log(kAVLogError, "[avrecord] AVRecordImpl png_image_finish_read error\n");
    png_image_free(&image);
    return nullptr;
  }
  png_image_free(&image);

  // The frame is the packed I420 picture itself.
  const int64_t size = I420Picture::BufferSize(width, height);
  AVRecordOwnedFrame frame(new (std::nothrow) AVVideoFrameData());
  if (frame != nullptr) frame->data = new (std::nothrow) uint8_t[static_cast<size_t>(size)];
  if (frame == nullptr || frame->data == nullptr) {
    Log(kAVLogError, "[avrecord] AVRecordImpl png width:%d, height:%d, img->Alloc error\n", width, height);
    return nullptr;
  }
  // Chroma sides round up so that an odd last column or row is still covered. For 33x17, U starts
  // at 561 and V at 561 + 17 * 9 = 714, and V ends at 867; BufferSize has to round the same way.
  const int32_t half_width = (width + 1) / 2;
  uint8_t* y = frame->data;
  uint8_t* u = y + static_cast<int64_t>(width) * height;
  uint8_t* v = u + static_cast<int64_t>(half_width) * ((height + 1) / 2);
  // RAW is libyuv's name for red, green, blue in memory order.
  libyuv::RAWToI420(rgb.get(), width * 3, y, width, u, half_width, v, half_width, width, height);
  frame->size = static_cast<int32_t>(size);
  frame->width = width;
  frame->height = height;
  frame->type = kAVFrameI420;
  frame->fps = 30;
  return frame;
}

}  // namespace brisko
