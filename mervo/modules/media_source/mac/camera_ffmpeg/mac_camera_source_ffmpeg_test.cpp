// The camera source against ffmpeg as the independent converter: ffmpeg makes
// NV12 frames of its testsrc2 pattern, the virtual camera serves them to the
// source, and every I420 frame the source pushes must be byte for byte
// ffmpeg's own yuv420p conversion of the same frame (MD5 per frame).
#include "mervo/modules/media_source/mac/mac_camera_source.h"

#include "mervo/common/foundation/log/log_core.h"
#include "mervo/modules/media_source/mac/nq_mac_camera_test_fixture.h"
#include "tests/support/program.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace mervo {
namespace {

namespace fs = std::filesystem;
namespace pv = platform::video;

// Writes the high half of each byte first, in lower case, so 0xA3 becomes "a3". The result is
// compared as text with ffmpeg's hashes, so case and digit order matter.
std::string md5Hex(const uint8_t* data, size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data, size, digest, &length, EVP_md5(), nullptr);
  static const char* kHex = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 15]);
  }
  return hex;
}

// The last field of every frame line of ffmpeg's framemd5 output.
std::vector<std::string> readFrameMd5(const fs::path& path) {
  std::vector<std::string> hashes;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // Lines starting with '#' are the header. In a frame line such as "0, 0, 0, 1, 1382400,
    // <hash>", the hash follows the last comma, and its leading spaces are dropped below.
    if (line.empty() || line[0] == '#') continue;
    const size_t comma = line.rfind(',');
    if (comma == std::string::npos) continue;
    std::string hash = line.substr(comma + 1);
    hash.erase(0, hash.find_first_not_of(' '));
    hashes.push_back(hash);
  }
  return hashes;
}

// What is kept of one pushed frame. Storing the hash in place of the pixels saves 12,441,600 bytes
// per frame at 3840x2160.
struct PushedHash {
  int32_t width = 0;
  int32_t height = 0;
  int32_t length = 0;
  std::string md5;
};

