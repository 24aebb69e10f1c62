// The recorder's text graph beside the ffmpeg tool drawing the same text on
// the same picture.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "brisko/base/av_log_capture.h"
#include "brisko/record/record_test_support.h"
#include "brisko/record/video_av_filter.h"
#include "tests/support/ffmpeg_reference.h"
#include "tests/support/program.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

namespace brisko {
namespace video_av_filter_peer_test {

namespace fs = std::filesystem;

// The reference and the graph under test both draw with this font file, so a difference between
// their pictures does not come from the font.
constexpr char kNoto[] = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
constexpr int kWidth = 320;
constexpr int kHeight = 240;
// Bytes of one tightly packed 4:2:0 picture: 76800 of luma and twice 19200 of chroma make 115200.
constexpr size_t kPictureBytes = static_cast<size_t>(kWidth) * kHeight * 3 / 2;
// At 50 dB or more two pictures count as the same, below 40 dB as different. The gap keeps a
// half-right picture from passing as either.
constexpr double kSameDb = 50.0;
constexpr double kOtherTextDb = 40.0;

struct FrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;

// The reference and our graph take their description from here, so they can differ just in who
// runs it. The text goes in unescaped: a colon, comma or quote in it would be read as filter
// syntax.
std::string Drawtext(const std::string& text) {
  return std::string("drawtext=fontfile=") + kNoto + ":text=" + text + ":x=24:y=40:fontsize=72:fontcolor=white";
}

class VideoAVFilterFfmpegPeerTest : public recordtest::ScratchTest<> {
 protected:
  void SetUp() override {
    MakeScratch("brisko_record_filter_peer", {"ffmpeg"});
    if (Stopped()) return;
    // ffmpeg's own test pattern, so the text lies over detail.
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt",
                        "yuv420p", Input().string()}));
    picture_ = testsupport::readFileBytes(Input());
    ASSERT_EQ(picture_.size(), kPictureBytes);
  }
  fs::path Input() const { return dir_ / "in.yuv"; }

  // Returns an empty string when the tool fails, which the size checks in the test catch. The text
  // is also part of the output's name, so each text gets its own picture.
  std::string Reference(const std::string& text) {
    const fs::path out = dir_ / ("ref_" + text + ".yuv");
    if (!Ffmpeg({"-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "320x240", "-i", Input().string(), "-vf",
                 Drawtext(text), "-f", "rawvideo", "-pix_fmt", "yuv420p", out.string()})) {
      return {};
    }
    return testsupport::readFileBytes(out);
  }

  // The picture through our graph: a fresh frame of it each time.
  std::string Ours(VideoAVFilter& filter) {
    Frame in(av_frame_alloc());
    Frame out(av_frame_alloc());
    in->format = 0;
    in->width = kWidth;
    in->height = kHeight;
    // Alignment 0 lets FFmpeg choose the row padding, so linesize may be larger than the width and
    // the rows have to be copied by stride.
    EXPECT_EQ(av_frame_get_buffer(in.get(), 0), 0);
    uint8_t* planes[4];
    int strides[4];
    // Copies nothing: it points the planes into picture_ with alignment 1, giving strides of 320,
    // 160 and 160.
    av_image_fill_arrays(planes, strides, reinterpret_cast<const uint8_t*>(picture_.data()), AV_PIX_FMT_YUV420P,
                         kWidth, kHeight, 1);
    av_image_copy(in->data, in->linesize, const_cast<const uint8_t**>(planes), strides, AV_PIX_FMT_YUV420P, kWidth,
                  kHeight);
    if (filter.FilterFrame(in.get(), out.get()) != 0) {
      ADD_FAILURE() << "no frame out";
      return {};
    }
    std::string bytes(kPictureBytes, '\0');
    // Alignment 1 drops the row padding again, so the bytes line up with the tool's raw output.
    av_image_copy_to_buffer(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<int>(bytes.size()), out->data,
                            out->linesize, static_cast<AVPixelFormat>(out->format), out->width, out->height, 1);
    return bytes;
  }

  static double Psnr(const std::string& a, const std::string& b) {
    // Missing or unequal pictures score 0 dB, so they fail the checks for sameness.
    if (a.size() != b.size() || a.empty()) return 0.0;
    return testsupport::psnr(reinterpret_cast<const uint8_t*>(a.data()), reinterpret_cast<const uint8_t*>(b.data()),
                             a.size());
  }

  std::string picture_;
};

TEST_F(VideoAVFilterFfmpegPeerTest, SetTextDrawsTheNewTextFromTheNextFrame) {
  AVLogCapture log;
  const std::string abc = Reference("abc");
  const std::string xyz = Reference("xyz");
  ASSERT_EQ(abc.size(), kPictureBytes);
  ASSERT_EQ(xyz.size(), kPictureBytes);
  // The two texts are told apart, and both differ from the bare picture.
  ASSERT_LT(Psnr(abc, xyz), kOtherTextDb);
  ASSERT_LT(Psnr(abc, picture_), kOtherTextDb);

  int64_t now = 5000;
  // Pixel format 0 is AV_PIX_FMT_YUV420P. The clock refers to the local now, which therefore has
  // to be declared before the filter.
  VideoAVFilter filter(kWidth, kHeight, 0, 1, 90000, 1, 90000, [&now] { return now; });
  ASSERT_EQ(filter.filter_init(Drawtext("abc")), 0);
  const std::string first = Ours(filter);
  // The graph has already passed a frame here, so the change has to reach a running filter.
  ASSERT_EQ(filter.SetText("xyz"), 0);
  now += 67;
  const std::string second = Ours(filter);
  now += 67;
  const std::string third = Ours(filter);

  const double first_abc = Psnr(first, abc);
  const double second_xyz = Psnr(second, xyz);
  const double third_xyz = Psnr(third, xyz);
  const double second_abc = Psnr(second, abc);
  std::printf("abc before SetText %.2f dB; xyz after it %.2f and %.2f dB; the second against abc %.2f dB\n", first_abc,
              second_xyz, third_xyz, second_abc);
  EXPECT_GE(first_abc, kSameDb);
  EXPECT_GE(second_xyz, kSameDb);
  EXPECT_GE(third_xyz, kSameDb);
  // The old text must be gone from the second picture, not just covered by the new one.
  EXPECT_LT(second_abc, kOtherTextDb);
}

}  // namespace video_av_filter_peer_test
}  // namespace brisko
