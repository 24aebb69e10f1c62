/*
 * Runs an AI engine over the lowest band of the microphone signal, with the far end as its
 * reference. The render side puts each frame into a fixed ring of slots, and the capture side
 * takes one per microphone frame, or silence if none waits. Initialize sizes that ring, finds a
 * model file and loads the engine; without an engine, capture audio passes unchanged. A watchdog
 * on the capture side measures the frame rate and switches the stage off when it stays too low.
 * Where both locks are held, render is taken before capture, and some methods take again a lock
 * their caller holds, so the locks must be re-entrant.
 */
#include "vesmo/modules/audio_processing/echo_cancellation_ai_impl.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <utility>

#include "vesmo/branch/rtc_base/critical_section.h"
#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/modules/audio_processing/audio_buffer.h"

namespace vesmo {
namespace {

// The object's address as its log lines show it after "0x".
struct Address {
  const void* object;
};

// Restores the stream's flags so that numbers logged after the address are not printed in
// hexadecimal.
std::ostream& operator<<(std::ostream& out, Address address) {
  const auto flags = out.flags();
  out << std::hex << reinterpret_cast<uintptr_t>(address.object);
  out.flags(flags);
  return out;
}

// Follows the Linux link to the running program and gives an empty string on failure, which
// ResolveModelPath treats as having no fallback folder.
std::string RealExecutablePath() {
  char resolved[PATH_MAX];
  if (::realpath("/proc/self/exe", resolved) == nullptr) return std::string();
  return resolved;
}

bool IsFileNotDirectory(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// Sums whole groups of four samples and leaves out the rest: 160 samples all count, while 162
// count as 160. It serves only to compare the loudness of two channels of equal length.
float AbsSum(const float* samples, size_t length) {
  const size_t counted = length - length % 4;
  float sum = 0.f;
  for (size_t i = 0; i < counted; ++i) sum += std::fabs(samples[i]);
  return sum;
}

// Levels 0 and 1 share one severity. For any other level outside 2 to 4, known becomes false and
// OnLog drops the message.
LoggingSeverity SeverityOfEngineLevel(int level, bool* known) {
  *known = true;
  switch (level) {
    case 0:
    case 1:
      return LS_VERBOSE;
    case 2:
      return LS_INFO;
    case 3:
      return LS_WARNING;
    case 4:
      return LS_ERROR;
    default:
      *known = false;
      return LS_NONE;
  }
}

}  // namespace

// The two locks belong to the caller and must outlive this object. A null clock selects the
// real-time one. The path lookup and the engine factory are stored as functions so that tests can
// replace them.
AiEchoCancellationImpl::AiEchoCancellationImpl(CriticalSection* crit_render, CriticalSection* crit_capture,
                                               Clock* clock)
    : crit_render_(crit_render),
      crit_capture_(crit_capture),
      clock_(clock != nullptr ? clock : Clock::GetRealTimeClock()),
      executable_path_(RealExecutablePath),
      engine_factory_([] { return std::unique_ptr<aie::AecAns>(aie::AecAns::Create()); }) {
  RTC_LOG(LS_INFO) << "AiEchoCancellationImpl" << ": " << ", this:0x" << Address{this};
}

AiEchoCancellationImpl::~AiEchoCancellationImpl() {
  // Render first, then capture: taking them the other way round could deadlock with
  // ProcessRenderAudio, which takes the capture lock while holding render.
  CritScope render(crit_render_);
  CritScope capture(crit_capture_);
  RTC_LOG(LS_INFO) << "dtor ai engine state " << (enabled_ ? 1 : 0) << ", this:0x" << Address{this};
  if (engine_) {
    engine_->Release();
    engine_.reset();
  }
  // Only while it is still ours: another stage may have registered since.
  aie::ClearLogCallback(aie::kLogModuleEngine, this);
  render_queue_.clear();
  render_buffer_.clear();
  capture_reference_.clear();
}

int AiEchoCancellationImpl::Enable(bool enable) {
  CritScope render(crit_render_);
  CritScope capture(crit_capture_);
  const bool old = enabled_;
  RTC_LOG(LS_INFO) << "Enable" << ": " << "now enable: " << (enable ? 1 : 0) << " , old enabled_: " << (old ? 1 : 0);
  // Repeating the current state does nothing, so a loaded engine is not rebuilt. On a switch to
  // off, Initialize merely stores the format and returns. The result is 0 even if no engine could
  // be loaded.
  if (enable != old) {
    enabled_ = enable;
    // A stage the watchdog switched off would otherwise judge its first
    // frame against the stale window and switch off again at once.
    if (enable) ResetWatchdog();
    Initialize(num_channels_, sample_rate_hz_);
  }
  return 0;
}

bool AiEchoCancellationImpl::is_enabled() const {
  CritScope render(crit_render_);
  CritScope capture(crit_capture_);
  return enabled_;
}

void AiEchoCancellationImpl::SetModelPath(const std::string& path) {
  // The path has a mutex of its own, so setting it never waits for audio processing. A new path is
  // used at the next Initialize that runs while enabled.
  std::lock_guard<std::mutex> lock(model_path_mutex_);
  model_path_ = path;
}

void AiEchoCancellationImpl::ClearBuffer() {
  RTC_LOG(LS_INFO) << "ClearBuffer" << ": " << ", this:0x" << Address{this};
  // The engine's caches must not be emptied while the capture thread runs
  // a frame through them.
  CritScope capture(crit_capture_);
  ResetWatchdog();
  // Zero makes the next capture frame log its status at once.
  last_status_log_ms_ = 0;
  if (engine_) engine_->clearBuffer();
}

void AiEchoCancellationImpl::ResetWatchdog() {
  frame_count_ = 0;
  // Zero means that no window is open; the next processed capture frame opens one at its own time.
  window_start_ms_ = 0;
  abnormal_windows_ = 0;
}

void AiEchoCancellationImpl::OnLog(const char* text, int level) {
  bool known = false;
  const LoggingSeverity severity = SeverityOfEngineLevel(level, &known);
  // Null text is dropped here, before it could reach the log stream.
  if (!known || text == nullptr) return;
  RTC_LOG_V(severity) << text;
}

void AiEchoCancellationImpl::SetExecutablePathLookupForTesting(ExecutablePathLookup lookup) {
  CritScope render(crit_render_);
  CritScope capture(crit_capture_);
  // Takes effect at the next Initialize that has to fall back from the user's path.
  executable_path_ = std::move(lookup);
}

void AiEchoCancellationImpl::SetEngineFactoryForTesting(EngineFactory factory) {
  CritScope render(crit_render_);
  CritScope capture(crit_capture_);
  engine_factory_ = std::move(factory);
}

void AiEchoCancellationImpl::Initialize(size_t num_channels, int sample_rate_hz) {
  CritScope render(crit_render_);
  CritScope capture(crit_capture_);
  // The format is stored even while disabled, because Enable later passes these values back in.
  num_channels_ = num_channels;
  sample_rate_hz_ = sample_rate_hz;
  if (!enabled_) return;

  AllocateRenderQueue();
  // Registered before the engine is loaded, so that messages from its start-up reach OnLog.
  aie::SetLogCallback(aie::kLogModuleEngine, this);
  aie::SetLogLevel(aie::kDefaultLogLevel);

  const std::string model_path = ResolveModelPath();
  if (model_path.empty()) return;
  RTC_LOG(LS_INFO) << "ai engine load model path: " << model_path << " success" << ", this:0x" << Address{this};
  LoadEngine(model_path);
}

void AiEchoCancellationImpl::AllocateRenderQueue() {
  // At least one float, so that zero channels still give non-empty buffers.
  const size_t element_size = std::max<size_t>(num_channels_ * kFramesPerChannel, 1);
  // Slots only ever grow; a smaller format reuses them, and just the indices and count start
  // again. Resetting these is sound because Initialize holds both locks, which keeps the reader
  // and the writer out.
  if (element_size > render_element_size_) {
    render_element_size_ = element_size;
    render_queue_.assign(kQueueSlots, std::vector<float>(render_element_size_, 0.f));
  }
  queue_write_ = 0;
  queue_read_ = 0;
  queue_count_.store(0);
  render_buffer_.assign(render_element_size_, 0.f);
  capture_reference_.assign(render_element_size_, 0.f);
}

std::string AiEchoCancellationImpl::ResolveModelPath() {
  std::string user_path;
  {
    std::lock_guard<std::mutex> lock(model_path_mutex_);
    // Copied under the mutex, so the file checks below run without holding it.
    user_path = model_path_;
  }
  if (!user_path.empty()) {
    // A path without ".xml" counts as a folder and gets the default file name appended; one
    // containing it is used as it stands.
    if (user_path.find(".xml") == std::string::npos) user_path += kDefaultModelFile;
    if (IsFileNotDirectory(user_path)) return user_path;
  }

  const std::string executable = executable_path_ ? executable_path_() : std::string();
  if (executable.empty()) {
    RTC_LOG(LS_ERROR) << "user set ai engine model path:" << user_path
                      << " is not exist, load from application path failed also!";
    return std::string();
  }
  // Keeps the trailing slash: "/opt/app/bin" gives "/opt/app/". With no slash at all, npos + 1
  // wraps to 0 and the folder is empty.
  const std::string folder = executable.substr(0, executable.rfind('/') + 1);
  const std::string fallback = folder + kFallbackFolder + kDefaultModelFile;
  RTC_LOG(LS_WARNING) << "user set ai engine model path:" << user_path
                      << " is not exist, try load from application path: " << fallback;
  if (IsFileNotDirectory(fallback)) return fallback;
  RTC_LOG(LS_ERROR) << "ai engine model path: " << fallback << " is not exist, abort!!!";
  return std::string();
}

void AiEchoCancellationImpl::LoadEngine(const std::string& model_path) {
  // The old engine goes before the new one is created, so two never exist together. If loading
  // then fails, engine_ stays null and ProcessCaptureAudio lets the audio through.
  if (engine_) {
    engine_.reset();
    RTC_LOG(LS_INFO) << "destroy old ai engine" << ", this:0x" << Address{this};
  }
  std::unique_ptr<aie::AecAns> engine = engine_factory_ ? engine_factory_() : nullptr;
  aie::AecAnsConfig config;
  // The config only borrows these characters; model_path stays alive throughout the Init call.
  config.model1_path = model_path.c_str();
  config.sample_rate = sample_rate_hz_;
  // One channel, because ProcessCaptureAudio picks a single microphone channel for the engine.
  config.channels = 1;
  config.frame_ms = 10;
  if (!engine || engine->Init(&config) != aie::AIEngineRet_Success) {
    RTC_LOG(LS_ERROR) << "ai engine init fail" << ", this:0x" << Address{this};
    return;
  }
  engine_ = std::move(engine);
  RTC_LOG(LS_INFO) << "ai engine init sucess" << ", this:0x" << Address{this};
}

int AiEchoCancellationImpl::ProcessRenderAudio(const AudioBuffer* audio) {
  CritScope render(crit_render_);
  if (!enabled_ || render_queue_.empty()) return 0;

  render_buffer_.clear();
  // Limited by both counts, so a frame with fewer channels than configured is not read past its
  // end.
  const size_t channels = std::min(num_channels_, audio->num_channels());
  for (size_t ch = 0; ch < channels; ++ch) {
    // Lowest band only, channels one after another rather than interleaved.
    const float* band0 = audio->split_bands_const_f(ch)[0];
    render_buffer_.insert(render_buffer_.end(), band0, band0 + audio->num_frames_per_band());
  }

  if (queue_count_.load(std::memory_order_acquire) < kQueueSlots) {
    // The slot is filled before the count is raised, so a reader that sees the new count also sees
    // the samples. Swapping hands the slot's old memory back for the next frame instead of
    // allocating.
    render_queue_[queue_write_].swap(render_buffer_);
    queue_count_.fetch_add(1, std::memory_order_acq_rel);
    queue_write_ = (queue_write_ + 1) % kQueueSlots;
  } else {
    RTC_LOG(LS_VERBOSE) << "ProcessRenderAudio" << ": "
                        << "rend data queue full, to ReadQueuedRenderData for update buffer" << ", this:0x"
                        << Address{this};
    CritScope capture(crit_capture_);
    // Moves the oldest frame into the capture reference, which frees a slot for the next render
    // frame.
    ReadQueuedRenderData();
  }
  return 0;
}

void AiEchoCancellationImpl::ReadQueuedRenderData() {
  CritScope capture(crit_capture_);
  if (!enabled_ || render_queue_.empty()) return;

  const bool found = queue_count_.load(std::memory_order_acquire) > 0;
  if (found) {
    // The used reference goes back into the slot as spare memory. As on the render side, the count
    // changes only after the swap, so the writer cannot reuse the slot too early.
    capture_reference_.swap(render_queue_[queue_read_]);
    queue_count_.fetch_sub(1, std::memory_order_acq_rel);
    queue_read_ = (queue_read_ + 1) % kQueueSlots;
  } else {
    RTC_LOG(LS_VERBOSE) << "ReadQueuedRenderData" << ": " << "no rend data in current read" << ", this:0x"
                        << Address{this};
    // Logged at this level only when data stops arriving, not for each silent frame that follows.
    if (had_render_data_) {
      RTC_LOG(LS_INFO) << "ReadQueuedRenderData" << ": " << "no rend data, reset buffer as mute data"
                       << ", this:0x" << Address{this};
    }
    // Silence whenever no far-end frame arrived since the last capture frame.
    capture_reference_.assign(render_element_size_, 0.f);
  }
  had_render_data_ = found;
}

int AiEchoCancellationImpl::ProcessCaptureAudio(AudioBuffer* audio) {
  CritScope capture(crit_capture_);
  const int64_t now_ms = clock_->TimeInMilliseconds();
  if (last_status_log_ms_ == 0 || now_ms - last_status_log_ms_ >= kStatusLogIntervalMs) {
    RTC_LOG(LS_INFO) << "ai aec enable: " << (enabled_ ? 1 : 0) << ", ai engine state: " << (engine_ ? 1 : 0);
    last_status_log_ms_ = now_ms;
  }
  if (!enabled_ || !engine_) return 0;

  // The frame that opens a window is counted in it.
  if (window_start_ms_ == 0) window_start_ms_ = now_ms;
  ++frame_count_;
  const int64_t elapsed_ms = now_ms - window_start_ms_;
  if (elapsed_ms >= kRateWindowMs) {
    // Whole frames per second, rounded down: 150 frames in 2000 ms give 75. The frame that closes
    // a window counts in that window, and the next one starts from zero.
    const int64_t rate = frame_count_ * int64_t{1000} / elapsed_ms;
    window_start_ms_ = now_ms;
    frame_count_ = 0;
    if (rate >= kMinFramesPerSecond) {
      // One good window clears the count, so only slow windows in a row can switch the stage off.
      abnormal_windows_ = 0;
    } else {
      ++abnormal_windows_;
      RTC_LOG(LS_INFO) << "audio input fps " << rate << " smaller than " << kMinFramesPerSecond
                       << " abnormal fps cnt " << abnormal_windows_;
      if (abnormal_windows_ >= kAbnormalWindowsToDisable) {
        RTC_LOG(LS_INFO) << "audio input fps " << rate << " smaller than " << kMinFramesPerSecond
                         << ", disable AI AEC!!!";
        // The error is returned for this frame alone; later ones return 0 at the enabled check. A
        // call to Enable(true) starts the stage again, as the stored state is now off.
        enabled_ = false;
        return AudioProcessing::kNotEnabledError;
      }
    }
  }

  ReadQueuedRenderData();

  // Avoids dividing by zero when no channels are configured.
  const size_t channels = std::max<size_t>(num_channels_, 1);
  aie::AecAnsFrame reference;
  // Samples per channel: 320 floats over 2 channels give 160 samples and 640 bytes. With channels
  // stored one after another, that covers the first channel.
  reference.samples = static_cast<int32_t>(capture_reference_.size() / channels);
  reference.data = capture_reference_.data();
  reference.bytes = reference.samples * 4;

  const size_t length = audio->num_frames_per_band();
  size_t chosen = 0;
  // The louder of the first two channels goes to the engine; a tie keeps channel 0.
  if (audio->num_channels() >= 2 &&
      AbsSum(audio->split_bands_const_f(1)[0], length) > AbsSum(audio->split_bands_const_f(0)[0], length)) {
    chosen = 1;
  }
  float* chosen_samples = audio->split_bands_f(chosen)[0];

  aie::AecAnsFrame microphone;
  microphone.samples = static_cast<int32_t>(length);
  microphone.data = chosen_samples;
  microphone.bytes = microphone.samples * 4;
  aie::AecAnsFrame output;
  output.samples = microphone.samples;
  // The engine writes over its own input, so the chosen channel needs no copy afterwards.
  output.data = chosen_samples;
  // Starts at zero so that nothing is copied to the other channel unless the engine reports
  // output.
  output.bytes = 0;

  const int result = engine_->Process(&reference, &microphone, &output);
  if (result == aie::AIEngineRet_Underflow) {
    RTC_LOG(LS_WARNING) << "ai engine abnore, AIEngineRet_Underflow";
    // On underflow the lowest band of the first two channels is silenced, and the call still
    // returns 0.
    const size_t muted = std::min<size_t>(audio->num_channels(), 2);
    for (size_t ch = 0; ch < muted; ++ch) std::fill_n(audio->split_bands_f(ch)[0], length, 0.f);
  } else if (audio->num_channels() >= 2) {
    // The reported size is held between zero and one frame, so 160 samples allow at most 640 bytes
    // and a negative count copies nothing.
    const size_t bytes = std::min<size_t>(std::max<int32_t>(output.bytes, 0), length * sizeof(float));
    // Since chosen is 0 or 1, 1 - chosen is the other of the first two channels, which then
    // carries the same processed signal. Further channels are left alone.
    std::memcpy(audio->split_bands_f(1 - chosen)[0], chosen_samples, bytes);
  }
  return 0;
}

}  // namespace vesmo
