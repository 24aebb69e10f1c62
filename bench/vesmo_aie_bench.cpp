// What one 20 ms block of the AI echo and noise engine costs on the capture
// thread with the product model (target: median under 2 ms), beside the
// block's FFTW transforms alone (two forward, one inverse, the same plans
// the runner makes) and the inference alone, all in the same run.
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "vesmo/aie/aec_ans_bullet_openvino.h"
#include "vesmo/aie/dynamic_buffer.h"
#include "vesmo/aie/infer/infer.h"
#include "bench/vesmo_bench_support.h"

namespace {

// Feeds generated noise through a runner one block at a time and times each call by itself, so the
// results are medians over 2000 calls and not averages. Three series run in turn: the full block
// through the byte buffers, the bare transforms on local arrays, and the inference on a separately
// compiled request. The inference series has to follow the block series, because it copies the
// inputs that the last block left in the runner's request. The medians end as benchmark counters
// and one printed line.
constexpr int kBlocks = 2000;

// Takes the vector by value, so sorting leaves the caller's series alone. The list must not be
// empty. An even count gives the upper of the two middle values: index 1000 for 2000 entries.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

template <typename F>
std::vector<double> TimeEach(int count, F&& body) {
  // Sized before the first timestamp, so no timed call pays for the vector growing.
  std::vector<double> seconds(count);
  for (int i = 0; i < count; ++i) {
    const auto start = std::chrono::steady_clock::now();
    body(i);
    seconds[i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  return seconds;
}

// Speech-like noise on the 16-bit scale, one block per call.
std::vector<float> Signal(unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> noise(0.0f, 3000.0f);
  std::vector<float> samples(aie::AecAnsBulletOpenvino::kBlockSamples * 16);
  for (auto& s : samples) s = noise(random);
  return samples;
}

void BM_AecAnsBlock(benchmark::State& state) {
  const std::string model = vesmo_bench::ProductModel().string();
  if (!std::filesystem::exists(model)) {
    state.SkipWithError(("no model at " + model).c_str());
    return;
  }
  constexpr int kSamples = aie::AecAnsBulletOpenvino::kBlockSamples;
  constexpr int kLength = aie::AecAnsBulletOpenvino::kTransformLength;
  const std::vector<float> far_end = Signal(1);
  const std::vector<float> microphone = Signal(2);
  const size_t rounds = far_end.size() / kSamples;

  aie::AecAnsBulletOpenvino runner;
  aie::AecAnsConfig config;
  // The config gets a bare pointer. The string is declared before the runner, so it outlives it.
  config.model1_path = model.c_str();
  if (runner.Init(&config) != 0) {
    state.SkipWithError("runner Init failed");
    return;
  }
  aie::DynamicBuffer reference, mic, output;
  for (auto* cache : {&reference, &mic, &output}) cache->buffer_create_dynamic(1048576, 1048576, 2097152);
  std::vector<float> drained(kSamples);

  // The transforms alone, on plans made as the runner makes them.
  double* buffer = fftw_alloc_real(kLength);
  // A real transform of length N yields N/2 + 1 complex bins, the rest being their mirror images.
  fftw_complex* spectrum = fftw_alloc_complex(kLength / 2 + 1);
  fftw_plan forward = fftw_plan_dft_r2c_1d(kLength, buffer, spectrum, FFTW_ESTIMATE);
  fftw_plan inverse = fftw_plan_dft_c2r_1d(kLength, spectrum, buffer, FFTW_ESTIMATE);

  // A request of its own for the inference alone.
  aie::infer::Core core;
  aie::infer::InferRequest request = core.compile_model(model, aie::infer::kDeviceCpu).create_infer_request();

  double block_median = 0, transforms_median = 0, infer_median = 0;
  for (auto _ : state) {
    const auto blocks = TimeEach(kBlocks, [&](int i) {
      // Walks the 16 blocks of noise and wraps, so call 17 reads block 1 again. Sizes passed to
      // the buffers are in bytes, four per float.
      const size_t at = (i % rounds) * kSamples;
      reference.buffer_write(far_end.data() + at, kSamples * 4);
      mic.buffer_write(microphone.data() + at, kSamples * 4);
      runner.Process(&reference, &mic, &output);
      // Taking the result out after each block keeps output from piling up over the 2000 calls.
      output.buffer_read(drained.data(), kSamples * 4);
    });
    const auto transforms = TimeEach(kBlocks, [&](int i) {
      // Each transform reads kLength samples, which may run past one block. Leaving out the last
      // start block (0 to 14 are used) keeps reads of up to two blocks inside the signal.
      const float* source = far_end.data() + (i % (rounds - 1)) * kSamples;
      for (int n = 0; n < kLength; ++n) buffer[n] = source[n];
      fftw_execute(forward);
      for (int n = 0; n < kLength; ++n) buffer[n] = source[n] + 1.0;
      fftw_execute(forward);
      // A c2r plan may overwrite its input spectrum, which does no harm here because the next call
      // computes it afresh.
      fftw_execute(inverse);
      benchmark::DoNotOptimize(buffer[0]);
    });
    // The inference alone, on the last block's inputs.
    for (int i = 0; i < aie::AecAnsBulletOpenvino::kInputCount; ++i) {
      // Both requests come from the same model file, so input i matches in size on both sides. The
      // copying stays outside the timed calls.
      const aie::infer::Tensor from = runner.infer_request().get_input_tensor(i);
      const aie::infer::Tensor to = request.get_input_tensor(i);
      std::copy_n(from.data<float>(), from.get_size(), to.data<float>());
    }
    const auto inferences = TimeEach(kBlocks, [&](int) { request.infer(); });
    block_median = Median(blocks);
    transforms_median = Median(transforms);
    infer_median = Median(inferences);
  }
  fftw_destroy_plan(forward);
  fftw_destroy_plan(inverse);
  fftw_free(buffer);
  fftw_free(spectrum);

  state.counters["block_us"] = block_median * 1e6;
  state.counters["transforms_us"] = transforms_median * 1e6;
  state.counters["infer_us"] = infer_median * 1e6;
  state.counters["infer_share"] = block_median > 0 ? infer_median / block_median : 0;
  std::printf(
      "AI engine block (product model): median %.1f us (target < 2000 us); its FFTW transforms alone %.1f us; "
      "inference alone %.1f us, %.0f%% of the block\n",
      block_median * 1e6, transforms_median * 1e6, infer_median * 1e6,
      block_median > 0 ? 100.0 * infer_median / block_median : 0.0);
}
BENCHMARK(BM_AecAnsBlock)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
