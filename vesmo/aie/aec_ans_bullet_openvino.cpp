/*
 * Runs the echo and noise network on 320-sample blocks, using FFTW for the spectra on both sides
 * of it. Init loads and checks the model, keeps handles to its input tensors and builds the
 * buffers and plans; Process then shifts one block into each 640-sample window, transforms,
 * infers, carries the network's state over and overlap-adds the result. The transforms share one
 * time buffer and one spectrum buffer, so an instance handles one block at a time. The window
 * tables and the planner lock are shared by all instances in the process.
 */
#include "vesmo/aie/aec_ans_bullet_openvino.h"

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

#include "vesmo/aie/aie_log.h"

namespace aie {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Only fftw_execute is thread-safe in FFTW: engines of different streams may
// make or destroy their plans at the same time.
std::mutex& PlannerMutex() {
  static std::mutex mutex;
  return mutex;
}

// The window is applied before the forward and again after the inverse transform, so its square is
// what counts. Half a transform on, the sine becomes a cosine: w[n]^2 + w[n+320]^2 = 1, and
// overlapping blocks add up to the original level. The offset changes sign over the same distance,
// d[n+320] = -d[n].
struct Tables {
  std::array<float, AecAnsBulletOpenvino::kTransformLength> window;
  std::array<float, AecAnsBulletOpenvino::kTransformLength> offset;
  Tables() {
    for (int n = 0; n < AecAnsBulletOpenvino::kTransformLength; ++n) {
      window[n] = static_cast<float>(std::sin(kPi * (n + 0.5) / AecAnsBulletOpenvino::kTransformLength));
      offset[n] = static_cast<float>(0.001 * std::sin(2.0 * kPi * n / AecAnsBulletOpenvino::kTransformLength));
    }
  }
};

// A function-local static is built once, even when several streams call this first at the same
// moment, and is read-only afterwards, so no lock is needed.
const Tables& TheTables() {
  static const Tables tables;
  return tables;
}

// Logs what stands between the first and the last quote of the first line that mentions
// input_model and has a quote; a lone quote gives an empty version. A file that cannot be opened
// skips the loop and ends in the "cannot read" message, without failing Init.
void ReadModelVersion(const char* path) {
  AIE_LOG(2, "===============");
  std::ifstream file(path);
  bool found = false;
  std::string line;
  while (file && std::getline(file, line)) {
    if (line.find("input_model") == std::string::npos) continue;
    const size_t first = line.find('"');
    if (first == std::string::npos) continue;
    const size_t last = line.rfind('"');
    AIE_LOG(2, "model_version:%s", line.substr(first + 1, last > first ? last - first - 1 : 0).c_str());
    found = true;
    break;
  }
  if (!found) AIE_LOG(2, "cannot read model_version!!!");
  AIE_LOG(2, "===============");
}

}  // namespace

float AecAnsBulletOpenvino::Window(int n) { return TheTables().window[n]; }
float AecAnsBulletOpenvino::MicrophoneOffset(int n) { return TheTables().offset[n]; }

AecAnsBulletOpenvino::AecAnsBulletOpenvino(vesmo::Clock* clock) : clock_(clock) {}

// Release leaves the plans alone, so both calls are needed here.
AecAnsBulletOpenvino::~AecAnsBulletOpenvino() {
  Release();
  DestroyPlans();
}

// Takes the planner lock itself, and the mutex is not recursive: call it without holding that
// lock. Nulling the plans makes a repeated call harmless and makes Process refuse to run.
void AecAnsBulletOpenvino::DestroyPlans() {
  std::lock_guard<std::mutex> lock(PlannerMutex());
  if (forward_plan_) fftw_destroy_plan(forward_plan_);
  if (inverse_plan_) fftw_destroy_plan(inverse_plan_);
  forward_plan_ = nullptr;
  inverse_plan_ = nullptr;
}

