// The room's pull of the mixed remote audio (one audio subscription, so its
// counters run) beside the media-engine adapter's render pull alone, on the
// fake engine, 10 ms blocks of 48 kHz stereo, alternating in one run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "bench/mervo_bench_table.h"
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/event_loop_thread.h"
#include "mervo/common/foundation/net/loop_test_support.h"
#include "mervo/modules/core/media_engine/media_engine.h"
#include "mervo/modules/core/room/room.h"
#include "mervo/modules/core/room/testing/recording_room_callback.h"
#include "mervo/modules/core/subscribe/audio_subscriber.h"
#include "vesmo/engine/api/testing/instance/fake_engine_instance.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
using mervo_bench::FigureTable;

constexpr const char* kRoom = "bench-pull";
constexpr int kPullsPerRound = 20000;
constexpr int kRounds = 20;
constexpr int32_t kRate = 48000;
constexpr int32_t kChannels = 2;
constexpr int32_t kBlockSamples = kRate / 100;
// 480 samples * 2 channels * 2 bytes = 1,920 bytes, exactly one 10 ms block.
constexpr int32_t kBlockBytes = kBlockSamples * kChannels * 2;
constexpr char kPull[] = "mixed pull (k/s)";

// Defines the row during static initialisation, before the benchmark adds figures under the same
// label.
const bool figuresDefined = [] {
  FigureTable::instance().define(80, kPull, "getRenderData", ">= 0.95");
  return true;
}();

// A room with one subscribed remote stream, on its own event loop thread. Creating, entering,
// subscribing and releasing the room all go through callOnLoop, so they run on that loop and not
// on the benchmark's thread.
struct PullRoom {
  PullRoom() {
    mervo::logSetLevel(mervo::kLogError);
    loopThread = std::make_unique<mervo::net::EventLoopThread>("room_mgr");
    loop = loopThread->startLoop();
    callback = std::make_shared<mervo::testing::RecordingRoomCallback>();
    mervo::RoomParams params;
    params.userId = "bench-user";
    params.roomId = kRoom;
    params.callback = callback;
    room = mervo::net::loop_test::callOnLoop(loop, [&] {
      auto made = mervo::Room::create(loop, params);
      made->enter();
      // Reports the entry as successful directly, in place of a server's reply.
      made->onEnterRoomInLoop(kRoom, mervo::Status::OK(), "uid", 0);
      mervo::AudioSubscriberConfig config;
      config.roomId = kRoom;
      config.localUserId = "bench-user";
      config.remoteUserId = "peer";
      config.streamId = "peer-audio";
      config.subscribeId = 1;
      config.roomCallback = callback;
      config.mediaEngine = made->mediaEngine();
      config.callbackPool = made->callbackPool();
      // The id matches config.subscribeId, and the subscriber gets the room's own media engine and
      // callback pool.
      made->addAudioSubscriptionForTesting(
          1, std::make_shared<mervo::AudioSubscriber>(loop, made->nextIceLoop(), config));
      return made;
    });
    // The engine's mix hands out a 10 ms block, so a pull has samples to give.
    for (ime::fake::FakeAudioStream* stream : ime::fake::Instance().AudioStreams()) {
      // Each stream gets 960 samples of the constant value 300, 480 per channel.
      stream->SetRenderBlock(ime::fake::AudioBlock{std::vector<int16_t>(kBlockSamples * kChannels, 300), kBlockSamples,
                                                   kRate, kChannels, 0});
    }
  }
  // The room has to be released on the loop while the loop still runs; only then may the thread
  // that provides it go.
  ~PullRoom() {
    mervo::net::loop_test::callOnLoop(loop, [this] {
      room.reset();
      return 0;
    });
    loopThread.reset();
  }

  std::unique_ptr<mervo::net::EventLoopThread> loopThread;
  // Not owned: it comes from loopThread and must not be used after that is reset.
  mervo::net::EventLoop* loop = nullptr;
  std::shared_ptr<mervo::testing::RecordingRoomCallback> callback;
  std::shared_ptr<mervo::Room> room;
};

// Each pull adds the samples it says it gave to *samples: the first out
// value, which the engine's pull fills with samples per channel, times the
// channels.
template <typename Pull>
double pullsPerSecond(int32_t* rate, int32_t* channels, int64_t* samples, Pull pull) {
  const SteadyClock::time_point start = SteadyClock::now();
  // Both out values are cleared before every pull, so one that writes nothing adds 0 instead of
  // repeating the previous pull's 960 samples.
  for (int i = 0; i < kPullsPerRound; ++i) {
    *rate = 0;
    *channels = 0;
    pull();
    *samples += int64_t{*rate} * *channels;
  }
  const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
  // 20,000 pulls in 0.01 s give 2,000,000 per second.
  return kPullsPerRound / seconds;
}

void BM_MixedAudioPull(benchmark::State& state) {
  // Static, so the room is built on the first call and shared by all repetitions; the set-up stays
  // outside the timed rounds.
  static PullRoom pullRoom;
  mervo_bench::PinnedScope pinned(mervo_bench::kFeederCpu);
  std::vector<uint8_t> block(kBlockBytes);
  int32_t rate = 0;
  int32_t channels = 0;
  mervo::Room& room = *pullRoom.room;
  // The room's own engine, so the bare pulls draw on the same fake streams as the room's.
  mervo::MediaEngine& engine = *room.mediaEngine();
  room.getMixedAudioData(block.data(), kBlockBytes, &rate, &channels);  // the one first-frame report
  std::vector<double> ours, bare;
  int64_t oursSamples = 0, bareSamples = 0;
  for (auto _ : state) {
    // Each round times one batch through the room and then one on the engine, storing a rate for
    // each.
    for (int round = 0; round < kRounds; ++round) {
      ours.push_back(pullsPerSecond(&rate, &channels, &oursSamples, [&] {
        room.getMixedAudioData(block.data(), kBlockBytes, &rate, &channels);
      }));
      bare.push_back(pullsPerSecond(&rate, &channels, &bareSamples, [&] {
        engine.getRenderData(block.data(), kBlockBytes, &rate, &channels);
      }));
      benchmark::DoNotOptimize(block.data());
    }
  }
  // For one iteration this is 20 * 20,000 = 400,000 pulls, or 384,000,000 samples at 960 each.
  // Checking against that total as well catches the case where both sides fall short by the same
  // amount.
  const double pulls = static_cast<double>(state.iterations()) * kRounds * kPullsPerRound;
  if (!mervo_bench::SameWork(
          state, kPull,
          {{"samples pulled", double(oursSamples), double(bareSamples)},
           {"samples of whole 10 ms blocks", double(oursSamples), pulls * kBlockSamples * kChannels}})) {
    return;
  }
  // The figure is the plain mean of the per-round rates, divided by 1,000 for the table: 2,000,000
  // pulls per second is entered as 2000.
  double oursSum = 0, bareSum = 0;
  for (double v : ours) oursSum += v;
  for (double v : bare) bareSum += v;
  FigureTable::instance().addOurs(kPull, oursSum / ours.size() / 1000.0);
  FigureTable::instance().addReference(kPull, bareSum / bare.size() / 1000.0);
  state.counters["ours_kps"] = oursSum / ours.size() / 1000.0;
  state.counters["bare_kps"] = bareSum / bare.size() / 1000.0;
}

// UseRealTime bases the framework's own timing on wall-clock time; the table figures come from the
// steady clock in pullsPerSecond.
BENCHMARK(BM_MixedAudioPull)->Iterations(1)->UseRealTime()->Repetitions(mervo_bench::kRepetitions);

}  // namespace
