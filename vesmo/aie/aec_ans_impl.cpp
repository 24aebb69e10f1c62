/*
 * Turns caller-sized audio frames into the blocks a model runner works on and cuts its results
 * back into frames. Init builds three caches and a fresh runner; Process then queues both inputs,
 * runs a block once each input cache holds one, and reads one frame from the output cache. Release
 * drops the caches, after which Process can only answer Underflow until another Init.
 */
#include "vesmo/aie/aec_ans_impl.h"

#include <utility>

#include "vesmo/aie/aec_ans_bullet_openvino.h"
#include "vesmo/aie/aie_log.h"

namespace aie {

AecAns* AecAns::Create() { return new AecAnsImpl(); }

AecAnsImpl::AecAnsImpl() : AecAnsImpl([] { return std::unique_ptr<AecAnsInterface>(new AecAnsBulletOpenvino()); }) {}

AecAnsImpl::AecAnsImpl(RunnerFactory runner_factory) : runner_factory_(std::move(runner_factory)) {}

AecAnsImpl::~AecAnsImpl() {
  Release();
  runner_.reset();
}

std::unique_ptr<DynamicBuffer> AecAnsImpl::MakeCache() {
  auto cache = std::make_unique<DynamicBuffer>(kLogModuleEngine);
  cache->buffer_create_dynamic(kCacheBlockSize, kCacheStartLen, kCacheMaxLen);
  return cache;
}

int AecAnsImpl::Init(const AecAnsConfig* config) {
  // Checked before any member changes, so a refused config leaves an earlier set-up as it was.
  if (config == nullptr || config->sample_rate != kSampleRate || config->channels != kChannels) {
    return AIEngineRet_Error;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  config_ = *config;
  ref_input_cache_ = MakeCache();
  mic_input_cache_ = MakeCache();
  output_cache_ = MakeCache();
  // For 10 ms: 10 * 16000 / 1000 = 160 samples, times 4 bytes each = 640.
  output_frame_bytes_ = config_.frame_ms * config_.sample_rate / 1000 * 4;
  runner_.reset();
  runner_ = runner_factory_();
  const int result = runner_->Init(&config_);
  // The path belongs to the caller and is needed only while the runner reads it.
  config_.model1_path = nullptr;
  return result;
}

int AecAnsImpl::Release() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ref_input_cache_ && mic_input_cache_) {
    AIE_LOG(2, "ref_input_cache_->Inuse() = %d mic_input_cache_->Inuse() = %d output_cache_->Inuse() = %d",
            static_cast<int>(ref_input_cache_->Inuse()), static_cast<int>(mic_input_cache_->Inuse()),
            output_cache_ ? static_cast<int>(output_cache_->Inuse()) : 0);
  }
  ref_input_cache_.reset();
  mic_input_cache_.reset();
  output_cache_.reset();
  // The runner object stays, so runner() remains non-null until the next Init, and a repeated
  // Release calls it again.
  return runner_ ? runner_->Release() : 0;
}

int AecAnsImpl::clearBuffer() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ref_input_cache_ || !mic_input_cache_ || !output_cache_) return 0;
  ref_input_cache_->buffer_reset();
  mic_input_cache_->buffer_reset();
  output_cache_->buffer_reset();
  AIE_LOG(2,
          "after clearBuffer ref_input_cache_->Inuse() = %d mic_input_cache_->Inuse() = %d output_cache_->Inuse() = "
          "%d",
          static_cast<int>(ref_input_cache_->Inuse()), static_cast<int>(mic_input_cache_->Inuse()),
          static_cast<int>(output_cache_->Inuse()));
  return 0;
}

namespace {

// Maps a null frame, null data or a negative count to 0; casting -1 would otherwise ask for
// 4294967295 bytes.
uint32_t FrameBytes(const AecAnsFrame* frame) {
  if (frame == nullptr || frame->data == nullptr || frame->bytes <= 0) return 0;
  return static_cast<uint32_t>(frame->bytes);
}

}  // namespace

int AecAnsImpl::Process(const AecAnsFrame* reference, const AecAnsFrame* microphone, AecAnsFrame* output) {
  if (!ref_input_cache_ || !mic_input_cache_ || !output_cache_ || !runner_) return AIEngineRet_Underflow;
  ref_input_cache_->buffer_write(reference ? reference->data : nullptr, FrameBytes(reference));
  mic_input_cache_->buffer_write(microphone ? microphone->data : nullptr, FrameBytes(microphone));
  const uint32_t block = static_cast<uint32_t>(runner_->GetInputBytes());
  // With 640-byte frames and a 1280-byte block this holds on every second call; at most one block
  // runs per call.
  if (ref_input_cache_->Inuse() >= block && mic_input_cache_->Inuse() >= block) {
    runner_->Process(ref_input_cache_.get(), mic_input_cache_.get(), output_cache_.get());
  }
  // The sign is tested first because a negative size would become a huge unsigned one, and zero
  // would pass as an empty frame. On this return output is untouched and the input stays queued.
  if (output_frame_bytes_ <= 0 || output_cache_->Inuse() < static_cast<uint32_t>(output_frame_bytes_)) {
    return AIEngineRet_Underflow;
  }
  output->bytes = static_cast<int32_t>(output_cache_->buffer_read(output->data, output_frame_bytes_));
  return AIEngineRet_Success;
}

}  // namespace aie
