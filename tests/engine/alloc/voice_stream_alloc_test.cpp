// The capture and playout paths of an audio stream allocate nothing once
// warm: a counting global operator new in this test binary counts, on the
// calling thread only, what IncomingCaptureData and GetRenderData allocate
// over 1000 calls each. The packets between the publishing stream and the
// shared stream are handed over outside the count.
#include <execinfo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "tests/engine/voice_stream_sdk.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/testing/log_capture.h"

namespace {

// Per thread, so allocations made by other threads during a counted call do not show up in it.
thread_local bool counting = false;
thread_local int64_t allocations = 0;
// VOICE_ALLOC_TRACE=n prints the stacks of the first n counted allocations,
// to find where one comes from.
int traces_left = -1;

// Reads the environment variable on the first counted allocation; -1 means it has not been read
// yet. Unset, it gives 0 and nothing is printed.
void Trace() {
  if (traces_left < 0) {
    const char* n = std::getenv("VOICE_ALLOC_TRACE");
    traces_left = n ? std::atoi(n) : 0;
  }
  if (traces_left == 0) return;
  --traces_left;
  // Off while the stack is taken: an operator new reached from here would otherwise be counted and
  // come back into Trace().
  counting = false;
  void* frames[24];
  const int depth = ::backtrace(frames, 24);
  ::backtrace_symbols_fd(frames, depth, STDERR_FILENO);
  ::write(STDERR_FILENO, "----\n", 5);
  counting = true;
}

void* Allocate(std::size_t size) {
  if (counting) {
    ++allocations;
    Trace();
  }
  // malloc(0) may return null, which would be mistaken for a lack of memory.
  if (size == 0) size = 1;
  void* p = std::malloc(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
  if (counting) ++allocations;
  const std::size_t a = static_cast<std::size_t>(alignment);
  // aligned_alloc is given a size rounded up to a multiple of the alignment: 100 bytes at 64
  // become (100 + 63) / 64 * 64 = 128.
  void* p = std::aligned_alloc(a, (size + a - 1) / a * a);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

// The array and nothrow forms are replaced as well, and each goes straight to Allocate() or
// AllocateAligned(), so one allocation counts once.
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    // Allocate() reports failure by throwing, which must not leave a noexcept function.
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(std::size_t size, std::align_val_t alignment) { return AllocateAligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return AllocateAligned(size, alignment); }
// Both malloc and aligned_alloc memory goes back through free, so all the delete forms can be
// alike. Releases are not counted.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace corandel::engine_test {
namespace {

constexpr int kRate = 48000;
// Samples per channel in 10 ms: 480.
constexpr int kBlock = kRate / 100;
constexpr int kWarmUpRounds = 300;
constexpr int kCountedRounds = 1000;

// What one call allocated on this thread.
class Count {
 public:
  // Starts again from zero, and the destructor turns counting off whatever it was before, so two
  // of these must not be nested directly.
  Count() {
    allocations = 0;
    counting = true;
  }
  ~Count() { counting = false; }
  int64_t value() const { return allocations; }
};

// Work the count must not see (the other stream's receive path).
class Uncounted {
 public:
  // Keeps the running state and total of the Count around it. Restoring the total as well protects
  // it from a Count opened inside, which would reset it.
  Uncounted() : was_(counting), saved_(allocations) { counting = false; }
  ~Uncounted() {
    allocations = saved_;
    counting = was_;
  }

 private:
  bool was_;
  int64_t saved_;
};

TEST(VoiceStreamAllocationTest, CaptureAndPlayoutAllocateNothingOnceWarm) {
  vesmo::test::LogCapture log(vesmo::LS_WARNING);
  vesmo::SimulatedClock clock(int64_t{1'700'000'000'000'000});
  auto publisher = std::make_unique<ime::WebRTCAudioStream>(0, &clock);
  auto shared = std::make_unique<ime::WebRTCAudioStream>(0, &clock);
  int32_t id = -1;
  VoicePacketSink out;
  // Runs inside the publisher's send path, and so within the capture count. The receiving stream's
  // work on the packet is taken out of it here.
  out.SetRtpHandler([&](const uint8_t* packet, size_t length) {
    Uncounted outside;
    shared->IncomingRTP(id, packet, length, nullptr);
  });
  out.RegisterWith(publisher.get());
  VoicePacketSink quiet;
  quiet.RegisterWith(shared.get());
  VoiceSendSetup setup;
  setup.codec = VoiceOpusRecord(2);
  setup.retransmission_red = true;
  ASSERT_NE(SetUpVoiceSend(publisher.get(), setup), nullptr);
  id = SetUpVoiceRecv(shared.get(), VoiceRecvSetup{});
  ASSERT_GE(id, 0);

  // 48 kHz stereo capture, as the SDK hands it over.
  std::vector<int16_t> tone(static_cast<size_t>(kBlock * 2));
  // A square wave whose sign changes every 80 interleaved values, 40 per channel. The 960 values
  // hold six whole periods, so repeating the block leaves no jump at the seam.
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(((i / 80) % 2 == 0) ? 7000 : -7000);
  RenderBlock block;
  int64_t capture_allocations = 0;
  int64_t render_allocations = 0;
  int capture_calls_allocating = 0;
  int render_calls_allocating = 0;
  int first_allocating_round = -1;
  for (int round = 0; round < kWarmUpRounds + kCountedRounds; ++round) {
    const bool counted = round >= kWarmUpRounds;
    int64_t in_capture = 0;
    int64_t in_render = 0;
    {
      Count count;
      PushCapture(publisher.get(), tone.data(), kRate, 2);
      in_capture = count.value();
    }
    // Matches the 480 samples just captured, so the streams see audio arriving in real time.
    clock.AdvanceTimeMilliseconds(10);
    {
      Count count;
      PullRender(shared.get(), &block);
      in_render = count.value();
    }
    // Warm-up rounds are measured the same way and then dropped, so the counted rounds, 300 to
    // 1299, run exactly the same code.
    if (!counted) continue;
    capture_allocations += in_capture;
    render_allocations += in_render;
    capture_calls_allocating += in_capture > 0;
    render_calls_allocating += in_render > 0;
    if ((in_capture > 0 || in_render > 0) && first_allocating_round < 0) first_allocating_round = round;
  }
  // Printed on success too; a first round of -1 means that no counted call allocated.
  std::printf("[ figures  ] %d calls each after %d warm-up rounds: IncomingCaptureData %lld allocations in %d "
              "calls, GetRenderData %lld in %d calls (first in round %d)\n",
              kCountedRounds, kWarmUpRounds, static_cast<long long>(capture_allocations), capture_calls_allocating,
              static_cast<long long>(render_allocations), render_calls_allocating, first_allocating_round);
  // Shows that the last render call delivered a full 10 ms block, so a zero count does not come
  // from a stream that returned nothing.
  EXPECT_EQ(block.samples_per_channel, kBlock);
  EXPECT_EQ(capture_allocations, 0);
  EXPECT_EQ(render_allocations, 0);
}

}  // namespace
}  // namespace corandel::engine_test
