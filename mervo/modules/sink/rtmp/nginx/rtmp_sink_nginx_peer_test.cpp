/*
 * Encodes two synthetic H.264 streams with ffmpeg, pushes them with generated tones through an
 * RtmpSinkManager to a local nginx RTMP server, and probes what nginx recorded. The helpers report
 * failure as empty results, which the size assertions in the test turn into failures. The test has
 * to wait for both connections before it pushes, and has to destroy the manager before it reads
 * the recordings. Push pacing, encoder settings and expected counts all derive from the same two
 * constants.
 */
#include "mervo/modules/sink/rtmp/rtmp_sink_manager.h"

#include "mervo/modules/media_source/media_log_capture.h"
#include "tests/support/nginx_rtmp_server.h"
#include "tests/support/program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace {

using testing::MediaLogCapture;
namespace fs = std::filesystem;

// Also used as the keyframe interval below, so each stream has a keyframe every second. With four
// seconds this gives 120 units per stream.
constexpr int kFps = 30;
constexpr int kSeconds = 4;

// H.264 access units of ffmpeg's test pattern made by libx264 through the
// ffmpeg tool, each beginning with a 4-byte start code as the render path
// hands them over; the access unit delimiters x264 writes mark the cuts.
std::vector<std::vector<uint8_t>> encodeUnits(const fs::path& dir, int width, int height, int frames) {
  const fs::path file = dir / ("units_" + std::to_string(width) + "x" + std::to_string(height) + ".h264");
  // Without B-frames the units come out in display order, so the test can push them one after
  // another at a fixed rate.
  const int code = testsupport::runProgram(
      {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
       "testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=" + std::to_string(kFps),
       "-frames:v", std::to_string(frames), "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency",
       "-g", std::to_string(kFps), "-bf", "0", "-pix_fmt", "yuv420p", "-x264-params", "aud=1", "-f", "h264",
       file.string()},
      dir / "ffmpeg.log");
  if (code != 0) return {};
  const std::string bytes = testsupport::readFileBytes(file);
  // Start of every NAL unit (at its start code) and its type.
  struct Nal {
    // Offset of the first start code byte, where the data before this NAL ends.
    size_t at;
    // Offset of the NAL header byte, just after the start code.
    size_t payload;
    int type;
  };
  std::vector<Nal> nals;
  // The bound keeps bytes[i + 3], the header byte, readable.
  for (size_t i = 0; i + 3 < bytes.size(); ++i) {
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
      // A 4-byte start code matches at its second byte. Stepping back one keeps its leading zero
      // from being left on the end of the previous unit.
      const size_t at = (i > 0 && bytes[i - 1] == 0) ? i - 1 : i;
      // The type is the low five bits of the header: 0x67 & 0x1f is 7, a sequence parameter set.
      nals.push_back({at, i + 3, static_cast<unsigned char>(bytes[i + 3]) & 0x1f});
      i += 2;
    }
  }
  std::vector<std::vector<uint8_t>> units;
  for (size_t n = 0; n < nals.size(); ++n) {
    if (nals[n].type != 9) continue;  // a delimiter opens each unit
    // Starting at the NAL after the delimiter drops the delimiter itself from the unit.
    const size_t from = n + 1 < nals.size() ? nals[n + 1].payload : bytes.size();
    size_t end = bytes.size();
    for (size_t m = n + 1; m < nals.size(); ++m) {
      if (nals[m].type == 9) {
        end = nals[m].at;
        break;
      }
    }
    // True for a delimiter with nothing behind it, at the end of the data or directly before
    // another delimiter.
    if (from >= end) continue;
    // The first NAL gets a 4-byte start code whatever length it had in the file; later NALs of the
    // unit are copied with their own.
    std::vector<uint8_t> unit = {0, 0, 0, 1};
    unit.insert(unit.end(), bytes.begin() + static_cast<std::ptrdiff_t>(from),
                bytes.begin() + static_cast<std::ptrdiff_t>(end));
    units.push_back(std::move(unit));
  }
  return units;
}

// 10 ms of a stereo 16-bit tone at 48 kHz, continuing from `sample`.
std::vector<uint8_t> toneBlock(double hz, int64_t& sample) {
  // 480 samples of two channels at two bytes each.
  std::vector<uint8_t> pcm(1920);
  // The caller's counter moves on by 480 per call, so the sine has no phase jump between blocks.
  for (int i = 0; i < 480; ++i, ++sample) {
    const auto value = static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * hz * static_cast<double>(sample) / 48000.0));
    for (int c = 0; c < 2; ++c) {
      // Interleaved, low byte first: sample 1 of channel 1 lands in bytes 6 and 7.
      pcm[static_cast<size_t>(i * 4 + c * 2)] = static_cast<uint8_t>(value & 0xff);
      pcm[static_cast<size_t>(i * 4 + c * 2 + 1)] = static_cast<uint8_t>((value >> 8) & 0xff);
    }
  }
  return pcm;
}

// Non-empty output lines of a program, or nothing when it exits with an error, so that partial
// output cannot pass a check.
std::vector<std::string> outputLines(const std::vector<std::string>& arguments) {
  int code = -1;
  std::istringstream text(testsupport::programOutput(arguments, &code));
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) {
    // csv rows of entries a frame lacks (side data) end in empty fields
    while (!line.empty() && (line.back() == ',' || line.back() == '\r')) line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return code == 0 ? lines : std::vector<std::string>{};
}

