/*
 * Feeds LoadPlaceHoldPng files written into a scratch directory: a known colour, odd sides, sizes
 * at and one past the limits, a header without usable pixels, and files that cannot be read.
 * Because the loader answers a failure with a plain null, the tests also count log lines to learn
 * which step refused the file.
 */
#include "brisko/record/place_hold_png.h"

#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "brisko/base/av_log_capture.h"
#include "brisko/record/av_record_test_support.h"
#include "brisko/record/i420_picture.h"
#include "brisko/record/record_test_support.h"

namespace brisko {
namespace place_hold_png_test {

namespace fs = std::filesystem;

class PlaceHoldPngTest : public recordtest::ScratchTest<> {
 protected:
  void SetUp() override { MakeScratch("brisko_place_hold"); }

  // An RGB file of one colour written by libpng's own writer.
  fs::path WriteRgb(const std::string& name, uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
    return recordtest::WriteRgbPng(dir_ / name, w, h, recordtest::Rgb(r, g, b));
  }

  // gtest builds a new fixture object for each test, so each test has its own capture.
  AVLogCapture log_;
};

TEST_F(PlaceHoldPngTest, ReadsAColourIntoPackedI420) {
  const fs::path path = WriteRgb("red.png", 64, 48, 200, 30, 40);
  const AVRecordOwnedFrame frame = LoadPlaceHoldPng(path);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->width, 64);
  EXPECT_EQ(frame->height, 48);
  // 3072 luma bytes plus two chroma planes of 32 * 24 = 768 each, 4608 in total.
  EXPECT_EQ(frame->size, 64 * 48 * 3 / 2);
  EXPECT_EQ(frame->type, kAVFrameI420);
  EXPECT_EQ(frame->fps, 30);
  PictureColor color;
  color.red = 200;
  color.green = 30;
  color.blue = 40;
  uint8_t y, u, v;
  // The expected values come from ColorToYUV while the loader converts through libyuv; the
  // tolerance of 2 below leaves room for the two rounding differently.
  I420Picture::ColorToYUV(color, &y, &u, &v);
  const uint8_t* planes = frame->data;
  EXPECT_NEAR(planes[0], y, 2);
  // Byte 3071 is the last of the luma plane, U starts at 3072 and V at 3072 + 768 = 3840, so these
  // offsets also pin down the plane order.
  EXPECT_NEAR(planes[64 * 48 - 1], y, 2);
  EXPECT_NEAR(planes[64 * 48], u, 2);
  EXPECT_NEAR(planes[64 * 48 + 32 * 24], v, 2);
  EXPECT_EQ(log_.Count(kLogInfo, "[avrecord] AVRecordImpl png width:64, height:48\n"), 1);
}

TEST_F(PlaceHoldPngTest, OddSizesGiveThePackedSizeCountedUp) {
  // Luma is 33 * 17 = 561 bytes and each chroma plane 17 * 9 = 153, so the loader lays out 867
  // bytes.
  const AVRecordOwnedFrame frame = LoadPlaceHoldPng(WriteRgb("odd.png", 33, 17, 0, 0, 255));
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->size, I420Picture::BufferSize(33, 17));
}

struct SizeRow {
  const char* name;
  uint32_t width, height;
  bool accepted;
};
// gtest finds this by argument-dependent lookup and prints the row's name in messages instead of
// its raw bytes.
void PrintTo(const SizeRow& row, std::ostream* os) { *os << row.name; }

class PlaceHoldPngSizeTest : public recordtest::ScratchTest<::testing::TestWithParam<SizeRow>> {
 protected:
  void SetUp() override { MakeScratch("brisko_place_hold_size"); }
  AVLogCapture log_;
};

