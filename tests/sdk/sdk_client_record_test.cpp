// The local recording end to end: programs A and B in one room of the
// reference RTC service in its Janus videoroom mode. B publishes its virtual
// camera and a 440 Hz tone; A publishes its camera and a 1 kHz tone, views
// B's camera and records itself and B in the tile layout for 10 s. B records
// at the same time into the same folder under the same room name, with a
// pause of 2 s, itself and A, whose camera it views only once it records,
// then itself alone after an update. ffprobe and ffmpeg read the files back; then a folder the
// recorder refuses gives A the error event and no file. One Janus start.

#include "mervo/modules/core/testing/janus_test_support.h"
#include "tests/support/audio_match.h"
#include "tests/support/program.h"
#include "tests/sdk/sdk_client_scenario_program.h"
#include "tests/support/sdk_client_lines.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace sdk_client_record_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::SdkClientLines;

// The service's default credentials.
constexpr const char* kUserSig = "rtc-user-sig";
constexpr const char* kAppId = "rtc-app-id";
constexpr const char* kRoom = "room-record";
constexpr const char* kRecordRoom = "weekly";
constexpr const char* kUserA = "alice";
constexpr const char* kUserB = "bob";
constexpr double kToneA = 1000;
constexpr double kToneB = 440;
constexpr double kToneDbfs = -20;
constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kRecordMs = 10000;
constexpr int kPauseAfterMs = 2000;
constexpr int kPauseMs = 2000;
constexpr int kUpdateAfterResumeMs = 3000;
constexpr double kRecordedS = kRecordMs / 1000.0;
constexpr double kDurationToleranceS = 0.5;
// The recorder writes 15 frames a second.
constexpr int kRecordFps = 15;
constexpr double kMinFrameShare = 0.9;
// Audio through the network settles (jitter buffer, first packets) before
// the recording starts.
constexpr int kSettleMs = 1500;
constexpr int kBoundMs = 20000;
// A member's tile shows a moving camera, not a still place holder: its
// pictures one second apart differ by more than this (mean of 0-255 luma).
constexpr double kMinTileChange = 1.0;
// The canvas's black around the tiles, and a camera's picture there.
constexpr double kBlackBand = 24;
constexpr double kCoveredBand = 40;
// The decoded pictures are looked at this small.
constexpr int kProbeWidth = 64;
constexpr int kProbeHeight = 36;



using Client = testsupport::SdkClientProgram;

// The strongest peaks of a stretch of audio (Hann window, power-of-two
// length), strongest first, each a local maximum at least `apartHz` from the
// ones before.
struct Spectrum {
  double binHz = 0;
  std::vector<double> peaksHz;
};
Spectrum peaksOf(const std::vector<int16_t>& samples, size_t from, size_t n, int rate, size_t count, double apartHz) {
  Spectrum out;
  if (from + n > samples.size() || n < 2 || (n & (n - 1)) != 0) return out;
  std::vector<std::complex<double>> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = samples[from + i] * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / n));
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(v[i], v[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> w = std::polar(1.0, -2 * std::numbers::pi / static_cast<double>(len));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> wk = 1;
      for (size_t k = 0; k < len / 2; ++k, wk *= w) {
        const std::complex<double> a = v[i + k];
        const std::complex<double> b = v[i + k + len / 2] * wk;
        v[i + k] = a + b;
        v[i + k + len / 2] = a - b;
      }
    }
  }
  out.binHz = static_cast<double>(rate) / static_cast<double>(n);
  std::vector<std::pair<double, size_t>> maxima;
  for (size_t k = 2; k + 1 < n / 2; ++k) {
    const double m = std::abs(v[k]);
    if (m > std::abs(v[k - 1]) && m >= std::abs(v[k + 1])) maxima.push_back({m, k});
  }
  std::sort(maxima.begin(), maxima.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [magnitude, k] : maxima) {
    const double hz = static_cast<double>(k) * out.binHz;
    if (std::all_of(out.peaksHz.begin(), out.peaksHz.end(), [&](double p) { return std::abs(p - hz) >= apartHz; }))
      out.peaksHz.push_back(hz);
    if (out.peaksHz.size() == count) break;
  }
  return out;
}

