// The room manager on the fake engine, with one room entered through the
// reference signalling service:
// - a getter's round trip from a caller's thread to the manager's loop and
//   back, with 0, 100 and 1000 tasks already queued on the loop, beside a bare
//   post-and-wait of one task on the same loop, alternating in one run;
// - a burst of 100 notifications handed to the room as the signalling thread
//   hands them, each timed from the hand-over to its report on the room
//   callback, beside the same two hops (room loop, then a one-worker pool)
//   made bare;
// - the caller's half of a manager operation on the room (log line, task,
//   post) beside a bare post of an equivalent empty task on the same loop,
//   with the logger at the product's level and with lines switched off, and
//   beside the same line written by hand before the bare post.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "bench/mervo_bench_table.h"
#include "mervo/common/foundation/base/count_down_latch.h"
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/loop_test_support.h"
#include "mervo/common/foundation/net/thread_pool.h"
#include "mervo/modules/core/room/room.h"
#include "mervo/modules/core/room/room_manager.h"
#include "mervo/modules/core/room/testing/recording_room_callback.h"
#include "mervo/modules/crovik/stack/protocol/notifications.h"
#include "tests/support/reference_server.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
using mervo_bench::FigureTable;

constexpr const char* kRoom = "bench-room";
constexpr int kRoundTripsPerRound = 200;
constexpr int kRoundTripRounds = 20;
constexpr int kBurst = 100;
constexpr int kBurstRounds = 30;
constexpr double kPerThousand = 1e-3;

constexpr char kRoundTrip0[] = "getter, 0 queued (k/s)";
constexpr char kRoundTrip100[] = "getter, 100 queued (k/s)";
constexpr char kRoundTrip1000[] = "getter, 1000 queued (k/s)";
constexpr char kReportP50[] = "notification report p50 (us)";
constexpr char kReportP99[] = "notification report p99 (us)";
constexpr char kOperationLogged[] = "operation post, info (k/s)";
constexpr char kOperationQuiet[] = "operation post, no lines (k/s)";
constexpr char kOperationByHand[] = "operation vs hand line (k/s)";
constexpr int kPostsPerBatch = 200;
constexpr int kPostBatches = 1000;

const bool figuresDefined = [] {
  FigureTable& table = FigureTable::instance();
  table.define(70, kRoundTrip0, "post+wait", ">= 0.9");
  table.define(71, kRoundTrip100, "post+wait", ">= 0.9");
  table.define(72, kRoundTrip1000, "post+wait", ">= 0.9");
  table.define(73, kReportP50, "2 bare hops", "");
  table.define(74, kReportP99, "2 bare hops", "");
  table.define(75, kOperationLogged, "bare post", ">= 0.9");
  table.define(76, kOperationQuiet, "bare post", ">= 0.9");
  table.define(77, kOperationByHand, "line+post", "");
  return true;
}();