TEST_P(PlaceHoldPngSizeTest, LargestIs7680By4320) {
  const SizeRow& row = GetParam();
  std::vector<uint8_t> pixels(static_cast<size_t>(row.width) * row.height * 3, 0x80);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = row.width;
  image.height = row.height;
  image.format = PNG_FORMAT_RGB;
  const fs::path path = dir_ / "size.png";
  ASSERT_NE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr), 0);
  EXPECT_EQ(LoadPlaceHoldPng(path) != nullptr, row.accepted);
  const std::string refused = "[avrecord] AVRecordImpl width:" + std::to_string(row.width) +
                              ", height:" + std::to_string(row.height) + " error\n";
  // An accepted size must not log the refusal, and a refused one logs it exactly once.
  EXPECT_EQ(log_.Count(kLogError, refused), row.accepted ? 0 : 1);
}

// Each row pairs a side at or just past its limit with a short other side, so the pixel buffer
// stays at 7681 * 10 * 3 = 230430 bytes or less.
INSTANTIATE_TEST_SUITE_P(Sizes, PlaceHoldPngSizeTest,
                         ::testing::Values(SizeRow{"widest", 7680, 2, true}, SizeRow{"tallest", 2, 4320, true},
                                           SizeRow{"one_too_wide", 7681, 10, false},
                                           SizeRow{"one_too_tall", 10, 4321, false}),
                         [](const ::testing::TestParamInfo<SizeRow>& info) { return std::string(info.param.name); });

// A header that claims a huge picture followed by pixel data that cannot be
// decoded: refused from the header alone, before any pixel is decoded or its
// buffer allocated.
TEST_F(PlaceHoldPngTest, SizeIsCheckedBeforeThePixelsAreRead) {
  const fs::path whole = WriteRgb("wide.png", 7681, 10, 1, 2, 3);
  std::string bytes = testsupport::readFileBytes(whole);
  // The chunk type follows the chunk's length field, so cutting just after these four letters
  // keeps the header and the claimed length but drops the real pixel data.
  const size_t idat = bytes.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  const fs::path header_only = dir_ / "header_only.png";
  // 0x55 cannot begin a zlib stream: the low four bits of the first byte must be 8, and here they
  // are 5.
  std::ofstream(header_only, std::ios::binary) << bytes.substr(0, idat + 4) << std::string(64, '\x55');
  EXPECT_EQ(LoadPlaceHoldPng(header_only), nullptr);
  EXPECT_EQ(log_.Count(kLogError, "[avrecord] AVRecordImpl width:7681, height:10 error\n"), 1);
  // Had the loader gone on to the pixels, the decode would have failed and logged this message.
  EXPECT_EQ(log_.Count(kLogError, "png_image_finish_read error"), 0);
}

TEST_F(PlaceHoldPngTest, UnreadableFilesAreLoggedAndGiveNothing) {
  EXPECT_EQ(LoadPlaceHoldPng((dir_ / "missing.png").string()), nullptr);
  // The temporary stream is destroyed at the end of the statement, so the text is flushed and the
  // file closed before the loader opens it.
  std::ofstream(dir_ / "text.png") << "not a picture";
  EXPECT_EQ(LoadPlaceHoldPng((dir_ / "text.png").string()), nullptr);
  // One for the missing file and one for the text file; both fail at the header.
  EXPECT_EQ(log_.Count(kLogError, "[avrecord] AVRecordImpl png_image_begin_read_from_file error\n"), 2);

  // The last 20 bytes hold the 12-byte IEND chunk and the tail of the pixel data. The header still
  // parses, so this failure comes from png_image_finish_read.
  const std::string bytes = testsupport::readFileBytes(WriteRgb("cut.png", 64, 64, 9, 9, 9));
  std::ofstream(dir_ / "cut_pixels.png", std::ios::binary) << bytes.substr(0, bytes.size() - 20);
  EXPECT_EQ(LoadPlaceHoldPng((dir_ / "cut_pixels.png").string()), nullptr);
  EXPECT_EQ(log_.Count(kLogError, "[avrecord] AVRecordImpl png_image_finish_read error\n"), 1);
}

}  // namespace place_hold_png_test
}  // namespace brisko
