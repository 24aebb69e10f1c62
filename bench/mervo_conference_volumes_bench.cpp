// The conference's volume collection with 25 subscribed participants on the
// recording room manager, whose level getters take a scripted answer time as
// the room core's loop would. Side by side with the same getters asked while
// one lock is held across them (what a collection that waits under the
// conference lock costs the loop): the time the lock is held and the time a
// collection takes, with both sides asking the same levels.
#include "bench/mervo_bench_table.h"
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/mervo_sdk/src/nq_rtc_conference.h"
#include "mervo/modules/core/testing/recording_room_manager.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using mervo_bench::FigureTable;

// Each repetition times 10 rounds of 20 collections, so 200 per side. A locked collection asks 25
// remote levels and one local, 26 answers in a row, which at 50 us each holds the lock for about
// 1.3 ms.
constexpr int kParticipants = 25;
constexpr int kCollectionsPerRound = 20;
constexpr int kRounds = 10;
constexpr std::chrono::microseconds kAnswerDelay{50};

constexpr char kLockHeld[] = "volumes: lock held (us)";
constexpr char kDuration[] = "volumes: collection (us)";

// Runs during static initialization, so both rows have their order, reference and target before a
// benchmark adds values to them.
const bool figuresDefined = [] {
  FigureTable& table = FigureTable::instance();
  table.define(41, kLockHeld, "locked", "held < 100 us");
  table.define(42, kDuration, "locked", "");
  return true;
}();

double microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// A conference and its recording manager, wired once per repetition and used by both sides, so
// they ask the same streams for the same levels.
struct Room {
  Room() {
    mervo::logSetLevel(mervo::kLogError);
    manager = std::make_shared<mervo::testing::RecordingRoomManager>();
    conference = std::make_unique<mervo::NqRTCConference>(manager, "me", "");
    conference->setCurrentRoomId("room");
    for (int i = 0; i < kParticipants; ++i) {
      mervo::Stream stream;
      stream.userId = "user-" + std::to_string(i);
      stream.streamId = "mic-" + std::to_string(i);
      stream.hasMediaInfo = true;
      stream.hasAudio = true;
      conference->addOrUpdateParticipantStream(stream);
      conference->subscribeAudio(stream.userId, stream.streamId);
      conference->onSubscribeResult(0, stream.userId, stream.streamId, 2);
      // The id is the result of the newest recorded subscribeAudio call, so it must be read before
      // the next participant subscribes.
      const int64_t id = manager->calls("subscribeAudio").back().result;
      ids.push_back(id);
      // Levels 0 to 9 repeat over the 25 participants and add up to 45 + 45 + 10 = 100. With the
      // local level of 4 and the factor 10 used below, a locked collection sums to 1040.
      manager->scriptRemoteAudioLevel(id, static_cast<uint32_t>(i % 10));
    }
    manager->scriptLocalMixedAudioLevel(4);
    // Set last, so the wiring above runs without the delay.
    manager->setAnswerDelay(kAnswerDelay);
  }

  // The reference: the same levels, asked while one lock is held.
  int64_t collectLocked(int64_t& heldNs) {
    // The clock starts before the lock is taken and stops before it is released, so the held time
    // includes acquiring the lock but not releasing it.
    const auto start = Clock::now();
    std::lock_guard<std::recursive_mutex> lock(referenceMutex);
    int64_t total = 0;
    // The factor 10 brings a level to the scale of the volumes collectOurs sums; without it the
    // two totals could not match.
    for (int64_t id : ids) total += static_cast<int64_t>(manager->getRemoteAudioLevel("room", id)) * 10;
    total += static_cast<int64_t>(manager->getLocalMixedAudioLevel("room")) * 10;
    heldNs = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    return total;
  }
  int64_t collectOurs() {
    int32_t average = 0;
    int32_t count = 0;
    const mervo::MERVOVolumeInfoExt* volumes = conference->collectAudioVolumes(&average, &count);
    int64_t total = 0;
    // Only the first `count` entries are read, and the sum is used for the comparison with the
    // reference, not as a figure.
    for (int32_t i = 0; i < count; ++i) total += volumes[i].volume;
    return total;
  }

  std::shared_ptr<mervo::testing::RecordingRoomManager> manager;
  std::unique_ptr<mervo::NqRTCConference> conference;
  std::vector<int64_t> ids;
  std::recursive_mutex referenceMutex;
};

void BM_ConferenceCollectAudioVolumes(benchmark::State& state) {
  Room room;
  double oursHeld = 0, refHeld = 0, oursTime = 0, refTime = 0;
  int64_t oursTotal = 0, refTotal = 0;
  size_t oursCalls = 0, refCalls = 0;
  int64_t round = 0;
  for (auto _ : state) {
    // Our side goes first in even rounds, the reference in odd ones.
    mervo_bench::InAlternatingOrder(
        round++,
        [&] {
          const size_t before = room.manager->size();
          for (int i = 0; i < kCollectionsPerRound; ++i) {
            const auto start = Clock::now();
            oursTotal += room.collectOurs();
            oursTime += microseconds(Clock::now() - start);
            // Read after every collection, because it reports the latest one only, and after the
            // clock has stopped, so the read is not timed.
            oursHeld += static_cast<double>(room.conference->lastVolumeLockHoldNs()) / 1000.0;
          }
          // The growth of the manager's record over the batch is this side's count of calls.
          oursCalls += room.manager->size() - before;
        },
        [&] {
          const size_t before = room.manager->size();
          for (int i = 0; i < kCollectionsPerRound; ++i) {
            int64_t heldNs = 0;
            const auto start = Clock::now();
            refTotal += room.collectLocked(heldNs);
            refTime += microseconds(Clock::now() - start);
            refHeld += static_cast<double>(heldNs) / 1000.0;
          }
          refCalls += room.manager->size() - before;
        });
  }
  const double n = static_cast<double>(round) * kCollectionsPerRound;
  // No tolerance is given, so one extra call or one different level fails the run. The early
  // return then leaves both figures without values from this repetition.
  if (!mervo_bench::SameWork(state, kDuration,
                             {{"level getter calls", static_cast<double>(oursCalls), static_cast<double>(refCalls)},
                              {"sum of volumes", static_cast<double>(oursTotal), static_cast<double>(refTotal)}}))
    return;
  FigureTable& table = FigureTable::instance();
  table.addOurs(kLockHeld, oursHeld / n);
  table.addReference(kLockHeld, refHeld / n);
  table.addOurs(kDuration, oursTime / n);
  table.addReference(kDuration, refTime / n);
  state.counters["lock_held_us"] = oursHeld / n;
  state.counters["collection_us"] = oursTime / n;
}
// The fixed iteration count keeps the rounds even in number, so each side goes first equally
// often. Real time is reported because waiting for answers may use little CPU time.
BENCHMARK(BM_ConferenceCollectAudioVolumes)
    ->Iterations(kRounds)
    ->UseRealTime()
    ->Repetitions(mervo_bench::kRepetitions);

}  // namespace