// One remote user's small camera stream with the microphone and the screen
// share with its audio, relayed through a manager to nginx; ffprobe reads
// the recordings nginx made of both streams.
TEST(RtmpSinkNginxPeerTest, CameraAndScreenOfOneUserAreRecordedAsH264AndAac) {
  CORANDEL_SKIP_WITHOUT_NGINX_RTMP();
  // Set up before the manager exists, because the wait below counts captured log lines.
  MediaLogCapture log(kLogInfo);
  const auto nginx = testsupport::NginxRtmpServer::Start();
  const fs::path dir = nginx->Folder() / "source";
  fs::create_directories(dir);
  auto camera = encodeUnits(dir, 640, 360, kFps * kSeconds);
  auto screen = encodeUnits(dir, 1280, 720, kFps * kSeconds);
  // Exact counts show that the cutter found one unit per frame, and they let one index serve both
  // vectors in the push loop.
  ASSERT_EQ(camera.size(), static_cast<size_t>(kFps * kSeconds));
  ASSERT_EQ(screen.size(), static_cast<size_t>(kFps * kSeconds));

  RtmpSinkConfig config;
  config.room_id = "R";
  config.local_user_id = "me";
  config.debug_server_ip = "127.0.0.1";
  config.debug_server_port = nginx->Port();
  {
    RtmpSinkManager manager(config);
    NqRTCVideoRenderCallback* video = manager.GetRtmpVideoSinkCallBack("U", 1);
    NqRTCAudioFramePlayCallback* audio = manager.GetRtmpAudioSinkCallBack("U", false);
    // Both video streams of a user share one callback, as do both kinds of audio; the arguments of
    // each call tell them apart.
    ASSERT_EQ(manager.GetRtmpVideoSinkCallBack("U", 2), video);
    ASSERT_EQ(manager.GetRtmpAudioSinkCallBack("U", true), audio);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (MediaLogCapture::matching("<RTMPLOG>rtmp connect success").size() < 2 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Separates a timeout from success, and also fails if there were more than two connections.
    ASSERT_EQ(MediaLogCapture::matching("<RTMPLOG>rtmp connect success").size(), 2u);

    // Real time: a 10 ms audio block of each kind per tick, a unit of each
    // stream every 1/30 s.
    int64_t micSample = 0;
    int64_t shareSample = 0;
    size_t unit = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int tick = 0; tick < kSeconds * 100; ++tick) {
      // Sleeping until a time counted from the start keeps delays from adding up; after a late
      // tick the next ones catch up.
      std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * tick));
      std::vector<uint8_t> mic = toneBlock(1000.0, micSample);
      std::vector<uint8_t> share = toneBlock(500.0, shareSample);
      MERVOAudioFrame frame;
      frame.data = mic.data();
      frame.length = static_cast<uint32_t>(mic.size());
      audio->onAudioFrame(1, &frame, "U");
      // The length stays valid because both blocks are 1920 bytes.
      frame.data = share.data();
      audio->onAudioFrame(3, &frame, "U");
      // Unit n is due at n/30 s, compared in integers to avoid rounding. Unit 1 needs 1000 <= 300
      // * tick and goes out at tick 4 (40 ms); unit 119 goes out at tick 397, so all 120 fit in
      // the 400 ticks.
      while (unit < camera.size() && static_cast<int64_t>(unit) * 1000 <= static_cast<int64_t>(tick) * 10 * kFps) {
        MERVOVideoFrame picture;
        picture.pixelFormat = 99;
        picture.data = camera[unit].data();
        picture.length = static_cast<int32_t>(camera[unit].size());
        picture.width = 640;
        picture.height = 360;
        video->onRenderVideoFrame("U", 1, &picture);
        picture.data = screen[unit].data();
        picture.length = static_cast<int32_t>(screen[unit].size());
        picture.width = 1280;
        picture.height = 720;
        video->onRenderVideoFrame("U", 2, &picture);
        ++unit;
      }
    }
  }  // the pushers stop and nginx closes both recordings

  for (const char* stream : {"R-small_U", "R-share_U"}) {
    SCOPED_TRACE(stream);
    const fs::path recording = nginx->WaitForRecording(stream, 1, 10000);
    ASSERT_FALSE(recording.empty()) << nginx->ErrorLog();
    const auto codecs = outputLines({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type,codec_name",
                                     "-of", "csv=p=0", recording.string()});
    // One video and one audio stream; the searches below accept them in either order.
    ASSERT_EQ(codecs.size(), 2u);
    EXPECT_NE(std::find(codecs.begin(), codecs.end(), "h264,video"), codecs.end());
    EXPECT_NE(std::find(codecs.begin(), codecs.end(), "aac,audio"), codecs.end());
  }
  const fs::path small = nginx->WaitForRecording("R-small_U", 1, 10000);
  // ffprobe prints one row per decoded frame, so the row count is the frame count and each row is
  // that frame's size.
  const auto sizes = outputLines({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                  "frame=width,height", "-of", "csv=p=0", small.string()});
  RecordProperty("small_frames_decoded", static_cast<int>(sizes.size()));
  std::cout << "small stream: " << sizes.size() << " of " << kFps * kSeconds << " pushed frames decoded\n";
  // At least 108 of the 120 frames, which leaves room for a few lost at the edges of the
  // recording.
  ASSERT_GE(sizes.size(), static_cast<size_t>(kFps * kSeconds * 9 / 10)) << "decoded frames";
  for (const std::string& size : sizes) ASSERT_EQ(size, "640,360");
}

}  // namespace
}  // namespace mervo
