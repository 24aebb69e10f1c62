#include "vesmo/modules/audio_processing/audio_processing_impl.h"

#include "vesmo/branch/modules/include/module_common_types.h"
#include "vesmo/modules/audio_processing/echo_cancellation_ai_impl.h"
#include "vesmo/modules/audio_processing/noise_suppression_ai_impl.h"

namespace vesmo {

struct AudioProcessingImpl::Submodules {};

std::unique_ptr<AudioProcessing> AudioProcessing::Create(bool delay_agnostic) {
  AudioProcessingImpl::Config config;
  config.delay_agnostic = delay_agnostic;
  return std::make_unique<AudioProcessingImpl>(config);
}

AudioProcessingImpl::AudioProcessingImpl(const Config&, Clock*) : submodules_(std::make_unique<Submodules>()) {}
AudioProcessingImpl::~AudioProcessingImpl() = default;

int AudioProcessingImpl::Initialize() { return InitializeLocked(); }
int AudioProcessingImpl::InitializeLocked() { return kNoError; }
int AudioProcessingImpl::proc_sample_rate_hz() const { return kProcessSampleRateHz; }
int AudioProcessingImpl::proc_split_sample_rate_hz() const { return kProcessSampleRateHz; }
size_t AudioProcessingImpl::num_input_channels() const { return 1; }
size_t AudioProcessingImpl::num_proc_channels() const { return 1; }
size_t AudioProcessingImpl::num_output_channels() const { return 1; }
size_t AudioProcessingImpl::num_reverse_channels() const { return 1; }
int AudioProcessingImpl::ProcessStream(AudioFrame*) { return kNoError; }
int AudioProcessingImpl::ProcessReverseStream(AudioFrame*) { return kNoError; }
int AudioProcessingImpl::set_stream_delay_ms(int) { return kNoError; }
int AudioProcessingImpl::stream_delay_ms() const { return 0; }
bool AudioProcessingImpl::was_stream_delay_set() const { return false; }
void AudioProcessingImpl::set_stream_key_pressed(bool) {}
EchoCancellation* AudioProcessingImpl::echo_cancellation() const { return nullptr; }
GainControl* AudioProcessingImpl::gain_control() const { return nullptr; }
HighPassFilter* AudioProcessingImpl::high_pass_filter() const { return nullptr; }
LevelEstimator* AudioProcessingImpl::level_estimator() const { return nullptr; }
NoiseSuppression* AudioProcessingImpl::noise_suppression() const { return nullptr; }
AiNoiseSuppression* AudioProcessingImpl::ai_noise_suppression() const { return nullptr; }
VoiceDetection* AudioProcessingImpl::voice_detection() const { return nullptr; }
void AudioProcessingImpl::set_echo_canceller3_enabled(bool) {}
AiEchoCancellation* AudioProcessingImpl::ai_echo_cancellation() const { return nullptr; }
bool AudioProcessingImpl::echo_canceller3_enabled() const { return false; }
bool AudioProcessingImpl::linear_aec_output_export() const { return false; }

}  // namespace vesmo