// What ffprobe says of a recorded file.
struct Probed {
  std::vector<std::string> streams;  // "codec_type,codec_name[,width,height]", sorted
  std::string formatName;
  double durationS = 0;
};
Probed probe(const fs::path& file, const fs::path& log) {
  Probed p;
  int code = -1;
  const std::string streams = testsupport::programOutput(
      {"ffprobe", "-v", "error", "-show_entries", "stream=codec_type,codec_name,width,height", "-of", "csv=p=0",
       file.string()},
      &code);
  if (code != 0) return p;
  std::istringstream rows(streams);
  for (std::string row; std::getline(rows, row);) {
    // csv lists the entries in ffprobe's own order: codec_name first.
    if (!row.empty()) p.streams.push_back(row);
  }
  std::sort(p.streams.begin(), p.streams.end());
  const auto format = testsupport::probeEntries(file, "format=duration,format_name", log);
  if (format.count("format_name")) p.formatName = format.at("format_name");
  if (format.count("duration")) p.durationS = std::atof(format.at("duration").c_str());
  return p;
}

// A recording's video decoded by ffmpeg to small grey pictures.
struct Decoded {
  std::string problem;
  std::string pictures;
  size_t frames = 0;
  static constexpr size_t kPicture = static_cast<size_t>(kProbeWidth) * kProbeHeight;

  // The least mean change of a tile (the left or right half, its middle
  // rows) between pictures one second apart, from picture `from` on.
  double leastChange(bool right, size_t from, size_t to = static_cast<size_t>(-1)) const {
    const int x0 = right ? kProbeWidth / 2 + 2 : 2;
    const int x1 = right ? kProbeWidth - 2 : kProbeWidth / 2 - 2;
    double least = 1e9;
    for (size_t f = from + kRecordFps; f < std::min(frames, to); f += kRecordFps) {
      double sum = 0;
      int n = 0;
      for (int y = kProbeHeight / 4; y < kProbeHeight * 3 / 4; ++y) {
        for (int x = x0; x < x1; ++x, ++n) {
          const size_t at = static_cast<size_t>(y) * kProbeWidth + x;
          sum += std::abs(static_cast<uint8_t>(pictures[f * kPicture + at]) -
                          static_cast<uint8_t>(pictures[(f - kRecordFps) * kPicture + at]));
        }
      }
      least = std::min(least, sum / n);
    }
    return least;
  }
  // The mean luma of the canvas's top band (black around two tiles side by
  // side, covered by a single member's picture) over pictures [from, to).
  double topBand(size_t from, size_t to) const {
    double sum = 0;
    size_t n = 0;
    for (size_t f = from; f < std::min(frames, to); ++f) {
      for (size_t at = 0; at < static_cast<size_t>(kProbeWidth) * (kProbeHeight / 5); ++at, ++n)
        sum += static_cast<uint8_t>(pictures[f * kPicture + at]);
    }
    return n > 0 ? sum / static_cast<double>(n) : -1;
  }
};
Decoded decodeVideo(const fs::path& file, const std::string& name) {
  Decoded d;
  const fs::path dir = file.parent_path().parent_path();
  const fs::path out = dir / (name + "-video.gray");
  const fs::path log = dir / ("ffmpeg-video-" + name + ".log");
  if (testsupport::runProgram({"ffmpeg", "-v", "error", "-y", "-i", file.string(), "-map", "0:v:0", "-fps_mode",
                               "passthrough", "-vf",
                               "scale=" + std::to_string(kProbeWidth) + ":" + std::to_string(kProbeHeight), "-pix_fmt",
                               "gray", "-f", "rawvideo", out.string()},
                              log) != 0) {
    d.problem = "ffmpeg: " + testsupport::readFileBytes(log);
    return d;
  }
  d.pictures = testsupport::readFileBytes(out);
  d.frames = d.pictures.size() / Decoded::kPicture;
  return d;
}

class SdkClientRecordTest : public mervo::testing::janus::JanusTest {
 protected:
  static void SetUpTestSuite() {
    // A program gone early must fail the test, not end it.
    ::signal(SIGPIPE, SIG_IGN);
    mervo::testing::janus::Needs needs;
    needs.gstElements = {};
    needs.tools = {"ffprobe", "ffmpeg"};
    room_ = new mervo::testing::janus::JanusRoomService("sdk-record", needs);
    room_->start();
  }

  static json enterCommand(const std::string& userId) {
    // A steady tone is what noise suppression and gain control take away.
    return {{"cmd", "enterRoom"},
            {"params",
             {{"strSdkAppId", kAppId},
              {"serverAddress", service()->baseUrl()},
              {"userId", userId},
              {"userSig", kUserSig},
              {"strRoomId", kRoom},
              {"apmConfig", {{"enableANS", false}, {"enableAGC", false}}}}},
            {"scene", 0}};
  }
  static json configCommand(const fs::path& folder) {
    return {{"cmd", "setLocalRecordConfig"},
            {"room", kRecordRoom},
            {"path", folder.string()},
            {"width", kWidth},
            {"height", kHeight},
            {"bitrate", 800},
            {"encodeType", 0}};
  }
  static std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec))
      if (entry.is_regular_file()) found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
  }
  static std::string startedPath(const json& l) {
    return SdkClientLines::text(SdkClientLines::member(l, "args"), "filePath");
  }
};