double micros(SteadyClock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double percentile(std::vector<double> samples, int percent) {
  std::sort(samples.begin(), samples.end());
  return samples[std::min(samples.size() - 1, samples.size() * static_cast<size_t>(percent) / 100)];
}

// Stamps the arrival of each joined user's report ("u<index>").
class StampingCallback : public mervo::testing::RecordingRoomCallback {
 public:
  void arm(std::vector<SteadyClock::time_point>* arrivals, mervo::CountDownLatch* done) {
    std::lock_guard<std::mutex> lock(mutex_);
    arrivals_ = arrivals;
    done_ = done;
    seen_ = 0;
  }
  void onRemoteUserEnterRoom(const std::string& userId, const mervo::Participant&) override {
    const SteadyClock::time_point now = SteadyClock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    if (!arrivals_) return;
    (*arrivals_)[static_cast<size_t>(std::stoi(userId.substr(1)))] = now;
    if (++seen_ == kBurst) done_->countDown();
  }

 private:
  std::mutex mutex_;
  std::vector<SteadyClock::time_point>* arrivals_ = nullptr;
  mervo::CountDownLatch* done_ = nullptr;
  int seen_ = 0;
};

// One manager with one entered room on a reference signalling service.
class EnteredRoom {
 public:
  EnteredRoom() {
    mervo::logSetLevel(mervo::kLogError);
    server_ = testsupport::ReferenceServer::start("rtc_signalling_service.py");
    mervo::RoomManager::Options options;
    options.appId = "bench-app";
    manager_ = std::make_shared<mervo::RoomManager>(options);
    manager_->init();
    callback_ = std::make_shared<StampingCallback>();
    manager_->enterRoom("bench-user", kRoom, "", {"ws://127.0.0.1:" + std::to_string(server_->port()) + "/crovik"},
                        mervo::Permission{true, true, true, true, false}, "", 1, callback_);
    entered_ = mervo::net::loop_test::waitUntil([this] { return callback_->count("onEnterRoom") == 1; }) &&
               callback_->calls("onEnterRoom").front().status->ok();
    std::promise<std::shared_ptr<mervo::Room>> room;
    manager_->loop()->runInLoop([&] { room.set_value(manager_->roomInLoopForTesting(kRoom)); });
    room_ = room.get_future().get();
  }
  ~EnteredRoom() {
    room_.reset();
    manager_->exitRoom(kRoom);
    mervo::net::loop_test::waitUntil([this] { return callback_->count("onExitRoom") == 1; });
    manager_->deinit();
  }
  bool ok() const { return entered_ && room_ != nullptr; }
  mervo::RoomManager& manager() { return *manager_; }
  mervo::Room& room() { return *room_; }
  StampingCallback& callback() { return *callback_; }

 private:
  std::unique_ptr<testsupport::ReferenceServer> server_;
  std::shared_ptr<mervo::RoomManager> manager_;
  std::shared_ptr<StampingCallback> callback_;
  std::shared_ptr<mervo::Room> room_;
  bool entered_ = false;
};

bool enteredOrSkipped(benchmark::State& state, const EnteredRoom& entered) {
  if (!entered.ok()) state.SkipWithError("the room did not enter");
  return entered.ok();
}

struct TimedSide {
  const char* counter;
  double seconds;
};

// Both sides' rates in thousands a second, into the table and the counters.
void reportRates(benchmark::State& state, const char* figure, double count, const TimedSide& ours,
                 const TimedSide& bare) {
  const double oursRate = count / ours.seconds * kPerThousand;
  const double bareRate = count / bare.seconds * kPerThousand;
  FigureTable::instance().addOurs(figure, oursRate);
  FigureTable::instance().addReference(figure, bareRate);
  state.counters[ours.counter] = oursRate;
  state.counters[bare.counter] = bareRate;
}

void queueNoOps(mervo::net::EventLoop* loop, int count) {
  for (int i = 0; i < count; ++i) loop->queueInLoop([] {});
}

// Seconds for kRoundTripsPerRound round trips, each behind `queued` tasks.
template <typename RoundTrip>
double roundTripSeconds(mervo::net::EventLoop* loop, int queued, RoundTrip roundTrip) {
  double seconds = 0;
  for (int i = 0; i < kRoundTripsPerRound; ++i) {
    // The loop is held while the tasks pile up: left free it runs most of
    // them before the clock starts, and the round trip finds a short queue.
    mervo::CountDownLatch gate(1);
    if (queued > 0) loop->queueInLoop([&gate] { gate.wait(); });
    queueNoOps(loop, queued);
    const SteadyClock::time_point start = SteadyClock::now();
    gate.countDown();
    roundTrip();
    seconds += std::chrono::duration<double>(SteadyClock::now() - start).count();
  }
  return seconds;
}

void BM_GetterRoundTrip(benchmark::State& state) {
  const int queued = static_cast<int>(state.range(0));
  const char* figure = queued == 0 ? kRoundTrip0 : queued == 100 ? kRoundTrip100 : kRoundTrip1000;
  const mervo_bench::PinnedScope feeder(mervo_bench::kFeederCpu);
  EnteredRoom entered;
  if (!enteredOrSkipped(state, entered)) return;
  mervo::RoomManager& manager = entered.manager();
  mervo::net::EventLoop* loop = manager.loop();
  loop->runInLoop([] { mervo_bench::pinCallingThread(mervo_bench::kLoopCpu); });

  // Equal work by construction: both sides make the same count of round
  // trips, each waiting until the loop has run its task.
  double oursSeconds = 0, bareSeconds = 0;
  float volume = 0;
  int64_t round = 0;
  for (auto _ : state) {
    for (int r = 0; r < kRoundTripRounds; ++r, ++round) {
      const auto ours = [&] {
        oursSeconds += roundTripSeconds(loop, queued, [&] { manager.getRemoteAudioMixedVolume(kRoom, &volume); });
      };
      // The same wait a caller does by hand: one task, one latch of its own.
      const auto bare = [&] {
        bareSeconds += roundTripSeconds(loop, queued, [&] {
          auto done = std::make_shared<mervo::CountDownLatch>(1);
          loop->runInLoop([done] { done->countDown(); });
          done->wait();
        });
      };
      mervo_bench::InAlternatingOrder(round, ours, bare);
    }
  }
  benchmark::DoNotOptimize(volume);
  const double trips = static_cast<double>(state.iterations()) * kRoundTripRounds * kRoundTripsPerRound;
  reportRates(state, figure, trips, {"getter k/s", oursSeconds}, {"post+wait k/s", bareSeconds});
}
BENCHMARK(BM_GetterRoundTrip)
    ->Arg(0)
    ->Arg(100)
    ->Arg(1000)
    ->Iterations(1)
    ->UseRealTime()
    ->Repetitions(mervo_bench::kRepetitions);

void BM_NotificationReportLatency(benchmark::State& state) {
  const mervo_bench::PinnedScope feeder(mervo_bench::kFeederCpu);
  EnteredRoom entered;
  if (!enteredOrSkipped(state, entered)) return;
  mervo::net::EventLoop* loop = entered.manager().loop();
  auto barePool = std::make_shared<mervo::ThreadPool>("bench_cb");
  barePool->start(1);

  std::vector<crovik::ParticipantJoin> joins(kBurst);
  for (int i = 0; i < kBurst; ++i) {
    joins[static_cast<size_t>(i)].participant =
        std::make_shared<mervo::Participant>(mervo::Participant{"u" + std::to_string(i), "", ""});
  }
  // Equal work by construction: each side's burst ends only when all kBurst
  // of its reports have arrived.
  std::vector<double> ours, bare;
  std::vector<SteadyClock::time_point> posted(kBurst), arrived(kBurst);
  int64_t round = 0;
  for (auto _ : state) {
    for (int r = 0; r < kBurstRounds; ++r, ++round) {
      const auto runOurs = [&] {
        mervo::CountDownLatch done(1);
        entered.callback().arm(&arrived, &done);
        for (int i = 0; i < kBurst; ++i) {
          posted[static_cast<size_t>(i)] = SteadyClock::now();
          entered.room().onNotification(kRoom, crovik::NotificationType::kParticipantJoin,
                                        joins[static_cast<size_t>(i)]);
        }
        done.wait();
        entered.callback().arm(nullptr, nullptr);
        for (int i = 0; i < kBurst; ++i) ours.push_back(micros(arrived[i] - posted[i]));
      };
      const auto runBare = [&] {
        mervo::CountDownLatch done(1);
        std::atomic<int> seen{0};
        for (int i = 0; i < kBurst; ++i) {
          posted[static_cast<size_t>(i)] = SteadyClock::now();
          auto join = std::shared_ptr<crovik::Notification>(joins[static_cast<size_t>(i)].clone().release());
          loop->runInLoop([&, i, join] {
            barePool->run([&, i, join] {
              arrived[static_cast<size_t>(i)] = SteadyClock::now();
              if (seen.fetch_add(1) + 1 == kBurst) done.countDown();
            });
          });
        }
        done.wait();
        for (int i = 0; i < kBurst; ++i) bare.push_back(micros(arrived[i] - posted[i]));
      };
      mervo_bench::InAlternatingOrder(round, runOurs, runBare);
    }
  }
  barePool->stop();
  FigureTable::instance().addOurs(kReportP50, percentile(ours, 50));
  FigureTable::instance().addReference(kReportP50, percentile(bare, 50));
  FigureTable::instance().addOurs(kReportP99, percentile(ours, 99));
  FigureTable::instance().addReference(kReportP99, percentile(bare, 99));
  state.counters["report p50 us"] = percentile(ours, 50);
  state.counters["report p99 us"] = percentile(ours, 99);
  state.counters["bare p50 us"] = percentile(bare, 50);
  state.counters["bare p99 us"] = percentile(bare, 99);
}
BENCHMARK(BM_NotificationReportLatency)->Iterations(1)->UseRealTime()->Repetitions(mervo_bench::kRepetitions);

// Lines are formatted as in the product and then dropped, so the figure
// holds the logging cost of the caller's thread and no output device.
void discardLine(int, const char*, int) {}

// Argument: 0 lines off, 1 info level beside a bare post, 2 info level beside
// the same line written by hand and a bare post.
void BM_OperationPost(benchmark::State& state) {
  const bool logged = state.range(0) != 0;
  const bool byHand = state.range(0) == 2;
  const char* figure = byHand ? kOperationByHand : logged ? kOperationLogged : kOperationQuiet;
  const mervo_bench::PinnedScope feeder(mervo_bench::kFeederCpu);
  EnteredRoom entered;
  if (!enteredOrSkipped(state, entered)) return;
  mervo::RoomManager& manager = entered.manager();
  mervo::net::EventLoop* loop = manager.loop();
  loop->runInLoop([] { mervo_bench::pinCallingThread(mervo_bench::kLoopCpu); });
  const mervo::XlogFunc savedWriter = mervo::logGetWriter();
  const int savedLevel = mervo::logLevel();
  mervo::logSetWriter(&discardLine);
  mervo::logSetLevel(logged ? mervo::kLogInfo : mervo::kLogError);

  const std::string roomId = kRoom;
  mervo::NetworkQosParam param{2};
  const std::shared_ptr<mervo::RoomManager> self = manager.shared_from_this();
  // Each post carries its own number as the preference; the loop runs posts
  // in order, so a batch whose last number arrived ran whole.
  int32_t number = 0;
  int32_t bareLast = 0;
  int64_t oursArrived = 0, bareArrived = 0;
  // Each batch starts on an empty queue: the loop has run the previous one.
  // Answers the number the side's last post left.
  const auto drained = [loop](const std::function<int32_t()>& last) {
    mervo::CountDownLatch done(1);
    int32_t seen = 0;
    loop->runInLoop([&] {
      seen = last();
      done.countDown();
    });
    done.wait();
    return seen;
  };
  double oursSeconds = 0, bareSeconds = 0;
  int64_t round = 0;
  for (auto _ : state) {
    for (int b = 0; b < kPostBatches; ++b, ++round) {
      const auto ours = [&] {
        const SteadyClock::time_point start = SteadyClock::now();
        for (int i = 0; i < kPostsPerBatch; ++i) {
          param.preference = ++number;
          manager.setSendNetworkQosParam(roomId, param);
        }
        oursSeconds += std::chrono::duration<double>(SteadyClock::now() - start).count();
        if (drained([&] { return entered.room().sendNetworkQosParam().preference; }) == number)
          oursArrived += kPostsPerBatch;
      };
      // The same captures, the same loop, no line and no room.
      const auto bare = [&] {
        const SteadyClock::time_point start = SteadyClock::now();
        for (int i = 0; i < kPostsPerBatch; ++i) {
          param.preference = ++number;
          if (byHand) MERVO_LOG_INFO("set send network qos param in room: %s", roomId.c_str());
          loop->runInLoop([self, roomId, param, &bareLast] { bareLast = param.preference; });
        }
        bareSeconds += std::chrono::duration<double>(SteadyClock::now() - start).count();
        if (drained([&] { return bareLast; }) == number) bareArrived += kPostsPerBatch;
      };
      mervo_bench::InAlternatingOrder(round, ours, bare);
    }
  }
  mervo::logSetLevel(savedLevel);
  mervo::logSetWriter(savedWriter);
  const double posts = static_cast<double>(state.iterations()) * kPostBatches * kPostsPerBatch;
  if (!mervo_bench::SameWork(state, figure,
                             {{"posts that ran on the loop", double(oursArrived), double(bareArrived)},
                              {"posts made", double(oursArrived), posts}})) {
    return;
  }
  reportRates(state, figure, posts, {"operation k/s", oursSeconds}, {"bare post k/s", bareSeconds});
}
BENCHMARK(BM_OperationPost)->Arg(1)->Arg(0)->Arg(2)->Iterations(1)->UseRealTime()->Repetitions(mervo_bench::kRepetitions);

}  // namespace