// Gives each test its own directory and holds the source as a member, so TearDown releases it even
// when an assertion leaves the test early.
class MacCameraSourceFfmpegFixture : public testing::VirtualCameraTest {
 protected:
  void SetUp() override {
    VirtualCameraTest::SetUp();
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name) {
      // Parameterised test names contain a slash, as in ".../Hd", which would otherwise add a
      // directory level to the path.
      if (c == '/') c = '_';
    }
    dir_ = fs::temp_directory_path() / ("corandel_camera_ffmpeg_" + std::to_string(::getpid()) + "_" + name);
    fs::create_directories(dir_);
    savedLevel_ = logLevel();
    logSetLevel(kLogError);
  }
  void TearDown() override {
    // The source goes before the base class tears down its part, the reverse of the order in which
    // they were set up.
    source_.reset();
    VirtualCameraTest::TearDown();
    logSetLevel(savedLevel_);
    std::error_code ignored;
    // With the error_code overload a failed removal does not throw out of TearDown.
    fs::remove_all(dir_, ignored);
  }

  // ffmpeg's NV12 frames served by the camera through the source, against
  // ffmpeg's yuv420p conversion of the same file.
  void expectFramesMatchFfmpeg(int width, int height, int frames) {
    // GTEST_SKIP and the ASSERT macros return from this helper only, not from the test that called
    // it, so callers should have no dependent steps after the call.
    if (!testsupport::programOnPath("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const fs::path raw = dir_ / "frames.nv12";
    const fs::path hashes = dir_ / "frames.md5";
    const fs::path log = dir_ / "ffmpeg.log";
    ASSERT_EQ(testsupport::runProgram({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-f", "lavfi",
                                       "-i", "testsrc2=size=" + size + ":rate=20", "-frames:v",
                                       std::to_string(frames), "-pix_fmt", "nv12", "-f", "rawvideo", "-y",
                                       raw.string()},
                                      log),
              0)
        << testsupport::readFileBytes(log);
    // Reads back the file written above, so the expected hashes and the camera start from the same
    // NV12 bytes. Raw video has no header, which is why the format and size are given again.
    ASSERT_EQ(testsupport::runProgram({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-f", "rawvideo",
                                       "-pix_fmt", "nv12", "-video_size", size, "-i", raw.string(), "-pix_fmt",
                                       "yuv420p", "-f", "framemd5", "-y", hashes.string()},
                                      log),
              0)
        << testsupport::readFileBytes(log);
    const std::vector<std::string> expected = readFrameMd5(hashes);
    // One hash per frame also means the list is not empty, which the modulo in the last check
    // relies on.
    ASSERT_EQ(expected.size(), static_cast<size_t>(frames));

    backend_->setAuthorizationStatus(pv::AuthorizationStatus::Authorized);
    addCamera("cam-1", {{1280, 720}, {1920, 1080}, {3840, 2160}});
    ASSERT_TRUE(backend_->setRawNv12File("cam-1", raw.string(), width, height));

    source_ = std::make_unique<MacCameraSource>();
    std::mutex mutex;
    std::vector<PushedHash> pushed;
    source_->SetPushMediaDataCb(
        [&](const VideoFrame* frame) {
          // The hash is computed during the callback, so no pointer into the frame is kept, and
          // before locking, so the mutex covers just the append.
          PushedHash hash{frame->width_, frame->height_, frame->length_, md5Hex(frame->data_, frame->length_)};
          std::lock_guard<std::mutex> lock(mutex);
          pushed.push_back(std::move(hash));
        },
        "ffmpeg", true);
    ASSERT_TRUE(source_->SetResolution(width, height).ok());
    ASSERT_TRUE(source_->SetFrameRate(kTestFrameRate).ok());
    ASSERT_TRUE(source_->Start().ok());
    stepFrames(frames);
    ASSERT_TRUE(source_->Stop().ok());
    drainCaptureQueue();

    std::lock_guard<std::mutex> lock(mutex);
    // More frames than the file holds are accepted, fewer are not.
    ASSERT_GE(pushed.size(), static_cast<size_t>(frames));
    for (size_t i = 0; i < pushed.size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      EXPECT_EQ(pushed[i].width, width);
      EXPECT_EQ(pushed[i].height, height);
      // A full-size luma plane plus two chroma planes of a quarter each: 1280x720 gives 1,382,400
      // bytes.
      EXPECT_EQ(pushed[i].length, width * height * 3 / 2);
      // Extra frames are compared from the start of the file again: with 8 hashes, index 9 is
      // checked against hash 1. This needs the first pushed frame to be the file's first.
      EXPECT_EQ(pushed[i].md5, expected[i % expected.size()]);
    }
  }

  fs::path dir_;
  int savedLevel_ = 0;
  std::unique_ptr<MacCameraSource> source_;
};

struct SizeRow {
  const char* name;
  int width;
  int height;
  int frames;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in place
// of its raw bytes.
void PrintTo(const SizeRow& row, std::ostream* os) { *os << row.name; }

class MacCameraSourceFfmpegTest : public MacCameraSourceFfmpegFixture,
                                  public ::testing::WithParamInterface<SizeRow> {};

TEST_P(MacCameraSourceFfmpegTest, PushedFramesAreFfmpegsYuv420pConversion) {
  expectFramesMatchFfmpeg(GetParam().width, GetParam().height, GetParam().frames);
}

// The row name becomes the end of the test name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Sizes, MacCameraSourceFfmpegTest,
                         ::testing::Values(SizeRow{"Hd", 1280, 720, 8}, SizeRow{"FullHd", 1920, 1080, 6}),
                         [](const ::testing::TestParamInfo<SizeRow>& info) { return info.param.name; });

// The largest preset fills the conversion buffer to its last byte; this suite
// also runs under AddressSanitizer.
using MacCameraSourceLargestPresetFfmpegTest = MacCameraSourceFfmpegFixture;

// A plain TEST_F on an alias of the fixture gives this size its own suite name, which a test
// filter can select apart from the smaller sizes. Its three frames make a raw file of 37,324,800
// bytes.
TEST_F(MacCameraSourceLargestPresetFfmpegTest, UltraHdFramesAreFfmpegsYuv420pConversion) {
  expectFramesMatchFfmpeg(3840, 2160, 3);
}

}  // namespace
}  // namespace mervo
