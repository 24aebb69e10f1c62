// The reference the SDK's loops are measured against when posting work: a
// libuv loop on its own thread with a locked task queue behind one async
// handle, the usual way to post work to libuv from another thread; and what
// the posting benchmarks around it share.
#pragma once

#include "bench/mervo_bench_table.h"

#include <benchmark/benchmark.h>
#include <uv.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mervo_bench {

class UvLoopThread {
 public:
  UvLoopThread() {
    uv_loop_init(&loop_);
    async_.data = this;
    uv_async_init(&loop_, &async_, [](uv_async_t* handle) { static_cast<UvLoopThread*>(handle->data)->drain(); });
    thread_ = std::thread([this] {
      pinCallingThread(kLoopCpu);
      uv_run(&loop_, UV_RUN_DEFAULT);
    });
  }
  ~UvLoopThread() {
    post([this] {
      uv_close(reinterpret_cast<uv_handle_t*>(&async_), nullptr);
      uv_stop(&loop_);
    });
    thread_.join();
    uv_run(&loop_, UV_RUN_NOWAIT);
    uv_loop_close(&loop_);
  }
  UvLoopThread(const UvLoopThread&) = delete;
  UvLoopThread& operator=(const UvLoopThread&) = delete;

  void post(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    uv_async_send(&async_);
  }
  uv_loop_t* loop() { return &loop_; }

 private:
  void drain() {
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task();
  }

  // The loop's own state, the handle the posters flag and the queue they
  // append to each on lines of their own: the reference's speed must not
  // depend on where the object happens to land.
  uv_loop_t loop_;
  alignas(64) uv_async_t async_;
  std::thread thread_;
  alignas(64) std::mutex mutex_;
  std::vector<std::function<void()>> tasks_;
};

enum LoopSide { kMervo = 0, kLibuv = 1, kSides = 2 };

inline constexpr double kPerMillion = 1e-6;

using Post = std::function<void(std::function<void()>)>;

// One figure of both sides into the table and the benchmark's counters.
inline void recordSides(benchmark::State& state, const char* name, const double (&value)[kSides]) {
  FigureTable::instance().addOurs(name, value[kMervo]);
  FigureTable::instance().addReference(name, value[kLibuv]);
  const std::string label(name);
  state.counters["mervo " + label] = value[kMervo];
  state.counters["libuv " + label] = value[kLibuv];
}

inline double percentile(std::vector<double>& samples, int percent) {
  std::sort(samples.begin(), samples.end());
  return samples[std::min(samples.size() - 1, samples.size() * static_cast<size_t>(percent) / 100)];
}

// One of our loops (its poster() says how to post to it) and the libuv
// reference, and how to post to each.
template <typename OurLoop>
class PostTargets {
 public:
  PostTargets() {
    post_[kMervo] = ours_.poster();
    post_[kLibuv] = [this](std::function<void()> task) { uv_.post(std::move(task)); };
  }
  PostTargets(const PostTargets&) = delete;
  PostTargets& operator=(const PostTargets&) = delete;
  const Post& post(LoopSide side) const { return post_[side]; }

 private:
  OurLoop ours_;
  UvLoopThread uv_;
  Post post_[kSides];
};

}  // namespace mervo_bench
