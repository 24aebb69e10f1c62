// The inter-arrival times of the pre-processed microphone's frame callback
// (the meeting client's transcription format, 16 kHz mono) over 60 s, beside
// those of a bare callback on the same pre-processed source in the same run:
// what the facade's sink adds to the source's own 10 ms pace. p50 and p99 of
// both; both sides must have seen the same blocks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/mervo_arrival_gaps.h"
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/mervo_sdk/include/nq_rtc_cloud_impl.h"
#include "mervo/modules/core/testing/recording_room_manager.h"
#include "mervo/modules/media_source/media_registry.h"
#include "mervo/modules/media_source/pre_processed_audio_source.h"
#include "platform/audio/virtual_backend.h"
#include "platform/video/capture/capture_backend.h"
#include "platform/video/capture/virtual_camera_backend.h"

namespace {

// Drives the facade's pre-processed microphone source with 10 ms blocks for a set time and stamps
// deliveries on two paths: the application's callback behind the facade, and a bare callback on
// the source itself. Virtual devices and a recording room stand in for real ones. One flag opens
// and closes the feed for both paths. Percentiles are reported only if the application saw no
// unexpected frame and the two counts differ by at most one.
constexpr const char* kUser = "me";
constexpr const char* kRoom = "r1";
constexpr int kDefaultSeconds = 60;
constexpr const char* kReferenceEntry = "JitterReference";

using Clock = std::chrono::steady_clock;

using bench::Arrivals;

class Application : public mervo::NqRTCAudioFramePlayCallback {
 public:
  void onAudioFrame(int32_t kind, mervo::MERVOAudioFrame* frame, const char* userId) override {
    // 10 ms of 16 kHz mono is 160 samples, or 320 bytes at two bytes each. A frame of another kind
    // or size, or one with a user id, counts as wrong, and a single wrong one voids the run.
    if (kind == mervo::kMERVOAudioFramePreProcessedMic && frame->length == 320 && userId == nullptr) {
      arrivals.stamp();
    } else {
      wrong.fetch_add(1);
    }
  }
  Arrivals arrivals;
  std::atomic<int64_t> wrong{0};
};

class JitterFacade : public mervo::NqRTCCloudImpl {
 public:
  explicit JitterFacade(std::shared_ptr<mervo::testing::RecordingRoomManager> room)
      : NqRTCCloudImpl([room] { return room; }) {}
  ~JitterFacade() override { release(); }
  // Sets the in-room state directly instead of calling enterRoom. The benchmark later looks the
  // microphone source up by the same kUser that is set here.
  void enterAndPublish() {
    setEntryIds(kUser, kRoom);
    roomInstance();
    setRoomState(kRoomStateInRoom);
    startLocalAudio(mervo::MERVOAudioQuality(1));
  }
};

using bench::Percentiles;
using bench::percentilesOf;

void BM_PreProcessedMicFrameInterArrival(benchmark::State& state) {
  const char* asked = std::getenv("CORANDEL_JITTER_SECONDS");
  // Unset means 60 s. Text that is no number parses as 0 and is raised to 1, so the divisions by
  // seconds below never meet zero.
  const int seconds = asked ? std::max(1, std::atoi(asked)) : kDefaultSeconds;
  mervo::logSetLevel(mervo::kLogError);
  platform::audio::setBackend(platform::audio::VirtualBackend::create());
  platform::video::setBackend(platform::video::VirtualCameraBackend::create());
  auto room = std::make_shared<mervo::testing::RecordingRoomManager>();
  auto facade = std::make_unique<JitterFacade>(room);
  facade->enterAndPublish();

  // The engine's side: one 10 ms block of 48 kHz stereo per pull.
  auto source = std::dynamic_pointer_cast<mervo::PreProcessedAudioSource>(
      mervo::MediaRegistry::GetInstance().getPreProcessedMicAudioSource(mervo::makeMicAudioKey(kUser)));
  std::atomic<bool> feeding{false};
  source->SetPullDataCb([&feeding](mervo::AudioFrame* frame, uint32_t* more) {
    *more = 0;
    // 480 samples in each of two channels at two bytes make 1920; while the flag is down a pull
    // yields length 0.
    frame->length_ = feeding.load() ? 1920 : 0;
  });
  Arrivals reference;
  Application application;
  mervo::MERVOAudioFrameFormat format;
  format.sample_rate = 16000;
  format.channel = 1;
  for (auto _ : state) {
    facade->setLocalPreProcessedMicAudioFrameCallback(&application, &format);
    // Installed after the facade's entry, on the same delivery.
    source->SetPushMediaDataCb([&reference](const mervo::AudioFrame*) { reference.stamp(); }, kReferenceEntry);
    (void)source->Start();
    feeding.store(true);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    feeding.store(false);
    (void)source->Stop();
  }
  // The callbacks hold references to locals that are destroyed before the source and the facade,
  // so all three must be detached before the function returns.
  source->RemovePushMediaDataCb(kReferenceEntry);
  facade->setLocalPreProcessedMicAudioFrameCallback(nullptr, nullptr);
  source->RemovePullDataCb();

  const std::vector<Clock::time_point> ours = application.arrivals.stamps();
  const std::vector<Clock::time_point> bare = reference.stamps();
  const Percentiles sdk = percentilesOf(ours);
  const Percentiles raw = percentilesOf(bare);
  // Signed on purpose: 5999 against 6000 must give -1, where size_t would wrap to a huge value.
  const long long difference = static_cast<long long>(ours.size()) - static_cast<long long>(bare.size());
  if (application.wrong.load() != 0 || ours.size() < 2 || std::llabs(difference) > 1) {
    state.SkipWithError("the two sides saw different blocks");
    return;
  }
  state.counters["sdk_calls_per_s"] = static_cast<double>(ours.size()) / seconds;
  state.counters["sdk_p50_ms"] = sdk.p50;
  state.counters["sdk_p99_ms"] = sdk.p99;
  state.counters["source_p50_ms"] = raw.p50;
  state.counters["source_p99_ms"] = raw.p99;
  std::fprintf(stdout,
               "\npre-processed mic callback over %d s: %zu calls (%.1f/s); inter-arrival sdk p50 %.3f ms p99 %.3f ms,"
               " source p50 %.3f ms p99 %.3f ms, p99 ratio %.3f\n",
               seconds, ours.size(), static_cast<double>(ours.size()) / seconds, sdk.p50, sdk.p99, raw.p50, raw.p99,
               raw.p99 > 0 ? sdk.p99 / raw.p99 : 0.0);
}
// One iteration only: the stamps pile up across iterations while the rate divides by a single
// window. Real time, because the benchmark thread mostly sleeps.
BENCHMARK(BM_PreProcessedMicFrameInterArrival)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
