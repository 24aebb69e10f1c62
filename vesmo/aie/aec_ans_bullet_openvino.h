#pragma once

#include <cstdint>
#include <memory>

#include "vesmo/aie/aec_ans_interface.h"
#include "vesmo/aie/infer/infer.h"
#include "vesmo/branch/system_wrappers/clock.h"

// fftw3.h stays out of the header.
typedef struct fftw_plan_s* fftw_plan;

namespace aie {

// The model runner: per 20 ms block, windows the last 40 ms of both
// signals, hands their spectra to the network with the network's own state,
// and overlap-adds the cleaned spectrum's inverse transform. The name is the
// runner's historical one; the network runs on our inference layer.
class AecAnsBulletOpenvino : public AecAnsInterface {
 public:
  static constexpr int kBlockSamples = 320;
  static constexpr int kBlockBytes = kBlockSamples * 4;
  static constexpr int kTransformLength = 640;
  static constexpr int kBins = kTransformLength / 2 + 1;
  static constexpr int kInputCount = 6;
  static constexpr int64_t kSlowBlockMs = 17;
  static constexpr int kAuxValue = 16;

  // w[n] = sin(pi (n + 0.5) / 640) and d[n] = 0.001 sin(2 pi n / 640).
  static float Window(int n);
  static float MicrophoneOffset(int n);

  explicit AecAnsBulletOpenvino(vesmo::Clock* clock = vesmo::Clock::GetRealTimeClock());
  ~AecAnsBulletOpenvino() override;
  AecAnsBulletOpenvino(const AecAnsBulletOpenvino&) = delete;
  AecAnsBulletOpenvino& operator=(const AecAnsBulletOpenvino&) = delete;

  int Init(const AecAnsConfig* config) override;
  int Release() override;
  // One block from each input cache into the output cache. 0, or
  // AIEngineRet_Error when not initialised or the inference failed (logged;
  // the block then yields no output).
  int Process(DynamicBuffer* reference, DynamicBuffer* microphone, DynamicBuffer* output) override;
  int GetInputBytes() override { return kBlockBytes; }
  int GetAuxValue() override { return kAuxValue; }

  // The request whose tensors the network is handed and answers in.
  const infer::InferRequest& infer_request() const { return infer_request_; }

 private:
  void DescribeNetwork();
  void DestroyPlans();
  // The forward transform of w[n] x signal[n] (+ offset[n]) into two tensors.
  void Analyse(const float* signal, const float* offset, infer::Tensor& real, infer::Tensor& imaginary);

  vesmo::Clock* const clock_;
  infer::Core core_;
  infer::CompiledModel compiled_model_;
  infer::InferRequest infer_request_;
  infer::Tensor input_tensors_[kInputCount];
  infer::Tensor output_tensor0_;
  infer::Tensor output_tensor1_;
  double* transform_buffer_ = nullptr;  // kTransformLength
  double (*spectrum_)[2] = nullptr;     // kBins, FFTW's complex layout
  fftw_plan forward_plan_ = nullptr;
  fftw_plan inverse_plan_ = nullptr;
  std::unique_ptr<float[]> reference_window_;
  std::unique_ptr<float[]> microphone_window_;
  std::unique_ptr<float[]> output_buffer_;
  AecAnsConfig config_;
};

}  // namespace aie
