// The inter-arrival times of the pre-processed microphone's frame callback
// in the transcription format (16 kHz mono) over 60 s, on the real engine
// and the virtual microphone, this process entered into the reference RTC
// service's Janus videoroom with its microphone published. Beside it, in the
// same run and for the same time, a plain thread sleeping to the same
// steady clock's 10 ms ticks: the pace a bare timer of that period keeps on
// this machine. p50 and p99 of both; both sides must have ticked about as
// often. Needs root (Janus in a network namespace), janus and GStreamer.
// CORANDEL_JITTER_SECONDS shortens the run.
#include <benchmark/benchmark.h>

#include <signal.h>

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/mervo_arrival_gaps.h"
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/mervo_sdk/include/nq_rtc_cloud_impl.h"
#include "platform/audio/backend.h"
#include "platform/audio/virtual_backend.h"
#include "platform/dispatch/main_queue.h"
#include "platform/screen/backend.h"
#include "platform/screen/virtual_backend.h"
#include "platform/video/capture/capture_backend.h"
#include "platform/video/capture/virtual_camera_backend.h"
#include "tests/sdk/sdk_client_audio_scene.h"
#include "tests/support/temporary_folder.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kUserSig = "us-jitter-61b8";
constexpr const char* kAppId = "ak-jitter-0d4f";
constexpr const char* kRoom = "room-jitter";
constexpr const char* kUser = "alice";
constexpr int kDefaultSeconds = 60;
constexpr auto kPeriod = std::chrono::milliseconds(10);
constexpr uint32_t kFrameBytes = 320;
// The two sides' counts may differ by this share before the run is refused.
constexpr double kCountTolerance = 0.01;
constexpr int kBoundMs = 30000;

using bench::Arrivals;

class Application : public mervo::NqRTCAudioFramePlayCallback {
 public:
  void onAudioFrame(int32_t kind, mervo::MERVOAudioFrame* frame, const char* userId) override {
    if (!recording.load()) return;
    if (kind == mervo::kMERVOAudioFramePreProcessedMic && frame != nullptr && frame->length == kFrameBytes &&
        userId == nullptr) {
      arrivals.stamp();
    } else {
      wrong.fetch_add(1);
    }
  }
  std::atomic<bool> recording{false};
  Arrivals arrivals;
  std::atomic<int64_t> wrong{0};
};

class Entry : public mervo::NqRTCCloudCallback {
 public:
  void onEnterRoom(int32_t result) override { entered.store(result); }
  std::atomic<int32_t> entered{0};
};

using bench::Percentiles;
using bench::percentilesOf;

// Runs the Qt events and the main queue (the SDK's device layers post there)
// until `done` holds or the bound passes.
template <typename Done>
bool pumpUntil(Done done, int boundMs) {
  const auto until = Clock::now() + std::chrono::milliseconds(boundMs);
  while (!done() && Clock::now() < until) {
    QCoreApplication::processEvents();
    platform::dispatch::runMainQueueUntilIdle();
    QThread::msleep(1);
  }
  return done();
}

