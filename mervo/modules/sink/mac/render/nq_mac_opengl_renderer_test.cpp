/*
 * Checks the renderer's own state and the letterbox arithmetic, with no view or window involved. A
 * picture enters through presentYUVData, which refuses a length too short for its planes and
 * otherwise copies into a staging buffer that can grow; the accessors then show what was kept.
 * Where log lines are checked, the capture is created before the renderer, so that lines written
 * during construction count too. Table tests build a new renderer per row, so no row inherits
 * state from the one before.
 */
#include "mervo/modules/sink/mac/nq_mac_opengl_renderer.h"

#include "mervo/modules/media_source/media_log_capture.h"
#include "mervo/modules/sink/mac/nq_mac_yuv_raster.h"

#include <gtest/gtest.h>

#include <vector>

namespace mervo {
namespace {

using testing::MediaLogCapture;

TEST(NqMacOpenGLRendererTest, StartsWithTheDefaultCapacitySizeAndColourSpace) {
  MediaLogCapture capture;
  NqMacOpenGLRenderer renderer;
  EXPECT_EQ(renderer.length(), 7372800);
  EXPECT_EQ(renderer.viewWidth(), 640);
  EXPECT_EQ(renderer.viewHeight(), 360);
  EXPECT_EQ(renderer.colorSpace(), 3);
  EXPECT_TRUE(renderer.refreshShader());
  EXPECT_EQ(renderer.reshapeCount(), 0);
  EXPECT_EQ(MediaLogCapture::matching("[Mac] -[NqMacOpenGLRenderer init]").size(), 1u);
}

// The inner braces end the renderer's life before the checks, while the capture is still there to
// hold both lines.
TEST(NqMacOpenGLRendererTest, DeallocLogsInAndOut) {
  MediaLogCapture capture;
  { NqMacOpenGLRenderer renderer; }
  EXPECT_EQ(MediaLogCapture::matching("[Mac] -[NqMacOpenGLRenderer dealloc] in 1 isMainThread").size(), 1u);
  EXPECT_EQ(MediaLogCapture::matching("[Mac] -[NqMacOpenGLRenderer dealloc] out 1 isMainThread").size(), 1u);
}

TEST(NqMacOpenGLRendererTest, ResetSizeKeepsTheOldValueForAZero) {
  struct Row {
    const char* name;
    int32_t width;
    int32_t height;
    int32_t expectWidth;
    int32_t expectHeight;
  };
  const Row rows[] = {
      {"both new", 1000, 800, 1000, 800},
      {"zero height keeps the height", 1200, 0, 1200, 360},
      {"zero width keeps the width", 0, 500, 640, 500},
      {"both zero keep both", 0, 0, 640, 360},
  };
  for (const Row& row : rows) {
    // A fresh renderer starts at 640 x 360, which is why those numbers appear as the kept values:
    // 1200 x 0 gives 1200 x 360.
    NqMacOpenGLRenderer renderer;
    renderer.resetSize(row.width, row.height);
    EXPECT_EQ(renderer.viewWidth(), row.expectWidth) << row.name;
    EXPECT_EQ(renderer.viewHeight(), row.expectHeight) << row.name;
  }
}

TEST(NqMacOpenGLRendererTest, ResetSizeLogsOnlyWhileTheReshapeCountIsZero) {
  MediaLogCapture capture;
  NqMacOpenGLRenderer renderer;
  renderer.resetSize(800, 600);
  // The count alone silences the second call: 900 x 700 is a real change of size, yet only the 800
  // x 600 line is found.
  renderer.setReshapeCount(1);
  renderer.resetSize(900, 700);
  const auto lines = MediaLogCapture::matching("[Mac] -[NqMacOpenGLRenderer resetSize:]");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "[Mac] -[NqMacOpenGLRenderer resetSize:] 800 600");
}

TEST(NqMacOpenGLRendererTest, StagingGrowsToALargerPictureAndNeverShrinks) {
  NqMacOpenGLRenderer renderer;
  const int w = 3840;
  const int h = 2160;
  // I420 has a full-size luma plane and two chroma planes of a quarter each, so 3840 * 2160 * 3 /
  // 2 = 12441600 bytes, more than the starting 7372800. The cast comes first so that the product
  // is computed in size_t.
  std::vector<uint8_t> big(static_cast<size_t>(w) * h * 3 / 2, 77);
  ASSERT_TRUE(renderer.presentYUVData(big.data(), w, h, static_cast<int32_t>(big.size())));
  EXPECT_EQ(renderer.length(), 12441600);
  EXPECT_EQ(renderer.stagingBuffer()[big.size() - 1], 77);

  std::vector<uint8_t> small(320 * 180 * 3 / 2, 5);
  ASSERT_TRUE(renderer.presentYUVData(small.data(), 320, 180, static_cast<int32_t>(small.size())));
  EXPECT_EQ(renderer.length(), 12441600);
  EXPECT_EQ(renderer.videoWidth(), 320);
  // What the larger picture left past the new one reads as zero.
  EXPECT_EQ(renderer.stagingBuffer()[small.size()], 0);
  // This index is valid only because the capacity stayed at 12441600 after the small picture of
  // 86400 bytes.
  EXPECT_EQ(renderer.stagingBuffer()[big.size() - 1], 0);
}

TEST(NqMacOpenGLRendererTest, APictureShorterThanItsPlanesIsNotStaged) {
  struct Row {
    const char* name;
    int w;
    int h;
    int32_t length;
  };
  // Each would make a draw read past what was copied, and the 4K one past
  // the buffer itself.
  const Row rows[] = {
      {"4K picture with a short length", 3840, 2160, 100},
      {"one byte short", 640, 360, 640 * 360 * 3 / 2 - 1},
      {"negative length", 64, 64, -1},
  };
  for (const Row& row : rows) {
    NqMacOpenGLRenderer renderer;
    // The vector really is as short as the length claims, and the extra byte keeps data() usable
    // for the -1 row. The refusal must therefore come before any copy sized from width and height.
    std::vector<uint8_t> bytes(static_cast<size_t>(std::max(row.length, 0)) + 1, 9);
    EXPECT_FALSE(renderer.presentYUVData(bytes.data(), row.w, row.h, row.length)) << row.name;
    EXPECT_EQ(renderer.videoWidth(), 0) << row.name;
    EXPECT_EQ(renderer.stagedGeneration(), 0u) << row.name;
    EXPECT_EQ(renderer.length(), 7372800) << row.name;
    // Drawing must still give an image when nothing has been staged.
    EXPECT_FALSE(renderer.renderRaster().isNull()) << row.name;
  }
}

TEST(NqMacOpenGLRendererTest, SetColorSpaceAsksForAShaderRefreshAndLogs) {
  MediaLogCapture capture;
  NqMacOpenGLRenderer renderer;
  renderer.setColorSpace(0);
  EXPECT_EQ(renderer.colorSpace(), 0);
  EXPECT_TRUE(renderer.refreshShader());
  EXPECT_EQ(MediaLogCapture::matching("load rendeYUVData  ---01 colorSpace: 0").size(), 1u);
}

TEST(NqMacYuvRasterTest, LetterboxKeepsTheAspectRatio) {
  struct Row {
    const char* name;
    int vw, vh, w, h;
    float sx, sy;
  };
  // The scales are the shares of the view that the picture covers. 1280 x 720 fitted to a width of
  // 1000 is 562.5 high, hence 0.5625; 720 x 1280 fitted to a height of 720 is 405 wide, and 405 /
  // 1280 = 0.31640625.
  const Row rows[] = {
      {"wide picture in a square: bars above and below", 1000, 1000, 1280, 720, 1.0f, 0.5625f},
      {"tall picture in a wide view: bars left and right", 1280, 720, 720, 1280, 0.31640625f, 1.0f},
      {"same aspect: no bars", 640, 360, 1280, 720, 1.0f, 1.0f},
  };
  for (const Row& row : rows) {
    const NqMacLetterbox box = nqMacLetterbox(row.vw, row.vh, row.w, row.h);
    EXPECT_FLOAT_EQ(box.sx, row.sx) << row.name;
    EXPECT_FLOAT_EQ(box.sy, row.sy) << row.name;
  }
}

}  // namespace
}  // namespace mervo
