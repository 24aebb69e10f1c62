// The attendee page's reload with 1000 participants (the participant set
// sorted by key, the page's snapshot and filter, the rows in sight bound)
// beside a bare stable sort of the same 1000 keys, in one run. The ratio is
// the counter "x_bare_keys" of the page's row.
#include "app/core/qv_meeting_sdk_config.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_im_attendee_sort_helper.h"
#include "app/ui/attendees/qvim_attendee_view_controller.h"
#include "app/ui/attendees/qvim_master_in_meeting_cell.h"
#include "app/ui/attendees/qvim_attendee_list_table.h"
#include "platform/dispatch/main_queue.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace attendee_page_bench {
namespace {

// Includes the local participant, beside whom Room adds u1 to u999.
constexpr int kParticipants = 1000;
constexpr int kPageWidth = 360;
constexpr int kPageHeight = 680;

// Swallows every Qt message, so that writing logs neither adds to the timings nor mixes with the
// benchmark's table.
void dropMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

// 1000 participants in the process's meeting manager (the page reads that
// one) with mixed keys, and the page showing them.
struct Room {
  std::vector<int64_t> keys;
  std::shared_ptr<QvIMAttendeeViewController> page;

  Room() {
    QvMeetingManager& manager = QvMeetingManager::shared();
    if (manager.myself()->accountId().empty()) manager.myself()->setAccountId("local");
    manager.resetUsersForRoomEntry();
    for (int i = 1; i < kParticipants; ++i) {
      manager.addUser("u" + std::to_string(i), R"({"userName":"user )" + std::to_string(i) + R"("})");
    }
    // Lets work queued while the users were added finish before the user set is read.
    platform::dispatch::runMainQueueUntilIdle();
    // The fixed seed gives the same sequence of numbers in each run. Join times fall between 0 and
    // 7199 and about one user in a hundred becomes co-host.
    std::mt19937 random(7);
    for (const auto& user : manager.userSet()) {
      user->setJoinTime(static_cast<double>(random() % 7200));
      user->setSortHelper(QvIMAttendeeSortHelper::initWithUser(user));
      user->setAudioAvailable(random() % 2 == 0);
      user->setVideoAvailable(random() % 3 == 0);
      user->setDeviceOperationTime(static_cast<int64_t>(random() % 3600));
      if (random() % 100 == 0) user->setRole(QvMUserModel::kRoleCoHost);
      // Read after the last setter, so the stored key reflects everything set above. A key that
      // changed later would make sameWork fail.
      keys.push_back(user->sortHelper()->Value());
    }
    page = QvIMAttendeeViewController::create();
    // The page gets its size and is shown before it is told to appear, because sameWork later
    // needs rows in sight.
    page->view()->resize(kPageWidth, kPageHeight);
    page->view()->show();
    page->viewWillAppear();
  }
};

// Built on first use, which must come after main has created the QApplication because the page
// owns widgets. It is never deleted, so no widget is destroyed after the application has gone.
Room& room() {
  static Room* shared = new Room();
  return *shared;
}

std::vector<int64_t> bareSort(const std::vector<int64_t>& keys) {
  std::vector<int64_t> sorted = keys;
  // Largest key first. Only the keys are compared later, so users with equal keys may stand in
  // either order without a mismatch.
  std::stable_sort(sorted.begin(), sorted.end(), [](int64_t a, int64_t b) { return a > b; });
  return sorted;
}

// The page lists the keys in the bare sort's order and its rows in sight are
// bound to the first entries of that list.
bool sameWork(Room& r, std::string& why) {
  const std::vector<int64_t> expected = bareSort(r.keys);
  std::vector<int64_t> shown;
  for (const auto& user : r.page->filterArray()) shown.push_back(user->sortHelper()->Value());
  if (shown != expected) {
    why = "the page's list and the bare sort disagree";
    return false;
  }
  // Rows are checked from the top until one has no cell, which ends the part in sight. The count
  // guards against a page that bound nothing and would otherwise pass unchecked.
  int64_t bound = 0;
  for (int64_t row = 0; row < static_cast<int64_t>(r.page->filterArray().size()); ++row) {
    QvIMMasterInMeetingCell* cell = r.page->inMeetingCellAt(row);
    if (!cell) break;
    if (cell->attendeeModel() != r.page->filterArray()[static_cast<size_t>(row)]) {
      why = "row " + std::to_string(row) + " is bound to another participant";
      return false;
    }
    ++bound;
  }
  if (bound == 0) {
    why = "no row in sight was bound";
    return false;
  }
  return true;
}

void BM_ReferenceStableSortOfBareKeys(benchmark::State& state) {
  // Fetched before the loop, so building the room is not timed.
  const std::vector<int64_t>& keys = room().keys;
  std::vector<int64_t> sorted;
  for (auto _ : state) {
    // Each round must start from the unsorted keys, since sorting an already sorted list costs
    // less. The copy is therefore part of the time, but after the first round it reuses the
    // vector's memory.
    sorted = keys;
    std::stable_sort(sorted.begin(), sorted.end(), [](int64_t a, int64_t b) { return a > b; });
    benchmark::DoNotOptimize(sorted.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}
BENCHMARK(BM_ReferenceStableSortOfBareKeys);

void BM_AttendeePageReload(benchmark::State& state) {
  Room& r = room();
  QvMeetingManager& manager = QvMeetingManager::shared();
  // One untimed pass first, so wrong results stop the benchmark before anything is measured. The
  // set must be sorted before the page reloads from it.
  manager.sortUsersSet();
  r.page->reloadForAttendee();
  std::string why;
  if (!sameWork(r, why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  // A clock of its own, because the ratio below needs the loop's total time as a number inside
  // this function.
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    manager.sortUsersSet();
    r.page->reloadForAttendee();
  }
  const double oursNs = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  // Checked again after timing, so the figures count only if the repeated reloads still left the
  // right list and rows.
  if (!sameWork(r, why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  // The reference, as many times, in the same run.
  std::vector<int64_t> sorted;
  const auto bareStart = std::chrono::steady_clock::now();
  // The framework's loop is used up by now, so a plain loop repeats the reference for the same
  // number of iterations.
  for (int64_t i = 0; i < static_cast<int64_t>(state.iterations()); ++i) {
    sorted = r.keys;
    std::stable_sort(sorted.begin(), sorted.end(), [](int64_t a, int64_t b) { return a > b; });
    benchmark::DoNotOptimize(sorted.data());
  }
  const double bareNs = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - bareStart).count();
  const double iterations = static_cast<double>(state.iterations());
  state.counters["ns_page_reload"] = oursNs / iterations;
  state.counters["ns_bare_sort"] = bareNs / iterations;
  // If a reload takes 2,000,000 ns and a bare sort 40,000 ns, this reads 50. Zero stands for a
  // reference too short to measure.
  state.counters["x_bare_keys"] = bareNs > 0 ? oursNs / bareNs : 0;
  state.SetItemsProcessed(state.iterations() * kParticipants);
}
BENCHMARK(BM_AttendeePageReload);

}  // namespace
}  // namespace attendee_page_bench

int main(int argc, char** argv) {
  // Declared before the application, so the folder is removed only after the application is
  // destroyed. The variables are set before Qt starts and can read them.
  QTemporaryDir home;
  const QByteArray root = home.path().toUtf8();
  setenv("XDG_DATA_HOME", (root + "/data").constData(), 1);
  setenv("XDG_CONFIG_HOME", (root + "/config").constData(), 1);
  // A platform chosen by the caller is kept; offscreen is only the default.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  qInstallMessageHandler(&attendee_page_bench::dropMessages);

  benchmark::Initialize(&argc, argv);
  // Qt and the benchmark library have each removed their own options by now, so whatever is left
  // is a mistake and ends the run with 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
