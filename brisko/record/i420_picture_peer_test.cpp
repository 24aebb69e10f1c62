// The picture's scaling modes beside the ffmpeg tool's crop, scale and pad of
// the same test picture: each mode must land the same image in the same
// place.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "brisko/record/i420_picture.h"
#include "brisko/record/record_test_support.h"
#include "tests/support/ffmpeg_reference.h"
#include "tests/support/program.h"

namespace brisko {
namespace {

namespace fs = std::filesystem;

constexpr int kSourceWidth = 640;
constexpr int kSourceHeight = 480;

// One scaling mode with the filter chain that should give the same image. min_psnr is a floor in
// decibels rather than equality, because the two scalers need not round alike.
struct ModeRow {
  const char* name;
  int32_t target_w, target_h, mode;
  const char* filter;  // ffmpeg's way to the same picture
  double min_psnr;
};
void PrintTo(const ModeRow& row, std::ostream* os) { *os << row.name; }

class I420PictureFfmpegPeerTest : public recordtest::ScratchTest<::testing::TestWithParam<ModeRow>> {
 protected:
  void SetUp() override { MakeScratch("brisko_picture_peer", {"ffmpeg"}); }

  // One yuv420p picture of ffmpeg's testsrc2 at 640x480, through `filter`.
  std::string Ffmpeg(const std::string& filter) {
    const fs::path out = dir_ / "out.yuv";
    const fs::path log = dir_ / "ffmpeg.log";
    std::string chain = "testsrc2=size=640x480:rate=1,format=yuv420p";
    // An empty filter yields the unscaled picture, which serves as the source; other filters
    // continue the same chain, so both sides start from identical pixels.
    if (!filter.empty()) chain += "," + filter;
    const std::vector<std::string> arguments = {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y",
                                                "-f", "lavfi", "-i", chain, "-frames:v", "1", "-f", "rawvideo",
                                                "-pix_fmt", "yuv420p", out.string()};
    if (testsupport::runProgram(arguments, log) != 0) {
      // The tool's log becomes the failure text, and the empty result then fails the size check in
      // the test.
      ADD_FAILURE() << testsupport::readFileBytes(log);
      return {};
    }
    return testsupport::readFileBytes(out);
  }

};

TEST_P(I420PictureFfmpegPeerTest, ModeMatchesFfmpegsCropScaleAndPad) {
  const ModeRow& row = GetParam();
  const std::string input = Ffmpeg("");
  ASSERT_EQ(input.size(), static_cast<size_t>(I420Picture::BufferSize(kSourceWidth, kSourceHeight)));
  // Allocated with new[] because Wrap adopts the block and the picture frees it with delete[].
  auto* bytes = new uint8_t[input.size()];
  std::memcpy(bytes, input.data(), input.size());
  I420Picture source;
  ASSERT_EQ(source.Wrap(kSourceWidth, kSourceHeight, bytes), 0);

  I420Picture ours;
  ASSERT_EQ(ours.Alloc(row.target_w, row.target_h), 0);
  PictureColor black;
  black.alpha = 255;
  // The fitted mode leaves its margins as they were, so they need the black that ffmpeg's pad
  // filter paints.
  ours.FillRect(0, 0, row.target_w, row.target_h, black);  // as the composer fills a cell first
  ASSERT_EQ(ours.ScaleInto(source, row.target_w, row.target_h, row.mode), 0);

  const std::string theirs = Ffmpeg(row.filter);
  const size_t size = static_cast<size_t>(I420Picture::BufferSize(row.target_w, row.target_h));
  ASSERT_EQ(theirs.size(), size);
  // The whole buffer can be compared at once: after Alloc the planes lie back to back without row
  // padding, as in raw yuv420p output.
  const double db = testsupport::psnr(ours.buffer, reinterpret_cast<const uint8_t*>(theirs.data()), size);
  std::printf("%s: PSNR %.2f dB against ffmpeg\n", row.name, db);
  EXPECT_GE(db, row.min_psnr);
  // A picture one row off is clearly worse: the figure measures placement.
  const std::string shifted = Ffmpeg(std::string(row.filter) + ",crop=iw:ih-2:0:2,pad=iw:ih+2:0:0:black");
  ASSERT_EQ(shifted.size(), size);
  // The crop removes the top two rows and the pad adds two black ones below, moving the image up
  // by two luma rows and one chroma row. A drop of more than 3 dB shows that the score reacts to
  // placement.
  EXPECT_LT(testsupport::psnr(ours.buffer, reinterpret_cast<const uint8_t*>(shifted.data()), size), db - 3);
}

// The offsets in the filters follow from ScaleInto. The fit is 960 x 720 with a margin of (1280 -
// 960) / 2 = 160. The wide crop keeps 360 rows from (480 - 360) / 4 * 2 = 60, and the tall one 270
// columns from (640 - 270) / 4 * 2 = 184.
INSTANTIATE_TEST_SUITE_P(
    Modes, I420PictureFfmpegPeerTest,
    ::testing::Values(ModeRow{"fit_into_720p_pillarboxed", 1280, 720, I420Picture::kScaleFit,
                              "scale=960:720:flags=bilinear,pad=1280:720:160:0:black", 35.0},
                      ModeRow{"stretch_to_a_wide_cell", 480, 270, I420Picture::kScaleStretch,
                              "scale=480:270:flags=bilinear", 35.0},
                      ModeRow{"crop_into_a_wide_cell", 480, 270, I420Picture::kScaleCrop,
                              "crop=640:360:0:60,scale=480:270:flags=bilinear", 35.0},
                      ModeRow{"crop_into_a_tall_cell", 180, 320, I420Picture::kScaleCrop,
                              "crop=270:480:184:0,scale=180:320:flags=bilinear", 35.0}),
    [](const ::testing::TestParamInfo<ModeRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brisko
