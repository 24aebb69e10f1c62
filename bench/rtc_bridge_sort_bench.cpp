// The attendee order of 1000 participants beside a bare stable sort of their
// 1000 keys, in one run; the ratio is the counter "x_bare_keys" of our row.
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_im_attendee_sort_helper.h"
#include "platform/dispatch/main_queue.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int kParticipants = 1000;

// Mixed keys: a few hosts and co-hosts, audio and video flags, spread join
// and device times, so the sort does real work.
struct Room {
  std::unique_ptr<QvMeetingManager> manager = QvMeetingManager::createForTesting();
  std::vector<int64_t> keys;

  Room() {
    // The fixed seed makes the draws repeat from run to run. They are taken in sequence, so
    // adding, dropping or moving one below changes the keys that follow.
    std::mt19937 random(7);
    for (int i = 0; i < kParticipants; ++i) {
      manager->addUser("u" + std::to_string(i), R"({"userName":"user )" + std::to_string(i) + R"("})");
    }
    // Runs whatever is waiting on the main queue before users() is read.
    platform::dispatch::runMainQueueUntilIdle();
    for (const auto& user : manager->users()) {
      user->setJoinTime(static_cast<double>(random() % 7200));
      user->setSortHelper(QvIMAttendeeSortHelper::initWithUser(user));
      user->setAudioAvailable(random() % 2 == 0);
      user->setVideoAvailable(random() % 3 == 0);
      user->setDeviceOperationTime(static_cast<int64_t>(random() % 3600));
      if (random() % 100 == 0) user->setRole(QvMUserModel::kRoleCoHost);
      // Read last, once the helper, flags, device time and role are all set, so the stored key
      // reflects the user's final state.
      keys.push_back(user->sortHelper()->Value());
    }
  }
};

Room& room() {
  // Built on the first call and shared by both benchmarks, so they work on the same keys. It is
  // never deleted, which avoids destruction at exit.
  static Room* shared = new Room();
  return *shared;
}

void BM_ReferenceStableSortOfBareKeys(benchmark::State& state) {
  const std::vector<int64_t>& keys = room().keys;
  std::vector<int64_t> sorted;
  for (auto _ : state) {
    // Each pass starts again from the unsorted keys; without the copy, every pass after the first
    // would sort sorted data. The copy is part of the measured time.
    sorted = keys;
    // Descending: the largest key comes first.
    std::stable_sort(sorted.begin(), sorted.end(), [](int64_t a, int64_t b) { return a > b; });
    benchmark::DoNotOptimize(sorted.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
  state.counters["ns_per_sort"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReferenceStableSortOfBareKeys);

void BM_SortUsersSet(benchmark::State& state) {
  Room& r = room();
  // Both sides must give the same order before a ratio means anything.
  std::vector<int64_t> expected = r.keys;
  std::stable_sort(expected.begin(), expected.end(), [](int64_t a, int64_t b) { return a > b; });
  r.manager->sortUsersSet();
  std::vector<int64_t> ours;
  // A user without a sort helper counts as key 0.
  for (const auto& user : r.manager->userSet()) ours.push_back(user->sortHelper() ? user->sortHelper()->Value() : 0);
  // Zeros are dropped from both lists, so where such users land does not matter: 9, 0, 5 and 9, 5,
  // 0 both become 9, 5. The order of the other keys must match exactly.
  ours.erase(std::remove(ours.begin(), ours.end(), 0), ours.end());
  expected.erase(std::remove(expected.begin(), expected.end(), 0), expected.end());
  if (ours != expected) {
    state.SkipWithError("sortUsersSet and the bare sort disagree");
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) r.manager->sortUsersSet();
  const double oursNs = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  // The reference, as many times, in the same run.
  std::vector<int64_t> sorted;
  const auto bareStart = std::chrono::steady_clock::now();
  // Runs after the benchmark's own loop has ended, so its time stays out of the reported benchmark
  // time. It repeats the same number of passes, copy included.
  for (int64_t i = 0; i < static_cast<int64_t>(state.iterations()); ++i) {
    sorted = r.keys;
    std::stable_sort(sorted.begin(), sorted.end(), [](int64_t a, int64_t b) { return a > b; });
    benchmark::DoNotOptimize(sorted.data());
  }
  const double bareNs = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - bareStart).count();
  // Both totals cover equal pass counts, so they divide directly: 60 ms over 20 ms gives 3,
  // meaning three times the bare sort's cost. A zero reference time yields 0 instead of a division
  // by zero.
  state.counters["x_bare_keys"] = bareNs > 0 ? oursNs / bareNs : 0;
  state.SetItemsProcessed(state.iterations() * kParticipants);
  state.counters["ns_per_sort"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SortUsersSet);

}  // namespace
