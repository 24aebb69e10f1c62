// The overlay filter's pictures beside the ffmpeg tool's for the same
// description, font file and input.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "brisko/base/av_log_capture.h"
#include "brisko/overlay/filter_setting.h"
#include "brisko/overlay/video_overlay_filter.h"
#include "tests/support/ffmpeg_reference.h"
#include "tests/support/program.h"

namespace brisko {
namespace video_overlay_filter_peer_test {

namespace fs = std::filesystem;

// Used by our filter and by the ffmpeg run alike, so glyph shapes cannot differ. It must be
// installed, since the graph refuses to build without its font.
constexpr char kNoto[] = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
// I420 holds a full luma plane and two quarter-size chroma planes: 921600 + 2 * 230400 = 1382400
// bytes.
constexpr size_t kPictureBytes = static_cast<size_t>(kWidth) * kHeight * 3 / 2;
// For bytes with a peak of 255, 50 dB is a mean squared error of about 0.65. The same limit is the
// floor for equal pictures and the ceiling for different ones.
constexpr double kMinPsnr = 50.0;

// Gives each test a folder of its own and two routes for the same grey picture: Reference runs the
// ffmpeg program, Ours runs VideoOverlayFilter.
class OverlayFfmpegPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::programOnPath("ffmpeg")) {
      GTEST_SKIP() << "ffmpeg is not installed";
    }
    // drawtext's local time and ffmpeg's must read the same zone.
    setenv("TZ", "UTC", 1);
    tzset();
    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
    char pattern[] = "/tmp/brisko_overlay_peer_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // 128 in all planes is mid-grey without colour, so both light and coloured drawing changes
    // bytes.
    grey_.assign(kPictureBytes, 128);
  }
  void TearDown() override {
    // TearDown also runs after a skip or a failed mkdtemp, when there is no folder to remove.
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Runs ffmpeg (no shell); false with its log in the failure message.
  bool Ffmpeg(std::vector<std::string> arguments) {
    // With -y a second run in one test may overwrite out.yuv, and -nostdin keeps ffmpeg from
    // reading the terminal.
    arguments.insert(arguments.begin(), {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y"});
    const fs::path log = dir_ / "ffmpeg.log";
    if (testsupport::runProgram(arguments, log) != 0) {
      ADD_FAILURE() << testsupport::readFileBytes(log);
      return false;
    }
    return true;
  }

  // ffmpeg's pictures for `pictures` input pictures at `rate` through the
  // description. The overlay repeats the last main picture while its other
  // input still has pictures, so only as many as went in are kept.
  std::vector<std::vector<uint8_t>> Reference(const std::string& description, int pictures = 1,
                                              const std::string& rate = "25") {
    const fs::path in = dir_ / "in.yuv";
    const fs::path out = dir_ / "out.yuv";
    {
      // The inner block closes the file, so its bytes are all written before ffmpeg opens it.
      std::ofstream file(in, std::ios::binary);
      for (int i = 0; i < pictures; ++i) file.write(reinterpret_cast<const char*>(grey_.data()), grey_.size());
    }
    std::vector<std::vector<uint8_t>> frames;
    // Passthrough keeps ffmpeg from repeating or dropping pictures to hold a constant rate, which
    // would shift them against ours.
    if (!Ffmpeg({"-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "1280x720", "-framerate", rate, "-i", in.string(),
                 "-vf", description, "-fps_mode", "passthrough", "-frames:v", std::to_string(pictures), "-f", "rawvideo", "-pix_fmt", "yuv420p",
                 out.string()})) {
      return frames;
    }
    const std::string bytes = testsupport::readFileBytes(out);
    // Splits the output into whole pictures; a shorter tail is dropped and shows up in the
    // caller's check of the count.
    for (size_t at = 0; at + kPictureBytes <= bytes.size(); at += kPictureBytes) {
      frames.emplace_back(bytes.begin() + at, bytes.begin() + at + kPictureBytes);
    }
    return frames;
  }

  // Our pictures: the grey picture through the overlay filter, one per
  // entry of `times_ms`, the consumer's way (one buffer in and out).
  std::vector<std::vector<uint8_t>> Ours(const FilterParameters& parameters, std::vector<int64_t> times_ms = {0}) {
    // The filter reads this variable through the captured reference. The base of 1000 cancels out
    // in the graph: entries 0 and 150 are read as 1000 and 1150 and stamped 0 and 150.
    int64_t now = 1000;
    VideoOverlayFilter filter("peer", [&now] { return now; });
    for (const auto& [key, value] : parameters) filter.SetParameter(key.c_str(), value.c_str());
    std::vector<std::vector<uint8_t>> frames;
    for (int64_t t : times_ms) {
      now = 1000 + t;
      // The filter draws over its input, so each round needs a fresh grey copy.
      std::vector<uint8_t> picture = grey_;
      AVVideoFrameData input;
      input.data = picture.data();
      input.size = static_cast<int32_t>(picture.size());
      input.width = kWidth;
      input.height = kHeight;
      input.type = kAVFrameI420;
      input.fps = 30;
      // Copying the record shares data and size, which makes the call in place with the full
      // picture as capacity.
      AVVideoFrameData output = input;
      output.width = 0;
      output.height = 0;
      output.type = kAVFrameH264;
      EXPECT_EQ(filter.Process(&input, &output), 0);
      frames.push_back(std::move(picture));
    }
    return frames;
  }

  static double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // 0.0 lies below kMinPsnr, so pictures of different sizes fail a likeness check instead of
    // being read past the shorter one.
    if (a.size() != b.size() || a.empty()) return 0.0;
    return testsupport::psnr(a.data(), b.data(), a.size());
  }
  // Counts bytes over the three planes, not pixels. The picture must be no longer than grey_.
  size_t Changed(const std::vector<uint8_t>& picture) const {
    size_t n = 0;
    for (size_t i = 0; i < picture.size(); ++i) n += picture[i] != grey_[i] ? 1 : 0;
    return n;
  }

  fs::path dir_;
  std::vector<uint8_t> grey_;
};

struct PieceRow {
  const char* name;
  const char* piece;
  std::string setting;  // "{dir}" stands for the test's folder
};
// GoogleTest finds this by argument type and prints the row's name in messages instead of its raw
// bytes.
void PrintTo(const PieceRow& row, std::ostream* os) { *os << row.name; }

class OverlayFfmpegPeerPieceTest : public OverlayFfmpegPeerTest, public ::testing::WithParamInterface<PieceRow> {};

TEST_P(OverlayFfmpegPeerPieceTest, PictureEqualsFfmpegsForTheSameDescription) {
  // The logo is generated, so the test needs no picture file beside it. Each row makes it, though
  // only the logo row reads it.
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x90", "-frames:v", "1", (dir_ / "logo.png").string()}));
  std::string setting = GetParam().setting;
  const size_t at = setting.find("{dir}");
  // 5 is the length of "{dir}". The folder gets its name in SetUp, after the rows were made, so
  // the path can only be filled in here.
  if (at != std::string::npos) setting.replace(at, 5, dir_.string());
  const FilterParameters parameters = {{GetParam().piece, setting}};
  const std::string description = BuildFilterDescription(parameters);

  const std::vector<std::vector<uint8_t>> theirs = Reference(description);
  const std::vector<std::vector<uint8_t>> ours = Ours(parameters);
  ASSERT_EQ(theirs.size(), 1u);
  const double db = Psnr(ours[0], theirs[0]);
  std::printf("%s: PSNR %.2f dB, %zu bytes drawn\n", GetParam().name, db, Changed(ours[0]));
  EXPECT_GE(db, kMinPsnr) << description;
  // Without this, two untouched grey pictures would match and the test would pass.
  EXPECT_GT(Changed(ours[0]), 0u);  // something was drawn
}

// The timestamp row has a fixed text, so the result does not depend on when each side runs. Its
// colon, brackets, semicolon and quote all have a meaning in filter graph syntax and must reach
// the picture as plain characters.
INSTANTIATE_TEST_SUITE_P(
    Pieces, OverlayFfmpegPeerPieceTest,
    ::testing::Values(
        PieceRow{"watermark", "vpm_watermark",
                 std::string("xenable=1,fontfile=") + kNoto + ",textbackgroundboxsize=100x100,text=水印 Corandel"},
        PieceRow{"logo", "vpm_logo", "xenable=1,filename={dir}/logo.png,scalewidth=100"},
        PieceRow{"fixed_text_timestamp", "vpm_timestamp",
                 std::string("xenable=1,fontfile=") + kNoto +
                     ",fontsize=48,fontcolor=yellow,box=1,boxcolor=black@0.5,text=Corandel 12:34 [ok]; it's"}),
    [](const ::testing::TestParamInfo<PieceRow>& info) { return std::string(info.param.name); });

// Setting and text are kept apart because the reference writes the text alone to a file.
struct HostileRow {
  const char* name;
  const char* piece;
  std::string setting;  // the text follows
  std::string text;
};
void PrintTo(const HostileRow& row, std::ostream* os) { *os << row.name; }

class OverlayFfmpegPeerHostileTest : public OverlayFfmpegPeerTest, public ::testing::WithParamInterface<HostileRow> {};

// ffmpeg reads the text from a file with no expansion, so it draws it as it
// is; the description is otherwise the same.
TEST_P(OverlayFfmpegPeerHostileTest, TextIsDrawnLiterally) {
  const HostileRow& row = GetParam();
  const FilterParameters parameters = {{row.piece, row.setting + row.text}};
  const std::vector<std::vector<uint8_t>> ours = Ours(parameters);

  // Builds the description around a harmless word, then swaps that option out:
  // text='QplaceholderQ' becomes textfile=<folder>/literal.txt:expansion=none. Position, size and
  // colours thus stay those of our own description.
  auto reference_for = [&](const std::string& text, const char* file) {
    // The temporary stream closes at the end of this statement, so the file is complete when
    // ffmpeg reads it.
    std::ofstream(dir_ / file, std::ios::binary) << text;
    constexpr char kPlaceholder[] = "QplaceholderQ";
    std::string description = BuildFilterDescription({{row.piece, row.setting + kPlaceholder}});
    const std::string quoted = std::string("text='") + kPlaceholder + "'";
    const size_t at = description.find(quoted);
    // ASSERT cannot be used in a function that returns a value; the empty list returned below
    // stops the test at its size check.
    EXPECT_NE(at, std::string::npos) << description;
    if (at == std::string::npos) return std::vector<std::vector<uint8_t>>{};
    description.replace(at, quoted.size(), "textfile=" + (dir_ / file).string() + ":expansion=none");
    return Reference(description);
  };
  const std::vector<std::vector<uint8_t>> literal = reference_for(row.text, "literal.txt");
  ASSERT_EQ(literal.size(), 1u);
  const double db = Psnr(ours[0], literal[0]);
  std::printf("%s: PSNR %.2f dB against the literal text\n", row.name, db);
  EXPECT_GE(db, kMinPsnr);

  // The comparison tells texts apart: the part before the first quote
  // alone is not what was drawn.
  const std::vector<std::vector<uint8_t>> cut = reference_for(row.text.substr(0, row.text.find('\'')), "cut.txt");
  ASSERT_EQ(cut.size(), 1u);
  // For both rows the cut text is just "a", which is what a quote ending the option early would
  // leave.
  EXPECT_LT(Psnr(ours[0], cut[0]), kMinPsnr);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, OverlayFfmpegPeerHostileTest,
    ::testing::Values(
        HostileRow{"watermark_text", "vpm_watermark",
                   std::string("xenable=1,fontfile=") + kNoto + ",fontcolor=FFFFFF@1.0,textbackgroundboxsize=200x200,text=",
                   "a';movie=/etc/passwd[x]:b\\c%{n};"},
        HostileRow{"timestamp_text", "vpm_timestamp",
                   std::string("xenable=1,fontfile=") + kNoto + ",fontsize=40,x=20,y=20,text=",
                   "a';movie=/etc/passwd[x]:b [y];z"}),
    [](const ::testing::TestParamInfo<HostileRow>& info) { return std::string(info.param.name); });

// Pictures enter stamped in milliseconds and the graph input says so: a
// 10 frames/s red-blue clip shows blue at 150 ms whatever the pictures' rate.
TEST_F(OverlayFfmpegPeerTest, LogoClipLoopsAtItsOwnSpeed) {
  // One red and one blue picture of 0.1 s each: red up to 100 ms, blue up to 200 ms.
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i",
                      "color=c=red:s=64x64:r=10:d=0.1[a];color=c=blue:s=64x64:r=10:d=0.1[b];"
                      "[a][b]concat=n=2:v=1:a=0[out0]",
                      (dir_ / "clip.gif").string()}));
  const FilterParameters parameters = {{"vpm_logo", "xenable=1,filename=" + (dir_ / "clip.gif").string()}};
  // With a pass of 200 ms, 300 and 450 fall 100 and 50 ms into later passes, so the loop is tested
  // and not only the first run.
  const std::vector<std::vector<uint8_t>> ours = Ours(parameters, {0, 150, 300, 450});
  // ffmpeg's pictures 0.15 s apart.
  const std::vector<std::vector<uint8_t>> theirs = Reference(BuildFilterDescription(parameters), 4, "20/3");
  // 20/3 pictures a second is one per 150 ms, so these four carry the same times as ours.
  ASSERT_EQ(theirs.size(), 4u);
  // If the reference stood still, matching it would say nothing about speed.
  ASSERT_NE(theirs[0], theirs[1]);  // the clip moved
  for (size_t i = 0; i < ours.size(); ++i) {
    const double db = Psnr(ours[i], theirs[i]);
    std::printf("clip picture %zu: PSNR %.2f dB\n", i, db);
    EXPECT_GE(db, kMinPsnr) << "picture " << i;
  }
}

}  // namespace video_overlay_filter_peer_test
}  // namespace brisko