void AecAnsBulletOpenvino::DescribeNetwork() {
  AIE_LOG(0, "network friendly name: %s network name:%s", compiled_model_.get_friendly_name().c_str(),
          compiled_model_.get_name().c_str());
  AIE_LOG(0, "    inputs");
  for (const auto& port : compiled_model_.inputs()) {
    AIE_LOG(0, "        input name: %s", port.name.empty() ? "NONE" : port.name.c_str());
    AIE_LOG(0, "        input type: %s", infer::to_string(port.element_type).c_str());
    AIE_LOG(0, "        input shape: %s", infer::to_string(port.shape).c_str());
  }
  AIE_LOG(0, "    outputs");
  for (const auto& port : compiled_model_.outputs()) {
    AIE_LOG(0, "        output name: %s", port.name.empty() ? "NONE" : port.name.c_str());
    AIE_LOG(0, "        output type: %s", infer::to_string(port.element_type).c_str());
    AIE_LOG(0, "        output shape: %s", infer::to_string(port.shape).c_str());
  }
}

int AecAnsBulletOpenvino::Init(const AecAnsConfig* config) {
  config_ = *config;
  const char* path = config_.model1_path ? config_.model1_path : "";
  AIE_LOG(2, "Step 1");
  try {
    core_.set_property(infer::kDeviceCpu, {{infer::kInferenceNumThreads, std::int64_t{1}},
                                           {infer::kInferencePrecisionHint, std::string("FP32")}});
    AIE_LOG(2, "param.model1_path:%s", path);
    compiled_model_ = core_.compile_model(path, infer::kDeviceCpu);
    // A model outside the engine's rules would fail only later, on the
    // capture thread; refuse it here.
    infer::check_aie_model(compiled_model_);
    ReadModelVersion(path);
    // The description walks all ports, so it is skipped entirely unless the log level is 0 or
    // lower.
    if (GetLogLevel() <= 0) DescribeNetwork();
    AIE_LOG(2, "Step 2");
    infer_request_ = compiled_model_.create_infer_request();
    AIE_LOG(2, "Step 3");
    // The tensors are handles into the request: Process writes through them and infer() sees the
    // values without a further call to set them.
    for (int i = 0; i < kInputCount; ++i) input_tensors_[i] = infer_request_.get_input_tensor(i);
    // Inputs 4 and 5 carry the network's state from block to block. They start at zero, as there
    // is no earlier block, and clearing the buffers with Release does not reset them.
    for (int i = 4; i < kInputCount; ++i) {
      std::fill_n(input_tensors_[i].data<float>(), input_tensors_[i].get_size(), 0.0f);
    }
  } catch (const std::exception& e) {
    AIE_LOG(4, "ov::Exception: %s", e.what());
    return AIEngineRet_Error;
  }
  // A second Init on the same runner starts from fresh buffers and plans.
  Release();
  DestroyPlans();
  AIE_LOG(2, "Step 4");
  // A plan is tied to the arrays it was made for, and fftw_execute uses those addresses. New
  // buffers therefore always need new plans, made after the allocation.
  transform_buffer_ = fftw_alloc_real(kTransformLength);
  std::fill_n(transform_buffer_, kTransformLength, 0.0);
  spectrum_ = fftw_alloc_complex(kBins);
  std::memset(spectrum_, 0, sizeof(fftw_complex) * kBins);
  {
    std::lock_guard<std::mutex> lock(PlannerMutex());
    forward_plan_ = fftw_plan_dft_r2c_1d(kTransformLength, transform_buffer_, spectrum_, FFTW_ESTIMATE);
    inverse_plan_ = fftw_plan_dft_c2r_1d(kTransformLength, spectrum_, transform_buffer_, FFTW_ESTIMATE);
  }
  AIE_LOG(2, "Step 6");
  // The trailing parentheses zero the arrays, so the first block is analysed as if silence came
  // before it.
  reference_window_.reset(new float[kTransformLength]());
  microphone_window_.reset(new float[kTransformLength]());
  output_buffer_.reset(new float[kTransformLength]());
  config_.model1_path = nullptr;  // the caller's, valid only during Init
  return AIEngineRet_Success;
}

// transform_buffer_ stands for the whole set of buffers, which Init allocates together; once it is
// null a second call does nothing and Process returns an error.
int AecAnsBulletOpenvino::Release() {
  if (transform_buffer_) {
    fftw_free(transform_buffer_);
    fftw_free(spectrum_);
    transform_buffer_ = nullptr;
    spectrum_ = nullptr;
    reference_window_.reset();
    microphone_window_.reset();
    output_buffer_.reset();
  }
  return 0;
}

