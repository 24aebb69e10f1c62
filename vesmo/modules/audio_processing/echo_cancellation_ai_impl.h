#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vesmo/aie/aec_ans.h"
#include "vesmo/aie/aie_log.h"
#include "vesmo/modules/audio_processing/include/audio_processing.h"

namespace vesmo {

class AudioBuffer;
class Clock;
class CriticalSection;

// Echo and noise removal by the AI engine on the capture path. The far-end
// signal reaches the capture thread through a two-slot queue; the engine's
// output replaces the louder of the first two capture channels and is copied
// into the other. When the capture rate shows the machine cannot keep up,
// the stage switches itself off and tells the module to fall back.
class AiEchoCancellationImpl : public AiEchoCancellation, public aie::LogCallback {
 public:
  // The real path of the running executable; empty when it cannot be had.
  using ExecutablePathLookup = std::function<std::string()>;
  using EngineFactory = std::function<std::unique_ptr<aie::AecAns>()>;

  static constexpr size_t kFramesPerChannel = 160;
  static constexpr int kMinFramesPerSecond = 90;
  static constexpr int kAbnormalWindowsToDisable = 3;
  static constexpr int64_t kRateWindowMs = 1000;
  static constexpr int64_t kStatusLogIntervalMs = 100000;
  static constexpr const char* kFallbackFolder = "../Resources";
  static constexpr const char* kDefaultModelFile = "/model.xml";

  // Both locks are the module's; a null clock is the real-time clock.
  AiEchoCancellationImpl(CriticalSection* crit_render, CriticalSection* crit_capture, Clock* clock = nullptr);
  ~AiEchoCancellationImpl() override;
  AiEchoCancellationImpl(const AiEchoCancellationImpl&) = delete;
  AiEchoCancellationImpl& operator=(const AiEchoCancellationImpl&) = delete;

  int Enable(bool enable) override;
  bool is_enabled() const override;
  void SetModelPath(const std::string& path) override;
  void ClearBuffer() override;

  void OnLog(const char* text, int level) override;

  // Called by the module at each locked initialisation (and by Enable); an
  // enabled stage loads the model again.
  void Initialize(size_t num_channels, int sample_rate_hz);
  int ProcessRenderAudio(const AudioBuffer* audio);
  // AudioProcessing::kNotEnabledError on the frame on which the stage
  // switches itself off; the audio is then left as it was.
  int ProcessCaptureAudio(AudioBuffer* audio);

  // Seams for tests: where the executable lies, and the engine to load.
  void SetExecutablePathLookupForTesting(ExecutablePathLookup lookup);
  void SetEngineFactoryForTesting(EngineFactory factory);

 private:
  void AllocateRenderQueue();
  void ReadQueuedRenderData();
  // The model file to load; empty when none is reachable (logged).
  std::string ResolveModelPath();
  void LoadEngine(const std::string& model_path);
  void ResetWatchdog();

  CriticalSection* const crit_render_;
  CriticalSection* const crit_capture_;
  Clock* const clock_;

  // Read by the render side under the render lock while the capture side
  // switches the stage off under the capture lock only.
  std::atomic<bool> enabled_{false};
  size_t num_channels_ = 0;
  int sample_rate_hz_ = 0;
  std::unique_ptr<aie::AecAns> engine_;

  // SetModelPath takes none of the module's locks, but an initialisation on
  // the capture or render thread reads the path.
  mutable std::mutex model_path_mutex_;
  std::string model_path_;

  int32_t frame_count_ = 0;
  int64_t window_start_ms_ = 0;
  int64_t last_status_log_ms_ = 0;
  int32_t abnormal_windows_ = 0;

  // The render queue: two slots handed between the render side (write
  // position) and the capture side (read position); the count says which
  // slots are filled.
  static constexpr size_t kQueueSlots = 2;
  size_t render_element_size_ = 0;
  std::vector<float> render_buffer_;
  std::vector<float> capture_reference_;
  bool had_render_data_ = false;
  std::vector<std::vector<float>> render_queue_;
  size_t queue_write_ = 0;
  size_t queue_read_ = 0;
  std::atomic<size_t> queue_count_{0};

  ExecutablePathLookup executable_path_;
  EngineFactory engine_factory_;
};

}  // namespace vesmo