void BM_PreProcessedMicJitterThroughJanus(benchmark::State& state) {
  ::signal(SIGPIPE, SIG_IGN);
  const char* asked = std::getenv("CORANDEL_JITTER_SECONDS");
  const int seconds = asked ? std::max(1, std::atoi(asked)) : kDefaultSeconds;
  const std::string skip = sdkaudio::skipReason();
  if (!skip.empty()) {
    state.SkipWithError(skip.c_str());
    return;
  }
  int argc = 1;
  char name[] = "mervo_preprocessed_janus_jitter_benchmarks";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  mervo::logSetLevel(mervo::kLogError);
  testsupport::TemporaryFolder folder("corandel-jitter-bench");
  std::string noNetns;
  sdkaudio::JanusRtcService service(folder.path() / "service", kAppId, kUserSig, &noNetns);
  if (!service.running()) {
    state.SkipWithError(noNetns.c_str());
    return;
  }
  service.reset();

  auto audio = platform::audio::VirtualBackend::create();
  audio->addDevice(platform::audio::VirtualDeviceSpec::microphone("virtual-mic", "Virtual Microphone"));
  audio->addDevice(platform::audio::VirtualDeviceSpec::speaker("virtual-speaker", "Virtual Speaker"));
  // A quiet tone: the microphone is never digitally silent.
  audio->setInputSine(audio->deviceId("virtual-mic"), 440, -50);
  platform::audio::ScopedBackend scopedAudio(audio);
  auto cameras = platform::video::VirtualCameraBackend::create();
  cameras->addCamera(platform::video::VirtualCameraSpec::camera("virtual-camera", "Virtual Camera", {{640, 480}}));
  platform::video::ScopedBackend scopedCameras(cameras);
  auto screens = platform::screen::VirtualScreenBackend::create();
  platform::screen::VirtualScreenSpec screen;
  screen.bounds = {{0, 0}, {1920, 1080}};
  screen.localizedName = "Virtual Screen";
  screens->addScreen(screen);
  platform::screen::ScopedBackend scopedScreens(screens);

  mervo::NqRTCCloud* cloud = mervo::NqRTCCloudImpl::getInstance();
  Entry entry;
  cloud->addCallback(&entry);
  mervo::MERVOParamsExt params;
  params.strSdkAppId = kAppId;
  const std::string server = service.baseUrl();
  params.serverAddress = server.c_str();
  params.userId = kUser;
  params.userSig = kUserSig;
  params.strRoomId = kRoom;
  cloud->enterRoom(params, static_cast<mervo::MERVOAppScene>(0));
  const bool entered = pumpUntil([&] { return entry.entered.load() != 0; }, kBoundMs) && entry.entered.load() > 0;
  Application application;
  mervo::MERVOAudioFrameFormat format;
  format.sample_rate = 16000;
  format.channel = 1;
  Arrivals reference;
  bool delivered = false;
  if (entered) {
    cloud->startLocalAudio(static_cast<mervo::MERVOAudioQuality>(0));
    cloud->setLocalPreProcessedMicAudioFrameCallback(&application, &format);
    // The first frames, before the figure's window opens.
    application.recording.store(true);
    delivered = pumpUntil([&] { return application.arrivals.count() >= 100; }, kBoundMs);
  }
  Application measured;
  for (auto _ : state) {
    if (!delivered) break;
    cloud->setLocalPreProcessedMicAudioFrameCallback(&measured, &format);
    std::atomic<bool> ticking{true};
    measured.recording.store(true);
    std::thread timer([&] {
      const auto start = Clock::now();
      for (int64_t n = 1; ticking.load(); ++n) {
        std::this_thread::sleep_until(start + n * kPeriod);
        reference.stamp();
      }
    });
    pumpUntil([] { return false; }, seconds * 1000);
    measured.recording.store(false);
    ticking.store(false);
    timer.join();
  }
  cloud->setLocalPreProcessedMicAudioFrameCallback(nullptr, nullptr);
  cloud->exitRoom();
  pumpUntil([] { return false; }, 500);
  cloud->removeCallback(&entry);
  mervo::NqRTCCloudImpl::destroyInstance();
  if (!entered || !delivered) {
    state.SkipWithError(entered ? "no pre-processed frames" : "the room was not entered");
    return;
  }

  const std::vector<Clock::time_point> ours = measured.arrivals.stamps();
  const std::vector<Clock::time_point> ticks = reference.stamps();
  const double difference =
      std::fabs(static_cast<double>(ours.size()) - static_cast<double>(ticks.size())) / std::max<size_t>(ticks.size(), 1);
  if (measured.wrong.load() != 0 || ours.size() < 2 || difference > kCountTolerance) {
    std::fprintf(stdout, "\n%zu callback calls (%lld wrong), %zu timer ticks\n", ours.size(),
                 static_cast<long long>(measured.wrong.load()), ticks.size());
    state.SkipWithError("the two sides did not tick alike");
    return;
  }
  const Percentiles sdk = percentilesOf(ours);
  const Percentiles timer = percentilesOf(ticks);
  state.counters["sdk_calls_per_s"] = static_cast<double>(ours.size()) / seconds;
  state.counters["sdk_p50_ms"] = sdk.p50;
  state.counters["sdk_p99_ms"] = sdk.p99;
  state.counters["timer_p50_ms"] = timer.p50;
  state.counters["timer_p99_ms"] = timer.p99;
  std::fprintf(stdout,
               "\npre-processed mic callback through Janus over %d s: %zu calls (%.2f/s), inter-arrival p50 %.3f ms "
               "p99 %.3f ms; plain 10 ms timer thread: %zu ticks, p50 %.3f ms p99 %.3f ms; p99 ratio %.3f\n",
               seconds, ours.size(), static_cast<double>(ours.size()) / seconds, sdk.p50, sdk.p99, ticks.size(),
               timer.p50, timer.p99, timer.p99 > 0 ? sdk.p99 / timer.p99 : 0.0);
}
BENCHMARK(BM_PreProcessedMicJitterThroughJanus)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
