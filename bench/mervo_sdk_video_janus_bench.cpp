// Capture to the application's render callback through Janus, SDK to SDK:
// program A's virtual camera paints the numbered test pattern at 1280x720
// and stamps each picture as it hands it to the SDK; program B renders A
// through an I420 render callback that stamps each picture on arrival. Each
// picture B gets is paired with its capture by the number it carries. Beside
// it, on the same feed and in the same run, GStreamer's webrtcbin subscriber
// (rtph264depay, avdec_h264) stamps its decoded pictures, as the reference.
#include <benchmark/benchmark.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "mervo/modules/core/testing/janus_test_support.h"
#include "mervo/modules/core/testing/video_test_pattern.h"
#include "tests/support/gst_feed_subscriber.h"
#include "tests/support/i420_frame_file.h"
#include "tests/support/program.h"
#include "tests/support/sdk_client_lines.h"

namespace {

using nlohmann::json;
using mervo::testing::VideoTestPattern;

constexpr const char* kUserSig = "rtc-user-sig";
constexpr const char* kAppId = "rtc-app-id";
constexpr const char* kRoom = "room-bench";
// Pictures skipped while the sender ramps up, then the window measured.
constexpr auto kWarmUp = std::chrono::seconds(12);
// Counted from the end of the warm-up. The benchmark sleeps through both in one go and picks the
// pictures by arrival time afterwards.
constexpr auto kWindow = std::chrono::seconds(15);
constexpr auto kBound = std::chrono::seconds(20);

// The result of measure for one receiver, with delays in milliseconds. When nothing could be
// paired it keeps these zeros and empty sets, which sameWork then turns into a failure if it holds
// for both sides.
struct Latency {
  size_t paired = 0;
  double p50 = 0;
  double p95 = 0;
  double fps = 0;
  // What was decoded: the pictures' numbers and sizes.
  std::set<uint32_t> numbers;
  std::set<std::string> sizes;
};

// Whether both sides decoded the same pictures at the same sizes (a few
// missed at the window's edges allowed): otherwise the ratio compares two
// different loads.
bool sameWork(const Latency& a, const Latency& b, std::string* why) {
  // Counts the numbers present in both sets; count() on a set gives 0 or 1.
  size_t both = 0;
  for (uint32_t n : a.numbers) both += b.numbers.count(n);
  const size_t most = std::max(a.numbers.size(), b.numbers.size());
  // At least nine tenths of the larger set must be shared, in whole numbers to avoid rounding.
  // With 225 and 220 pictures, 205 in common pass (2050 against 2025) and 202 fail (2020). The
  // test for 0 is needed because two empty sets would otherwise pass as equal work.
  if (most == 0 || both * 10 < most * 9) {
    *why = std::to_string(both) + " pictures decoded by both of " + std::to_string(a.numbers.size()) + " and " +
           std::to_string(b.numbers.size());
    return false;
  }
  // The sets must be equal, so a size that one side decoded even once and the other did not is
  // enough to fail.
  if (a.sizes != b.sizes) {
    *why = "different sizes decoded";
    return false;
  }
  return true;
}

// Reads pairs of picture number and capture time until the first text that is not a number. A file
// that can't be opened gives an empty map, and measure then pairs nothing. If a number occurs
// twice, the later time replaces the earlier one.
std::map<uint32_t, int64_t> readStamps(const std::filesystem::path& path) {
  std::map<uint32_t, int64_t> stamps;
  std::ifstream in(path);
  unsigned long long number = 0;
  long long at = 0;
  // The pattern's number is the counter's low 16 bits; a run is far shorter.
  while (in >> number >> at) stamps[static_cast<uint32_t>(number & 0xffff)] = at;
  return stamps;
}

// Pictures arriving within [fromMs, toMs) paired with their captures.
Latency measure(const testsupport::I420FrameFile& file, const std::map<uint32_t, int64_t>& stamps, int64_t fromMs,
                int64_t toMs) {
  Latency l;
  std::vector<double> delays;
  int64_t first = -1, last = -1;
  for (size_t i = 0; i < file.size(); ++i) {
    const testsupport::I420FrameEntry& e = file.entries()[i];
    // The window is tested before the picture is read and decoded, so the pictures of the warm-up
    // cost neither file reads nor decoding.
    if (e.arrivalUnixMs < fromMs || e.arrivalUnixMs >= toMs) continue;
    const std::vector<uint8_t> picture = file.read(i);
    if (picture.empty()) continue;
    // The number painted into the picture is the link to its capture. Pictures whose number can't
    // be decoded or has no stamp are left out of all the figures, the frame rate included.
    const std::optional<uint32_t> number = VideoTestPattern::decodeNumber(picture.data(), e.width, e.height);
    if (!number) continue;
    const auto stamp = stamps.find(*number);
    if (stamp == stamps.end()) continue;
    // Both times are Unix milliseconds taken on the same machine, so their difference is the delay
    // with no clock offset between hosts to correct.
    delays.push_back(static_cast<double>(e.arrivalUnixMs - stamp->second));
    // A set, so a picture delivered twice counts once here but twice in `paired` and in the
    // delays.
    l.numbers.insert(*number);
    l.sizes.insert(std::to_string(e.width) + "x" + std::to_string(e.height));
    if (first < 0) first = e.arrivalUnixMs;
    last = e.arrivalUnixMs;
  }
  l.paired = delays.size();
  if (delays.empty()) return l;
  std::sort(delays.begin(), delays.end());
  // Both percentiles are read by index from the sorted delays, without interpolation. For 225
  // delays p50 is index 112 and p95 is index 213 (21375 / 100, rounded down); for an even count
  // p50 is the upper of the two middle values.
  l.p50 = delays[delays.size() / 2];
  l.p95 = delays[std::min(delays.size() - 1, delays.size() * 95 / 100)];
  // N pictures span N - 1 intervals, hence the subtraction: 226 pictures with 15000 ms from first
  // to last give 15.0 fps. A single picture, or several with the same arrival time, gives 0
  // instead of a division by zero.
  l.fps = last > first ? static_cast<double>(delays.size() - 1) * 1000.0 / static_cast<double>(last - first) : 0;
  return l;
}

// The wall clock, because the window's limits are compared with the arrival times stored in the
// frame files.
int64_t nowUnixMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string join(const std::set<std::string>& texts) {
  std::string joined;
  for (const std::string& t : texts) joined += (joined.empty() ? "" : " ") + t;
  return joined;
}

std::string line(const json& command) { return command.dump() + "\n"; }

json enterCommand(const testsupport::ReferenceServer& service, const std::string& userId) {
  return {{"cmd", "enterRoom"},
          {"params",
           {{"strSdkAppId", kAppId},
            {"serverAddress", service.baseUrl()},
            {"userId", userId},
            {"userSig", kUserSig},
            {"strRoomId", kRoom}}},
          {"scene", 0}};
}

// Waits up to `kBound` for a callback line of this name and says whether it came. The line's other
// contents are dropped, as the callers here need just the event.
bool waitForCallback(testsupport::SdkClientLines& lines, const std::string& name) {
  return lines
      .waitFor([&](const json& l) {
        return testsupport::SdkClientLines::text(l, "type") == "callback" &&
               testsupport::SdkClientLines::text(l, "name") == name;
      },
               static_cast<int>(std::chrono::milliseconds(kBound).count()))
      .has_value();
}

void BM_SdkCaptureToRenderCallbackOverJanus(benchmark::State& state) {
  ::signal(SIGPIPE, SIG_IGN);
  mervo::testing::janus::Needs needs;
  // The elements the reference subscriber is built on. They are named before start() so that the
  // usable() check below can turn a missing one into a skip.
  needs.gstElements = {"webrtcbin", "avdec_h264"};
  mervo::testing::janus::JanusRoomService room("sdk-video-bench", needs);
  room.start();
  if (!room.usable()) {
    state.SkipWithError((room.skip() + room.problem()).c_str());
    return;
  }
  room.call("POST", "http/config", {{"app_config", {{"enableMediaSecure", true}}}});
  const std::filesystem::path dir = room.dir();
  const std::filesystem::path stamps = dir / "a-stamps.txt";
  const std::filesystem::path rendered = dir / "b-rendered.yuv";
  for (auto _ : state) {
    auto b = testsupport::BackgroundProgram::start({CORANDEL_SDK_CLIENT, "--callback", "at-start"}, dir / "b.log");
    auto a = testsupport::BackgroundProgram::start(
        {CORANDEL_SDK_CLIENT, "--callback", "at-start", "--camera-picture", "pattern", "--camera-stamps",
         stamps.string()},
        dir / "a.log");
    if (!a || !b) {
      state.SkipWithError("the SDK client program did not start");
      return;
    }
    testsupport::SdkClientLines aLines(dir / "a.log"), bLines(dir / "b.log");
    b->writeInput(line(enterCommand(*room.server(), "bob")));
    // The encoder parameters go in ahead of enterRoom in the same write, so they are set before A
    // has anything to publish.
    a->writeInput(line({{"cmd", "setVideoEncoderParam"},
                        {"params", {{"resolution", 112}, {"fps", 15}, {"maxBitrate", 1000}, {"minBitrate", 500}}}}) +
                  line(enterCommand(*room.server(), "alice")));
    if (!waitForCallback(bLines, "onEnterRoom") || !waitForCallback(aLines, "onEnterRoom")) {
      state.SkipWithError("no entry");
      return;
    }
    a->writeInput(line({{"cmd", "startLocalPreview"}}));
    if (!waitForCallback(bLines, "onUserVideoAvailable")) {
      state.SkipWithError("B never heard of A's camera");
      return;
    }
    // Setting the callback first means that pictures are recorded from the start of the view.
    // streamType 0 asks for the camera's stream, where the screen benchmark asks for 2.
    b->writeInput(line({{"cmd", "setRemoteVideoRenderCallback"},
                        {"userId", "alice"},
                        {"pixelFormat", 1},
                        {"file", rendered.string()}}) +
                  line({{"cmd", "startRemoteView"}, {"userId", "alice"}, {"streamType", 0}}));
    const std::string streamId = room.waitForPublishedStream("video", "camera");
    const json feed = room.waitForFeed(streamId);
    testsupport::GstFeedSubscriber::Options watching;
    watching.video = true;
    // A feed that was not found becomes a null subscriber, so the check below covers both that
    // case and a subscriber that could not be made.
    std::unique_ptr<testsupport::GstFeedSubscriber> gst =
        feed.is_null() ? nullptr : room.watchFeed(feed, "gst-bench", watching);
    if (!waitForCallback(bLines, "onFirstVideoFrame") || !gst) {
      state.SkipWithError("no picture at B or no GStreamer subscriber");
      return;
    }
    // The window is fixed in advance rather than read from the clock after the sleep, so it is
    // exactly 15000 ms even if the sleep runs over. If the clock now reads 1000000, `from` is
    // 1012000 and `to` is 1027000.
    const int64_t from = nowUnixMs() + std::chrono::milliseconds(kWarmUp).count();
    std::this_thread::sleep_for(kWarmUp + kWindow);
    const int64_t to = from + std::chrono::milliseconds(kWindow).count();
    // The subscriber is stopped before its pictures are opened, while A and B run on until the
    // figures are printed.
    gst->stop();
    std::string why;
    const std::optional<testsupport::I420FrameFile> ours = testsupport::I420FrameFile::open(rendered, &why);
    const std::optional<testsupport::I420FrameFile> reference = gst->pictures(&why);
    if (!ours || !reference) {
      state.SkipWithError(("pictures unreadable: " + why).c_str());
      return;
    }
    // One map of capture times and one window serve both measurements, so a difference between the
    // two results comes from the receiving sides.
    const std::map<uint32_t, int64_t> captured = readStamps(stamps);
    const Latency sdk = measure(*ours, captured, from, to);
    const Latency gstLatency = measure(*reference, captured, from, to);
    state.counters["p50_ms"] = sdk.p50;
    state.counters["p95_ms"] = sdk.p95;
    state.counters["fps"] = sdk.fps;
    state.counters["paired"] = static_cast<double>(sdk.paired);
    state.counters["gst_p50_ms"] = gstLatency.p50;
    state.counters["gst_p95_ms"] = gstLatency.p95;
    state.counters["gst_fps"] = gstLatency.fps;
    state.counters["gst_paired"] = static_cast<double>(gstLatency.paired);
    // Below 1 the SDK's p95 delay is the shorter one: 90 ms against 120 ms gives 0.75. When the
    // reference paired nothing its p95 is 0, and the ratio is reported as 0 instead of dividing by
    // it.
    state.counters["p95_ratio"] = gstLatency.p95 > 0 ? sdk.p95 / gstLatency.p95 : 0.0;
    std::printf("sizes decoded: SDK %s, GStreamer %s\n", join(sdk.sizes).c_str(), join(gstLatency.sizes).c_str());
    std::printf("capture to B's render callback over %lld s at 1280x720: p50 %.0f ms, p95 %.0f ms, %.1f fps, %zu "
                "paired; GStreamer on the same feed: p50 %.0f ms, p95 %.0f ms, %.1f fps, %zu paired; p95 ratio %.2f\n",
                static_cast<long long>(std::chrono::seconds(kWindow).count()), sdk.p50, sdk.p95, sdk.fps, sdk.paired,
                gstLatency.p50, gstLatency.p95, gstLatency.fps, gstLatency.paired,
                gstLatency.p95 > 0 ? sdk.p95 / gstLatency.p95 : 0.0);
    a->stop();
    b->stop();
    std::filesystem::remove(rendered);
    // Comes after the printing and the clean-up, so a rejected run still shows its figures and
    // leaves neither program running.
    if (!sameWork(sdk, gstLatency, &why)) {
      state.SkipWithError(("the SDK and GStreamer did not do the same work: " + why).c_str());
      return;
    }
  }
}
// A single iteration, as one pass already contains 27 s of warm-up and window. Real time is used
// since this thread spends that time asleep.
BENCHMARK(BM_SdkCaptureToRenderCallbackOverJanus)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
