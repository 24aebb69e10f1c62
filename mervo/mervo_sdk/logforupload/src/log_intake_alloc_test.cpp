// Log lines in the steady state allocate nothing, neither on the thread
// that posts them nor on the recording worker. This file replaces the
// global allocation functions for the whole test binary: while counting is
// on, every thread's operator new is counted, the calling thread's apart.

#include "mervo/common/foundation/log/log_core.h"
#include "mervo/mervo_sdk/logforupload/src/log_controller.h"
#include "mervo/mervo_sdk/logforupload/src/log_pipeline_test_support.h"
#include "mervo/mervo_sdk/logforupload/src/log_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {

std::atomic<bool> g_counting{false};
std::atomic<int64_t> g_all{0};
thread_local int64_t t_mine = 0;

void* countedAllocate(std::size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) {
    g_all.fetch_add(1, std::memory_order_relaxed);
    ++t_mine;
  }
  void* p = std::malloc(size != 0 ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(std::size_t size) { return countedAllocate(size); }
void* operator new[](std::size_t size) { return countedAllocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return countedAllocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return countedAllocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace mervo {
namespace {

using nlohmann::json;

void dropLine(int, const char*, int) {}

// Counts from construction: this thread's allocations and everyone else's.
class AllocationWindow {
 public:
  AllocationWindow() {
    t_mine = 0;
    g_all = 0;
    g_counting = true;
  }
  ~AllocationWindow() { g_counting = false; }
  int64_t mine() const { return t_mine; }
  int64_t others() const { return g_all.load() - t_mine; }
};

std::vector<json> lines(int round, int count) {
  std::vector<json> out;
  for (int i = 0; i < count; ++i) {
    char text[96];
    std::snprintf(text, sizeof text, "[sdk] round %d line %04d publish video stream state changed, 900 kbps",
                  round, i);
    out.emplace_back(std::string(text));
  }
  return out;
}

TEST(LogIntakeAllocationTest, SteadyLinesAllocateOnNeitherThread) {
#if defined(__SANITIZE_THREAD__)
  // The warm-up sizes the queue for the worker's takes at full speed; under
  // ThreadSanitizer the worker takes far larger batches, so the premise of a
  // steady state does not hold there (the plain and address builds check it).
  GTEST_SKIP() << "allocation counts need the worker at full speed";
#endif
  constexpr int kLines = 200;
  const XlogFunc savedWriter = logGetWriter();
  logSetWriter(&dropLine);
  testing::TempHome home("alloc");
  HttpUpload::getInstance().takeQueuedForTesting();
  LogController& controller = LogController::getInstance();
  controller.setConfig("", "", R"({"enableLog":true})");
  LogIdentity id;
  id.userId = "alloc-u";
  id.roomId = "alloc-r";
  id.appId = "app-1";
  controller.initRecord("alloc-u", "alloc-r", id);

  // Two runs of queued lines leave both sides of the queue with enough
  // slots, their text storage and open files.
  for (int round = 0; round < 2; ++round) {
    for (json& line : lines(round, kLines)) controller.postEvent("alloc-u", "alloc-r", std::move(line), "MERVO");
    controller.startRecord();
    controller.stopRecord();
  }
  // Two runs the way the measured one posts: the worker may take them in
  // pieces of any size, so both vectors it swaps with the posters end up
  // holding a slot for every line of a run.
  for (int round = 2; round < 4; ++round) {
    controller.startRecord();
    for (json& line : lines(round, kLines)) controller.postLog(std::move(line), 3, "MERVO");
    controller.stopRecord();
  }

  controller.startRecord();
  std::vector<json> steady = lines(4, kLines);
  int64_t posting = 0, worker = 0;
  {
    const AllocationWindow window;
    for (json& line : steady) controller.postLog(std::move(line), 3, "MERVO");
    posting = window.mine();
    controller.stopRecord();
    worker = window.others();
  }
  EXPECT_EQ(posting, 0) << "allocations on the posting thread";
  EXPECT_EQ(worker, 0) << "allocations on the recording worker";

  controller.removeRecord("alloc-u", "alloc-r");
  std::string normal;
  for (const auto& task : testing::queuedUploads()) {
    if (task->kind() == NormalLogRecord::kUploadKind) normal += testing::readText(task->path());
  }
  EXPECT_EQ(std::count(normal.begin(), normal.end(), '\n'), 5 * kLines);
  EXPECT_NE(normal.find("\"[sdk] round 4 line 0199 publish"), std::string::npos);
  logSetWriter(savedWriter);
}

}  // namespace
}  // namespace mervo
