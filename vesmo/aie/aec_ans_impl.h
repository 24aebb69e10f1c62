/*
 * Declares the engine that buffers reference and microphone audio between the caller's frame size
 * and the runner's block size, with a factory through which tests supply their own runner and
 * accessors through which they inspect the caches.
 */
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "vesmo/aie/aec_ans.h"
#include "vesmo/aie/aec_ans_interface.h"
#include "vesmo/aie/dynamic_buffer.h"

namespace aie {

class AecAnsImpl : public AecAns {
 public:
  // At 16 kHz mono with 4-byte samples, 64000 bytes a second, the starting length holds about 16 s
  // and the maximum about 33 s.
  static constexpr uint32_t kCacheBlockSize = 1048576;
  static constexpr uint32_t kCacheStartLen = 1048576;
  static constexpr uint32_t kCacheMaxLen = 2097152;
  static constexpr int kSampleRate = 16000;
  static constexpr int kChannels = 1;

  using RunnerFactory = std::function<std::unique_ptr<AecAnsInterface>()>;

  // The runner is made by each accepted Init; by default the model runner.
  AecAnsImpl();
  // The factory must return a non-null runner, because Init calls through the result at once.
  explicit AecAnsImpl(RunnerFactory runner_factory);
  ~AecAnsImpl() override;
  AecAnsImpl(const AecAnsImpl&) = delete;
  AecAnsImpl& operator=(const AecAnsImpl&) = delete;

  int Init(const AecAnsConfig* config) override;
  int Release() override;
  int clearBuffer() override;
  int Process(const AecAnsFrame* reference, const AecAnsFrame* microphone, AecAnsFrame* output) override;

  int output_frame_bytes() const { return output_frame_bytes_; }
  // Null before the first accepted Init and again after Release. Init replaces the caches, so a
  // pointer taken earlier must not be kept across it.
  const DynamicBuffer* ref_input_cache() const { return ref_input_cache_.get(); }
  const DynamicBuffer* mic_input_cache() const { return mic_input_cache_.get(); }
  const DynamicBuffer* output_cache() const { return output_cache_.get(); }
  const AecAnsInterface* runner() const { return runner_.get(); }

 private:
  std::unique_ptr<DynamicBuffer> MakeCache();

  RunnerFactory runner_factory_;
  std::unique_ptr<DynamicBuffer> ref_input_cache_;
  std::unique_ptr<DynamicBuffer> mic_input_cache_;
  std::unique_ptr<DynamicBuffer> output_cache_;
  int output_frame_bytes_ = 0;
  std::unique_ptr<AecAnsInterface> runner_;
  std::mutex mutex_;
  AecAnsConfig config_;
};

}  // namespace aie