TEST_F(SdkClientRecordTest, ARecordsItselfAndBIntoOneFileFfmpegReadsBackWithAPauseAndARefusedFolder) {
  const fs::path folder = dir() / "recordings";
  const fs::path refused = dir() / "bad|folder";
  fs::remove_all(folder);
  fs::create_directories(folder);
  room().call("POST", "http/config", {{"app_config", {{"enableMediaSecure", true}}}});

  Client b(dir(), kUserB, {"--callback", "at-start", "--camera-picture", "pattern"});
  ASSERT_TRUE(b.started());
  ASSERT_TRUE(b.sendAll({{{"cmd", "setLogDirPath"}, {"path", (dir() / "logs-b").string()}}, enterCommand(kUserB)}));
  ASSERT_TRUE(b.waitFor(SdkClientLines::callback("onEnterRoom")).has_value()) << b.text();
  Client a(dir(), kUserA, {"--callback", "at-start"});
  ASSERT_TRUE(a.started());
  ASSERT_TRUE(a.sendAll({{{"cmd", "setLogDirPath"}, {"path", (dir() / "logs-a").string()}}, enterCommand(kUserA)}));
  ASSERT_TRUE(a.waitFor(SdkClientLines::callback("onEnterRoom")).has_value()) << a.text();

  const auto media = [](double hz) {
    return std::vector<json>{{{"cmd", "setInputSine"}, {"frequency", hz}, {"dbfs", kToneDbfs}},
                             {{"cmd", "startLocalAudio"}},
                             {{"cmd", "startLocalPreview"}}};
  };
  ASSERT_TRUE(b.sendAll(media(kToneB)));
  ASSERT_TRUE(a.sendAll(media(kToneA)));
  ASSERT_TRUE(a.waitFor(SdkClientLines::callback("onUserVideoAvailable", kUserB)).has_value()) << a.text();
  ASSERT_TRUE(a.sendAll({{{"cmd", "startRemoteView"}, {"userId", kUserB}, {"streamType", 0}}}));
  ASSERT_TRUE(a.waitFor(SdkClientLines::callback("onFirstVideoFrame", kUserB)).has_value()) << a.text();
  ASSERT_TRUE(a.waitFor(SdkClientLines::callback("onUserAudioAvailable", kUserB)).has_value()) << a.text();
  ASSERT_TRUE(b.waitFor(SdkClientLines::callback("onUserAudioAvailable", kUserA)).has_value()) << b.text();
  std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));

  // Both start early in one wall-clock second, so both files get the same
  // name's second and the writer must not overwrite the first.
  const auto now = std::chrono::system_clock::now();
  std::this_thread::sleep_until(std::chrono::time_point_cast<std::chrono::seconds>(now) + std::chrono::seconds(1) +
                                std::chrono::milliseconds(50));
  const json getVersion = {{"cmd", "getSDKVersion"}};
  ASSERT_TRUE(a.sendAll({{{"cmd", "initLocalRecord"}, {"recordType", 4}, {"userId", kUserA}},
                      {{"cmd", "setLocalRecordCallback"}},
                      configCommand(folder),
                      {{"cmd", "startLocalRecord"},
                       {"layout", 1},
                       {"members", {{{"userId", kUserA}, {"name", "Alice"}}, {{"userId", kUserB}, {"name", "Bob"}}}}},
                      {{"cmd", "sleep_ms"}, {"ms", kRecordMs}},
                      {{"cmd", "stopLocalRecord"}},
                      getVersion}));
  ASSERT_TRUE(b.sendAll({{{"cmd", "initLocalRecord"}, {"recordType", 4}, {"userId", kUserB}},
                      {{"cmd", "setLocalRecordCallback"}},
                      configCommand(folder),
                      {{"cmd", "startLocalRecord"},
                       {"layout", 1},
                       {"members", {{{"userId", kUserB}, {"name", "Bob"}}, {{"userId", kUserA}, {"name", "Alice"}}}}},
                      // A member viewed only once the recording runs joins it then.
                      {{"cmd", "startRemoteView"}, {"userId", kUserA}, {"streamType", 0}},
                      {{"cmd", "sleep_ms"}, {"ms", kPauseAfterMs}},
                      {{"cmd", "pauseLocalRecord"}},
                      {{"cmd", "sleep_ms"}, {"ms", kPauseMs}},
                      {{"cmd", "resumeLocalRecord"}},
                      {{"cmd", "sleep_ms"}, {"ms", kUpdateAfterResumeMs}},
                      // B alone left: its camera fills the canvas.
                      {{"cmd", "updateLocalRecord"}, {"layout", 1}, {"members", {{{"userId", kUserB}, {"name", "Bob"}}}}},
                      {{"cmd", "sleep_ms"}, {"ms", kRecordMs - kPauseAfterMs - kPauseMs - kUpdateAfterResumeMs}},
                      {{"cmd", "stopLocalRecord"}},
                      getVersion}));
  const std::optional<json> startedA = a.waitFor(SdkClientLines::callback("onLocalRecordStarted"));
  const std::optional<json> startedB = b.waitFor(SdkClientLines::callback("onLocalRecordStarted"));
  ASSERT_TRUE(startedA.has_value()) << a.text();
  ASSERT_TRUE(startedB.has_value()) << b.text();
  ASSERT_TRUE(a.waitFor(SdkClientLines::returnOf("getSDKVersion"), kRecordMs + kBoundMs).has_value()) << a.text();
  ASSERT_TRUE(b.waitFor(SdkClientLines::returnOf("getSDKVersion"), kRecordMs + kBoundMs).has_value()) << b.text();
  EXPECT_FALSE(a.waitFor(SdkClientLines::callback("onLocalRecordError"), 0).has_value()) << a.text();
  EXPECT_FALSE(b.waitFor(SdkClientLines::callback("onLocalRecordError"), 0).has_value()) << b.text();

  // Two files, the ones the events named.
  const fs::path fileA = startedPath(*startedA);
  const fs::path fileB = startedPath(*startedB);
  std::printf("[ figures  ] files: %s, %s\n", fileA.filename().c_str(), fileB.filename().c_str());
  EXPECT_NE(fileA, fileB);
  std::vector<fs::path> named = {fs::weakly_canonical(fileA), fs::weakly_canonical(fileB)};
  std::sort(named.begin(), named.end());
  std::vector<fs::path> written;
  for (const fs::path& f : filesIn(folder)) written.push_back(fs::weakly_canonical(f));
  ASSERT_EQ(written, named);

  // A's file: Matroska with one H.264 stream of the configured size and one
  // AAC stream, 10 s long.
  const Probed probedA = probe(fileA, dir() / "ffprobe-a.log");
  const std::vector<std::string> streams = {"aac,audio", "h264,video," + std::to_string(kWidth) + "," +
                                                             std::to_string(kHeight)};
  EXPECT_EQ(probedA.streams, streams);
  EXPECT_NE(probedA.formatName.find("matroska"), std::string::npos) << probedA.formatName;
  const Probed probedB = probe(fileB, dir() / "ffprobe-b.log");
  EXPECT_EQ(probedB.streams, streams);
  std::printf("[ figures  ] durations: A %.2f s recorded for 10 s, B %.2f s with 2 s of it paused\n",
              probedA.durationS, probedB.durationS);
  EXPECT_NEAR(probedA.durationS, kRecordedS, kDurationToleranceS);
  EXPECT_NEAR(probedA.durationS - probedB.durationS, kPauseMs / 1000.0, kDurationToleranceS);

  // ffmpeg decodes A's audio: both tones, throughout.
  const fs::path wav = dir() / "a-audio.wav";
  ASSERT_EQ(testsupport::runProgram({"ffmpeg", "-v", "error", "-y", "-i", fileA.string(), "-map", "0:a:0", "-ac", "1",
                                     "-ar", "48000", "-c:a", "pcm_s16le", wav.string()},
                                    dir() / "ffmpeg-audio.log"),
            0)
      << testsupport::readFileBytes(dir() / "ffmpeg-audio.log");
  const testsupport::MonoAudio audio = testsupport::readMonoWav(wav);
  ASSERT_EQ(audio.sampleRate, 48000);
  constexpr size_t kWindow = 32768;  // 0.68 s, bins of 1.46 Hz
  for (const double at : {0.25, 0.5, 0.75}) {
    const size_t from = static_cast<size_t>(at * static_cast<double>(audio.samples.size())) - kWindow / 2;
    const Spectrum s = peaksOf(audio.samples, from, kWindow, audio.sampleRate, 2, 50);
    ASSERT_EQ(s.peaksHz.size(), 2u);
    std::vector<double> peaks = s.peaksHz;
    std::sort(peaks.begin(), peaks.end());
    std::printf("[ figures  ] A's audio at %.0f %%: peaks %.1f Hz and %.1f Hz (bin %.2f Hz)\n", at * 100, peaks[0],
                peaks[1], s.binHz);
    EXPECT_LE(std::abs(peaks[0] - kToneB), s.binHz) << "B's tone at " << at;
    EXPECT_LE(std::abs(peaks[1] - kToneA), s.binHz) << "A's tone at " << at;
  }

  // ffmpeg decodes the video: A's frames of 10 s at 15 fps, each member's
  // tile (side by side, the first left) moving; B's tile of A, viewed only
  // after B's start, moving in B's file too.
  const Decoded videoA = decodeVideo(fileA, "a");
  ASSERT_TRUE(videoA.problem.empty()) << videoA.problem;
  const size_t wanted = static_cast<size_t>(kRecordedS * kRecordFps);
  std::printf("[ figures  ] A's video: %zu frames decoded of %zu\n", videoA.frames, wanted);
  EXPECT_GE(static_cast<double>(videoA.frames), kMinFrameShare * static_cast<double>(wanted));
  const double leftA = videoA.leastChange(false, 0), rightA = videoA.leastChange(true, 0);
  const Decoded videoB = decodeVideo(fileB, "b");
  ASSERT_TRUE(videoB.problem.empty()) << videoB.problem;
  // In B's file (recorded time): the update comes at 5 s. From 2 s in, the
  // subscription B asked for at the start has come and A's tile moves; after
  // the update B alone covers the canvas's top band.
  const size_t updatedAt =
      static_cast<size_t>((kPauseAfterMs + kUpdateAfterResumeMs) * kRecordFps / 1000);
  const double rightB = videoB.leastChange(true, 2 * kRecordFps, updatedAt);
  const double bandBefore = videoB.topBand(kRecordFps, updatedAt);
  const double bandAfter = videoB.topBand(updatedAt + kRecordFps / 2, videoB.frames);
  std::printf("[ figures  ] least change of a tile over one second: A's file %.2f (A), %.2f (B); "
              "B's file %.2f (A, %zu frames); B's top band %.1f before the update, %.1f after\n",
              leftA, rightA, rightB, videoB.frames, bandBefore, bandAfter);
  EXPECT_GT(leftA, kMinTileChange);
  EXPECT_GT(rightA, kMinTileChange);
  EXPECT_GT(rightB, kMinTileChange);
  EXPECT_LT(bandBefore, kBlackBand);
  EXPECT_GT(bandAfter, kCoveredBand);

  // A folder the recorder refuses: the error event, no file anywhere.
  const size_t before = filesIn(folder).size();
  ASSERT_TRUE(a.sendAll({configCommand(refused), {{"cmd", "startLocalRecord"}, {"layout", 1},
                      {"members", {{{"userId", kUserA}, {"name", "Alice"}}}}}}));
  const std::optional<json> error = a.waitFor(SdkClientLines::callback("onLocalRecordError"));
  ASSERT_TRUE(error.has_value()) << a.text();
  EXPECT_EQ(SdkClientLines::integer(SdkClientLines::member(*error, "args"), "errCode"), -10002);
  ASSERT_TRUE(a.sendAll({{{"cmd", "stopLocalRecord"}}, {{"cmd", "destroyLocalRecord"}}, getVersion}));
  ASSERT_TRUE(a.waitFor(SdkClientLines::returnOf("getSDKVersion")).has_value()) << a.text();
  EXPECT_FALSE(a.waitFor(SdkClientLines::callback("onLocalRecordStarted"), 0).has_value()) << a.text();
  EXPECT_FALSE(fs::exists(refused));
  EXPECT_EQ(filesIn(folder).size(), before);

  // The signature in neither program's lines nor the SDK's log files.
  for (Client* client : {&a, &b}) EXPECT_EQ(client->text().find(kUserSig), std::string::npos);
  for (const char* logs : {"logs-a", "logs-b"}) {
    EXPECT_TRUE(fs::is_directory(dir() / logs)) << logs;
    for (const fs::path& file : filesIn(dir() / logs))
      EXPECT_EQ(testsupport::readFileBytes(file).find(kUserSig), std::string::npos) << file;
  }
}

}  // namespace
}  // namespace sdk_client_record_test