void AecAnsBulletOpenvino::Analyse(const float* signal, const float* offset, infer::Tensor& real,
                                   infer::Tensor& imaginary) {
  const Tables& tables = TheTables();
  for (int n = 0; n < kTransformLength; ++n) {
    const float sample = offset ? signal[n] + offset[n] : signal[n];
    transform_buffer_[n] = tables.window[n] * sample;
  }
  fftw_execute(forward_plan_);
  float* re = real.data<float>();
  float* im = imaginary.data<float>();
  // A real transform of 640 samples has 321 distinct bins. The model check in Init has already
  // refused narrower spectrum tensors, so the loop needs no size test.
  for (int k = 0; k < kBins; ++k) {
    re[k] = static_cast<float>(spectrum_[k][0]);
    im[k] = static_cast<float>(spectrum_[k][1]);
  }
}

int AecAnsBulletOpenvino::Process(DynamicBuffer* reference, DynamicBuffer* microphone, DynamicBuffer* output) {
  if (!transform_buffer_ || !forward_plan_ || !inverse_plan_) return AIEngineRet_Error;
  const int64_t started_us = clock_->TimeInMicroseconds();
  float* windows[] = {reference_window_.get(), microphone_window_.get()};
  DynamicBuffer* caches[] = {reference, microphone};
  for (int i = 0; i < 2; ++i) {
    // After block b the window holds blocks b-1 and b, the older one first.
    std::memmove(windows[i], windows[i] + kBlockSamples, sizeof(float) * kBlockSamples);
    caches[i]->buffer_read(windows[i] + kBlockSamples, kBlockBytes);
  }
  const Tables& tables = TheTables();
  try {
    Analyse(reference_window_.get(), nullptr, input_tensors_[0], input_tensors_[1]);
    Analyse(microphone_window_.get(), tables.offset.data(), input_tensors_[2], input_tensors_[3]);
    infer_request_.infer();
    for (int i = 0; i < 2; ++i) {
      // Outputs 2 and 3 are the new state and go into inputs 4 and 5 for the next block. This has
      // to follow infer(), which still needs the old state.
      const infer::Tensor state = infer_request_.get_output_tensor(2 + i);
      infer::Tensor& input = input_tensors_[4 + i];
      std::copy_n(state.data<float>(), std::min(state.get_size(), input.get_size()), input.data<float>());
    }
    output_tensor0_ = infer_request_.get_output_tensor(0);
    output_tensor1_ = infer_request_.get_output_tensor(1);
  } catch (const std::exception& e) {
    AIE_LOG(4, "ov::Exception: %s", e.what());
    return AIEngineRet_Error;
  }
  const float* re = output_tensor0_.data<float>();
  const float* im = output_tensor1_.data<float>();
  for (int k = 0; k < kBins; ++k) {
    // The inverse transform may overwrite its input, so the spectrum is filled afresh for each
    // block.
    spectrum_[k][0] = re[k];
    spectrum_[k][1] = im[k];
  }
  fftw_execute(inverse_plan_);
  float* out = output_buffer_.get();
  std::memmove(out, out + kBlockSamples, sizeof(float) * kBlockSamples);
  // The upper half still holds the tail that was just moved down; without clearing it the loop
  // below would add to it twice.
  std::fill_n(out + kBlockSamples, kBlockSamples, 0.0f);
  for (int n = 0; n < kTransformLength; ++n) {
    // FFTW does not normalise: forward and inverse together multiply by 640, which the division
    // takes out.
    out[n] = static_cast<float>(out[n] + tables.window[n] * transform_buffer_[n] / kTransformLength);
  }
  const int64_t elapsed_ms = (clock_->TimeInMicroseconds() - started_us) / 1000;
  if (elapsed_ms >= kSlowBlockMs) AIE_LOG(3, "use %lld ms", static_cast<long long>(elapsed_ms));
  // Only the first 320 samples are complete. The upper half waits for the next block's overlap,
  // which is where the delay of one block comes from.
  output->buffer_write(out, kBlockBytes);
  return AIEngineRet_Success;
}

}  // namespace aie
