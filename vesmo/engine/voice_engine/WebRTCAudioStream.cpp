/*
 * Runs one audio stream: an optional send channel, any number of receive channels, and the RTP
 * module, process thread and statistics they share. Captured frames go into the send channel, and
 * the RTP module hands finished packets back through SendRtp and SendRtcp to the registered
 * callbacks. Incoming RTP goes to a receive channel by id, and GetRenderData pulls those channels,
 * mixes the loudest and feeds the result to echo cancellation as its reference.
 * SetAudioProcessConfig must come before CreateSendChannel. Where locks nest, the order is
 * channel_lock_, then recv_channel_lock_, then send_lock_.
 */
#include "vesmo/engine/voice_engine/WebRTCAudioStream.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <utility>

#include "vesmo/branch/common_audio/audio_frame_operations.h"
#include "vesmo/branch/modules/include/common_types.h"
#include "vesmo/branch/modules/include/module_common_types.h"
#include "vesmo/branch/modules/rtp_rtcp/source/receive_statistics.h"
#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/branch/system_wrappers/process_thread.h"
#include "vesmo/branch/system_wrappers/rw_lock_wrapper.h"
#include "vesmo/engine/common/engine_channel_counter.h"
#include "vesmo/engine/voice_engine/WebRTCAudioRecvChannelAPI.h"
#include "vesmo/engine/voice_engine/WebRTCAudioSendChannelAPI.h"
#include "vesmo/modules/audio_processing/include/audio_processing.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "vesmo/modules/rtp_rtcp/source/rtp_sender_audio.h"

namespace ime {
namespace {

// Mixed output scalings from 0.99 to 1.01 count as unity, so GetRenderData skips the
// multiplication for them; 1.0 passes through untouched while 0.5 is applied.
constexpr float kMinUnscaledOutput = 0.99f;
constexpr float kMaxUnscaledOutput = 1.01f;
constexpr int kMaxCaptureRateHz = 48000;

// Holds the lock shared for one scope, so early returns in the lookups below still release it.
// Several holders may run at once; the wrapper does not own the lock, which must outlive it.
class SharedLock {
 public:
  explicit SharedLock(vesmo::RWLockWrapper* lock) : lock_(lock) { lock_->AcquireLockShared(); }
  ~SharedLock() { lock_->ReleaseLockShared(); }
  SharedLock(const SharedLock&) = delete;
  SharedLock& operator=(const SharedLock&) = delete;

 private:
  vesmo::RWLockWrapper* const lock_;
};

// The writer counterpart: it waits until shared holders are gone. Code that adds or erases entries
// in recv_channels_ or mix_audio_map_ takes this one, since a shared holder may be iterating over
// them.
class ExclusiveLock {
 public:
  explicit ExclusiveLock(vesmo::RWLockWrapper* lock) : lock_(lock) { lock_->AcquireLockExclusive(); }
  ~ExclusiveLock() { lock_->ReleaseLockExclusive(); }
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;

 private:
  vesmo::RWLockWrapper* const lock_;
};

// Lets a null C string be streamed or turned into a std::string, both of which are undefined for a
// null pointer.
const char* NameOrEmpty(const char* name) { return name ? name : ""; }

}  // namespace

// Keeps a running sum over the last kLevelHistory levels, so the mean costs the same however long
// the history is. levelHead is the index of the oldest value once the ring is full. If the history
// held three values, 10, 20 and 30 give sum 60 and mean 20; adding 60 then drops the 10, giving
// sum 110 and mean 36, as the division truncates.
void MixAudioEntry::AddLevel(int32_t level) {
  if (levelCount == kLevelHistory) {
    // The oldest value must leave the sum before its slot is overwritten, or the sum would drift
    // away from the stored levels.
    levelSum -= levels[levelHead];
    levels[levelHead] = level;
    levelHead = (levelHead + 1) % kLevelHistory;
  } else {
    levels[(levelHead + levelCount) % kLevelHistory] = level;
    ++levelCount;
  }
  levelSum += level;
  // levelCount is at least 1 here because both branches leave a value in the ring, so the division
  // is defined. The cast keeps the arithmetic signed.
  levelMean = levelSum / static_cast<int32_t>(levelCount);
}

// Formats the object address for the log lines. std::hex writes no prefix of its own, so it is
// added by hand, and std::uppercase affects the digits: an object at 0x7f3a is logged as 0X7F3A.
std::string WebRTCAudioStream::Address() const {
  std::ostringstream out;
  out << "0X" << std::uppercase << std::hex << reinterpret_cast<uintptr_t>(this);
  return out.str();
}

// Builds the common log prefix, for example "SetSendBitRate, this:0X7F3A".
std::string WebRTCAudioStream::This(const char* operation) const {
  return std::string(operation) + ", this:" + Address();
}

// ------------------------------------------------------------ construction

WebRTCAudioStream::WebRTCAudioStream(int32_t audio_stream_type, vesmo::Clock* clock)
    : audio_stream_type_(audio_stream_type),
      clock_(clock ? clock : vesmo::Clock::GetRealTimeClock()),
      recv_channel_lock_(vesmo::RWLockWrapper::CreateRWLock()) {
  RTC_LOG(LS_INFO) << "WebRTCAudioStream ctor, audio stream type: " << audio_stream_type_ << ", this:" << Address();
  process_thread_ = vesmo::ProcessThread::Create("AudioModuleProcessThread");
  receive_statistics_ = vesmo::ReceiveStatistics::Create(clock_);
  // The observer and the statistics keep a pointer back to this half-built stream, so neither may
  // rely on members that are set up further down.
  rtcp_observer_ = std::make_unique<AudioStreamRtcpObserver>(this);
  statistics_ = std::make_unique<AudioStreamStatistics>(clock_, this, this);

  // The module gets raw pointers to the receive statistics, the observer and this stream. They
  // must exist before it is created and outlive it, which is why the destructor resets the module
  // ahead of them.
  vesmo::RtpRtcp::Configuration config;
  config.audio = true;
  config.clock = clock_;
  config.receive_statistics = receive_statistics_.get();
  config.outgoing_transport = nullptr;
  config.bandwidth_callback = rtcp_observer_.get();
  // This stream is also the RTT store: the module writes through OnRttUpdate and reads back
  // through LastProcessedRtt.
  config.rtt_stats = this;
  rtp_rtcp_ = vesmo::RtpRtcp::CreateRtpRtcp(config);
  rtp_rtcp_->SetRTCPStatus(vesmo::kRtcpCompound);
  process_thread_->RegisterModule(rtp_rtcp_.get());
  // No transport is given in the configuration; from this call on, the module's packets arrive at
  // SendRtp and SendRtcp, which refuse them until RegisterSendTransport has supplied callbacks.
  rtp_rtcp_->SetTransport(this);
  rtp_rtcp_->SetRtcpXrRrtrStatus(true);

  // Started last, so the thread first sees the RTP module when it is fully configured.
  process_thread_->Start();
  boost_kind_.store(kBoostKind);
}

WebRTCAudioStream::~WebRTCAudioStream() {
  RTC_LOG(LS_INFO) << "WebRTCAudioStream dtor, audio stream type: " << audio_stream_type_ << ", this:" << Address();
  statistics_->LogRemainingSeries();

  // The thread is stopped before the module is taken off it and before anything it could touch is
  // destroyed. Detaching the transport then ends the module's path back into this object.
  process_thread_->Stop();
  process_thread_->DeRegisterModule(rtp_rtcp_.get());
  rtp_rtcp_->SetTransport(nullptr);

  // Channels that go with the stream leave the live count as deleted ones
  // do; the count sets the statistics cadence of every other stream.
  bool had_send_channel = false;
  {
    vesmo::CritScope lock(&send_lock_);
    had_send_channel = send_channel_ != nullptr;
    if (send_channel_) EngineChannelCounter::Update(false);
    send_channel_.reset();
  }
  // A send channel that goes with the stream leaves the core's count too.
  if (had_send_channel) {
    // The core is told after send_lock_ has been released, so whatever locks the core takes are
    // not nested inside this stream's lock.
    if (AudioStreamEngineCore* core = engine_core_.load()) core->OnAudioSendChannelChanged(this, false);
  }
  {
    ExclusiveLock lock(recv_channel_lock_.get());
    // One decrement per remaining channel balances the increments made in CreateRecvChannel.
    for (size_t i = 0; i < recv_channels_.size(); ++i) EngineChannelCounter::Update(false);
    recv_channels_.clear();
    mix_audio_map_.clear();
  }

  // Both kinds of channel are gone by now, so nothing here still uses the raw pointers they were
  // given. The RTP module goes before the observer and the receive statistics it points to, and
  // the process thread goes after the channels and the module that were handed to it.
  statistics_.reset();
  rtp_rtcp_.reset();
  rtcp_observer_.reset();
  receive_statistics_.reset();
  process_thread_.reset();
  main_apm_.reset();
  auxiliary_apm_.reset();
}

// The pointer is not owned and may be null; each use loads it once and checks that copy, so a
// change in between cannot turn a checked pointer into a null one.
void WebRTCAudioStream::SetEngineCore(AudioStreamEngineCore* core) { engine_core_.store(core); }

// ---------------------------------------------------------------- channels

void WebRTCAudioStream::MarkStarted() {
  if (started_) {
    RTC_LOG(LS_INFO) << "StartStream, this:" << Address() << " - stream is already started.";
    return;
  }
  RTC_LOG(LS_INFO) << "StartStreamThread" << ": ";
  started_ = true;
}

// The reverse of MarkStarted, under the same lock. Callers use it only once neither a send channel
// nor a receive channel is left.
void WebRTCAudioStream::MarkStopped() {
  if (!started_) {
    RTC_LOG(LS_INFO) << "StopStream, this:" << Address() << " - stream is already stoped.";
    return;
  }
  RTC_LOG(LS_INFO) << "StopStreamThread" << ": ";
  started_ = false;
}

// Builds a fresh processing module and a send channel on top of it, replacing an existing channel.
// It returns null unless SetAudioProcessConfig was called since the last DeleteSendChannel, which
// clears that flag. The returned pointer is not owned by the caller and dies with the next
// CreateSendChannel, DeleteSendChannel or the stream itself.
WebRTCAudioSendChannelAPI* WebRTCAudioStream::CreateSendChannel(const char* name) {
  const std::string channel_name = NameOrEmpty(name);
  if (!configured_.load()) {
    RTC_LOG(LS_INFO) << "CreateSendChannel fail, not config apm, this:" << Address()
                     << ", audio stream type = " << audio_stream_type_ << ", channel_name = " << channel_name;
    return nullptr;
  }
  RTC_LOG(LS_INFO) << "CreateSendChannel this:" << Address() << ", audio stream type = " << audio_stream_type_
                   << ", channel_name = " << channel_name;
  // Counted up before it is known whether an old channel exists; the replacement branch below
  // takes one off again. Replacing the only channel thus goes 1, 2, 1.
  EngineChannelCounter::Update(true);
  statistics_->CreateSendRecord(channel_name);

  WebRTCAudioSendChannelAPI* handle = nullptr;
  bool replaced = false;
  {
    // channel_lock_ keeps creation and deletion apart, while send_lock_ keeps capture, settings
    // and callbacks away from a channel that is being swapped.
    vesmo::CritScope channel_lock(&channel_lock_);
    vesmo::CritScope send_lock(&send_lock_);
    // A channel being replaced still points at the previous modules: they go
    // only after it.
    std::unique_ptr<vesmo::AudioProcessing> previous_main;
    std::unique_ptr<vesmo::AudioProcessing> previous_auxiliary;
    // Type 0 gets only a main module and type 1 only an auxiliary one. For other types neither is
    // created, and the channel receives whatever the two pointers hold, normally null.
    if (audio_stream_type_ == 0) {
      previous_main = std::move(main_apm_);
      main_apm_ = vesmo::AudioProcessing::Create(true);
    } else if (audio_stream_type_ == 1) {
      previous_auxiliary = std::move(auxiliary_apm_);
      auxiliary_apm_ = vesmo::AudioProcessing::Create(true);
    }
    // A new module starts with its own defaults, so the stored configuration is applied before the
    // channel can use it.
    ConfigAudioProcessLocked(process_config_);
    rtp_rtcp_->SetSendingStatus(true);
    MarkStarted();

    if (send_channel_) {
      replaced = true;
      RTC_LOG(LS_ERROR) << "CreateSendChannel this:" << Address() << "channel name:" << channel_name
                        << ", Send channel already exit, delete it and recreat";
      // The old channel is destroyed before its successor is built, so the two never work on the
      // same RTP module at once.
      send_channel_.reset();
      // The live count follows the channels, not the calls.
      EngineChannelCounter::Update(false);
    }
    // The channel receives raw pointers: the RTP module and the processing modules stay owned by
    // the stream and must outlive it.
    send_channel_ = std::make_unique<WebRTCAudioSendChannelAPI>(this, EngineChannelCounter::NextChannelId(),
                                                                rtp_rtcp_.get(), main_apm_.get(),
                                                                auxiliary_apm_.get(), clock_, audio_stream_type_);
    handle = send_channel_.get();
    // Values set while no channel existed, or set on the previous one, are carried over to the new
    // channel. These setters lock send_lock_ again while it is already held here, so this depends
    // on the critical section being re-entrant for its own thread.
    SetChannelAuxiliaryInputVolumeScaling(auxiliary_input_scaling_);
    SetChannelInputVolumeScaling(input_scaling_);
    SetChannelAuxiliaryMixVolumeRatio(auxiliary_mix_ratio_);
  }
  // The core counts the send channels that exist: a replacement is none
  // more.
  if (!replaced) {
    if (AudioStreamEngineCore* core = engine_core_.load()) core->OnAudioSendChannelChanged(this, true);
  }
  return handle;
}

// Tears down the send side and also clears the configured flag, so SetAudioProcessConfig has to be
// called again before the next CreateSendChannel. With no channel present it skips the counters,
// still resets the rest, and returns 0.
int32_t WebRTCAudioStream::DeleteSendChannel() {
  RTC_LOG(LS_INFO) << "DeleteSendChannel this:" << Address() << ", audio stream type = " << audio_stream_type_;
  bool existed = false;
  {
    vesmo::CritScope send_lock(&send_lock_);
    existed = send_channel_ != nullptr;
  }
  // A deletion of nothing leaves the live count and the core's send channel
  // count alone.
  if (existed) {
    if (AudioStreamEngineCore* core = engine_core_.load()) core->OnAudioSendChannelChanged(this, false);
    EngineChannelCounter::Update(false);
  }
  statistics_->DeleteSendRecord();

  vesmo::CritScope channel_lock(&channel_lock_);
  bool has_recv_channels = false;
  {
    ExclusiveLock lock(recv_channel_lock_.get());
    // Read in its own scope so that recv_channel_lock_ is released before send_lock_ is taken. The
    // answer stays valid afterwards because receive channels are created and deleted only under
    // channel_lock_, which is still held.
    has_recv_channels = !recv_channels_.empty();
  }
  vesmo::CritScope send_lock(&send_lock_);
  rtp_rtcp_->SetSendingStatus(false);
  // The channel goes before the processing modules reset below, since it holds raw pointers to
  // them.
  send_channel_.reset();
  if (!has_recv_channels) MarkStopped();
  main_apm_.reset();
  auxiliary_apm_.reset();
  configured_.store(false);
  return 0;
}

// Tells each receive channel how many there are now: when a third one joins, all three are told 3.
// The caller holds recv_channel_lock_ exclusively and has already updated the map.
void WebRTCAudioStream::SetRecvChannelCountLocked() {
  const int32_t count = static_cast<int32_t>(recv_channels_.size());
  for (auto& [id, channel] : recv_channels_) channel->SetRecvChannelCount(count);
}

// Adds a receive channel and its mixing entry under one id, so that recv_channels_ and
// mix_audio_map_ keep the same keys. Unlike the send side it needs no prior audio configuration.
// The caller gets an unowned pointer that is valid until DeleteRecvChannel or the end of the
// stream.
WebRTCAudioRecvChannelAPI* WebRTCAudioStream::CreateRecvChannel(const char* name) {
  const std::string channel_name = NameOrEmpty(name);
  RTC_LOG(LS_INFO) << "CreateRecvChannel this:" << Address() << ",channel_name = " << channel_name;
  EngineChannelCounter::Update(true);
  WebRTCAudioRecvChannelAPI* handle = nullptr;
  int32_t id = 0;
  {
    vesmo::CritScope channel_lock(&channel_lock_);
    ExclusiveLock lock(recv_channel_lock_.get());
    MarkStarted();
    id = EngineChannelCounter::NextChannelId();
    // No processing module goes to the channel: it must outlive the send
    // channel that owns the modules.
    auto channel = std::make_shared<WebRTCAudioRecvChannelAPI>(this, id, rtp_rtcp_.get(), receive_statistics_.get(),
                                                               process_thread_.get(), clock_);
    handle = channel.get();
    recv_channels_[id] = std::move(channel);
    mix_audio_map_[id] = std::make_unique<MixAudioEntry>();
    SetRecvChannelCountLocked();
  }
  // The statistics record is added after the locks are released. IncomingRTP asks the statistics
  // first, so packets for this id are expected only once this method has returned.
  statistics_->CreateRecvRecord(id, channel_name);
  return handle;
}

// Removes the channel, its mixing entry and its statistics record, trying each one even if another
// is missing. The result depends on recv_channels_ alone: 0 if the channel was there, -1 if not.
int32_t WebRTCAudioStream::DeleteRecvChannel(int32_t channel_id) {
  RTC_LOG(LS_INFO) << "DeleteRecvChannel this:" << Address() << ", channel_id = " << channel_id;
  bool found = true;
  std::shared_ptr<WebRTCAudioRecvChannelAPI> removed;
  {
    vesmo::CritScope channel_lock(&channel_lock_);
    // Taking the lock exclusively waits for lookups and mixing in progress, which hold it shared
    // while they use a channel by reference.
    ExclusiveLock lock(recv_channel_lock_.get());
    bool has_send_channel = false;
    {
      // send_lock_ nests inside the other two here. A path that held send_lock_ and then asked for
      // recv_channel_lock_ could deadlock with this one.
      vesmo::CritScope send_lock(&send_lock_);
      has_send_channel = send_channel_ != nullptr;
    }
    if (mix_audio_map_.erase(channel_id) == 0) {
      RTC_LOG(LS_INFO) << "WebRTCAudioStream::DeleteRecvChannel, this:" << Address() << ", Can not find channel["
                       << channel_id << "] in mMixAudioMap";
    }
    auto it = recv_channels_.find(channel_id);
    if (it == recv_channels_.end()) {
      RTC_LOG(LS_INFO) << "WebRTCAudioStream::DeleteRecvChannel, this:" << Address() << ", Can not find channel["
                       << channel_id << "]";
      found = false;
    } else {
      removed = std::move(it->second);
      recv_channels_.erase(it);
      EngineChannelCounter::Update(false);
      // Deleted here, under the exclusive lock, unless a test still holds it.
      removed.reset();
    }
    // Runs after the erase so that the remaining channels learn the reduced number.
    SetRecvChannelCountLocked();
    if (!has_send_channel && recv_channels_.empty()) MarkStopped();
  }
  if (!statistics_->DeleteRecvRecord(channel_id)) {
    RTC_LOG(LS_INFO) << "DeleteRecvChannel, this:" << Address() << ", Can not find channel[" << channel_id
                     << "] in recv stat.";
  }
  return found ? 0 : -1;
}

// ----------------------------------------------------------- configuration

int32_t WebRTCAudioStream::SetAudioProcessConfig(const AudioProcessConfig& config) {
  configured_.store(true);
  vesmo::CritScope lock(&send_lock_);
  process_config_.ans_enable = config.ans_enable;
  process_config_.agc_enable = config.agc_enable;
  process_config_.aec_enable = config.aec_enable;
  process_config_.ains_enable = config.ains_enable;
  process_config_.aiaec_enable = config.aiaec_enable;
  process_config_.mode1_path = NameOrEmpty(config.mode1_path);
  process_config_.mode2_path = NameOrEmpty(config.mode2_path);
  ConfigAudioProcessLocked(process_config_);
  return 0;
}

// Applies a configuration to the current modules without storing it: process_config_ and the
// configured flag stay as they were, so the next CreateSendChannel goes back to the values from
// SetAudioProcessConfig. hp_enable comes from the default in ProcessConfig.
void WebRTCAudioStream::ConfigAudioProcess(const AudioProcessConfig& config) {
  ProcessConfig applied;
  applied.ans_enable = config.ans_enable;
  applied.agc_enable = config.agc_enable;
  applied.aec_enable = config.aec_enable;
  applied.ains_enable = config.ains_enable;
  applied.aiaec_enable = config.aiaec_enable;
  applied.mode1_path = NameOrEmpty(config.mode1_path);
  applied.mode2_path = NameOrEmpty(config.mode2_path);
  vesmo::CritScope lock(&send_lock_);
  ConfigAudioProcessLocked(applied);
}

// Pushes the settings into whichever modules exist and does nothing beyond logging when there are
// none. The caller holds send_lock_, which guards both module pointers.
void WebRTCAudioStream::ConfigAudioProcessLocked(const ProcessConfig& config) {
  RTC_LOG(LS_INFO) << "ConfigAudioProcess,enableApm this:" << Address() << ", ans-enable:" << config.ans_enable
                   << ", aec-enable:" << config.aec_enable << ", agc-enable:" << config.agc_enable
                   << ", ains-enable:" << config.ains_enable << ", hp-enable:" << config.hp_enable
                   << ", aiaec-enable:" << config.aiaec_enable;
  if (config.ains_enable || config.aiaec_enable) {
    RTC_LOG(LS_INFO) << "ConfigAudioProcess, this:" << Address() << ", mode1_path:" << config.mode1_path;
    RTC_LOG(LS_INFO) << "ConfigAudioProcess, this:" << Address() << ", mode2_path:" << config.mode2_path;
  }
  if (vesmo::AudioProcessing* apm = main_apm_.get()) {
    RTC_LOG(LS_INFO) << "WebRTCAudioStream::ConfigAudioProcess windows...7.15";
    apm->high_pass_filter()->Enable(config.hp_enable);
    apm->echo_cancellation()->enable_drift_compensation(false);
    // On the main module aec_enable drives only echo canceller 3; the older canceller is kept off
    // so that the two do not both work on the signal.
    apm->echo_cancellation()->Enable(false);
    apm->set_echo_canceller3_enabled(config.aec_enable);
    apm->noise_suppression()->Enable(config.ans_enable);
    apm->noise_suppression()->set_level(vesmo::NoiseSuppression::kHigh);
    // This accessor may return null, in which case ains_enable has no effect. The model paths are
    // set before enabling so that the suppressor has them when it is switched on.
    if (vesmo::AiNoiseSuppression* ains = apm->ai_noise_suppression()) {
      ains->SetModelPaths(config.mode1_path, config.mode2_path);
      ains->Enable(config.ains_enable);
    }
    // The AI echo canceller takes mode1_path too, the same path that noise suppression gets as its
    // first model.
    apm->ai_echo_cancellation()->SetModelPath(config.mode1_path);
    apm->ai_echo_cancellation()->Enable(config.aiaec_enable);
    // The analog gain range is 0 to 255 with 100 as the starting level, set before the control is
    // enabled.
    apm->gain_control()->set_analog_level_limits(0, 255);
    apm->gain_control()->set_stream_analog_level(100);
    apm->gain_control()->set_mode(vesmo::GainControl::kAdaptiveAnalog);
    apm->gain_control()->Enable(config.agc_enable);
  }
  // The auxiliary module ignores the configuration altogether: the older echo canceller is on, and
  // echo canceller 3, noise suppression, gain control and the high-pass filter are off. The level
  // and mode set for disabled parts have no effect until something enables them.
  if (vesmo::AudioProcessing* apm = auxiliary_apm_.get()) {
    apm->high_pass_filter()->Enable(false);
    apm->echo_cancellation()->enable_drift_compensation(false);
    apm->echo_cancellation()->Enable(true);
    apm->set_echo_canceller3_enabled(false);
    apm->noise_suppression()->Enable(false);
    apm->noise_suppression()->set_level(vesmo::NoiseSuppression::kHigh);
    apm->gain_control()->set_analog_level_limits(0, 255);
    apm->gain_control()->set_stream_analog_level(100);
    apm->gain_control()->set_mode(vesmo::GainControl::kAdaptiveAnalog);
    apm->gain_control()->Enable(false);
  }
}

// Returns -1 from the enclosing method when there is no send channel. It must follow the CritScope
// on send_lock_, because the check and the later use of send_channel_ have to happen under the
// same hold of the lock.
#define SEND_CHANNEL_OR_FAIL(operation)                                                  \
  if (!send_channel_) {                                                                  \
    RTC_LOG(LS_ERROR) << This(operation) << ", send channel do not eixt";                \
    return -1;                                                                           \
  }

int32_t WebRTCAudioStream::SetSendBitRate(int32_t bits_per_second) {
  vesmo::CritScope lock(&send_lock_);
  SEND_CHANNEL_OR_FAIL("SetSendBitRate");
  return send_channel_->SetSendBitRate(bits_per_second);
}

int32_t WebRTCAudioStream::SetSendCodecPayload(uint8_t payload_type, const vesmo::CodecInst& codec) {
  vesmo::CritScope lock(&send_lock_);
  SEND_CHANNEL_OR_FAIL("SetSendCodecPayload");
  return send_channel_->SetSendCodecPayload(payload_type, codec);
}

int32_t WebRTCAudioStream::SetSendOpusFEC(bool enable) {
  vesmo::CritScope lock(&send_lock_);
  SEND_CHANNEL_OR_FAIL("SetSendOpusFEC");
  return send_channel_->SetOpusFEC(enable);
}

int32_t WebRTCAudioStream::SetSendHowlingSuppressionConfig(bool enable) {
  vesmo::CritScope lock(&send_lock_);
  SEND_CHANNEL_OR_FAIL("SetSendHowlingSuppressionConfig");
  return send_channel_->SetSendHowlingSuppressionConfig(enable);
}

// With no send channel this reports success and keeps nothing, so the mute applies to the present
// channel only; the volume scalings below are remembered for the next one.
int32_t WebRTCAudioStream::SetSendMute(bool mute) {
  vesmo::CritScope lock(&send_lock_);
  if (!send_channel_) return 0;
  return send_channel_->SetMute(mute);
}

int32_t WebRTCAudioStream::SetLocalRecordStatus(bool enable) {
  vesmo::CritScope lock(&send_lock_);
  if (!send_channel_) {
    RTC_LOG(LS_ERROR) << "SetLocalRecordStatus, this:" << Address() << ", send channel do not exit";
    return -1;
  }
  send_channel_->SetLocalRecordStatus(enable);
  return 0;
}

// Runs entirely under send_lock_, so the channel cannot be deleted while it fills the buffer. On
// -1 from the missing channel, length and more_data keep the caller's values.
int32_t WebRTCAudioStream::GetLocalRecordData(int16_t* buffer, int32_t sample_rate, int32_t channels,
                                              uint32_t& length, int32_t& more_data) {
  vesmo::CritScope lock(&send_lock_);
  if (!send_channel_) {
    RTC_LOG(LS_ERROR) << This("GetLocalRecordData") << ", send channel do not exit";
    return -1;
  }
  return send_channel_->GetLocalRecordData(buffer, sample_rate, channels, &length, &more_data);
}

// Without a send channel the result is 0 and level is left as the caller set it, so callers should
// initialise it.
int32_t WebRTCAudioStream::GetSpeechInputLevel(int32_t& level) {
  vesmo::CritScope lock(&send_lock_);
  if (!send_channel_) return 0;
  return send_channel_->GetSpeechInputLevel(&level);
}

int32_t WebRTCAudioStream::StartSend() {
  vesmo::CritScope lock(&send_lock_);
  if (!send_channel_) return 0;
  return send_channel_->StartSend();
}

int32_t WebRTCAudioStream::StopSend() {
  vesmo::CritScope lock(&send_lock_);
  if (!send_channel_) return 0;
  return send_channel_->StopSend();
}

#undef SEND_CHANNEL_OR_FAIL

// ---------------------------------------------------------------- scalings

int32_t WebRTCAudioStream::SetChannelInputVolumeScaling(float scaling) {
  RTC_LOG(LS_INFO) << This("SetChannelInputVolumeScaling") << ", scaling:" << scaling;
  vesmo::CritScope lock(&send_lock_);
  if (scaling < 0.0f || scaling > kMaxVolumeScaling) {
    RTC_LOG(LS_ERROR) << This("SetChannelInputVolumeScaling") << ", scale value is not correct!";
    return -1;
  }
  input_scaling_ = scaling;
  if (!send_channel_) {
    RTC_LOG(LS_ERROR) << This("SetChannelInputVolumeScaling") << ", send channel do not eixt";
    return 0;
  }
  return send_channel_->SetChannelInputVolumeScaling(scaling);
}

// Same range and same remembering as SetChannelInputVolumeScaling, kept separately for the
// auxiliary input.
int32_t WebRTCAudioStream::SetChannelAuxiliaryInputVolumeScaling(float scaling) {
  RTC_LOG(LS_INFO) << This("SetChannelAuxiliaryInputVolumeScaling") << ", scaling:" << scaling;
  vesmo::CritScope lock(&send_lock_);
  if (scaling < 0.0f || scaling > kMaxVolumeScaling) {
    RTC_LOG(LS_INFO) << This("SetChannelAuxiliaryInputVolumeScaling") << ", scale value is not correct! scaling="
                     << scaling;
    return -1;
  }
  auxiliary_input_scaling_ = scaling;
  if (!send_channel_) {
    RTC_LOG(LS_ERROR) << This("SetChannelAuxiliaryInputVolumeScaling") << ", send channel do not eixt";
    return 0;
  }
  return send_channel_->SetChannelAuxiliaryInputVolumeScaling(scaling);
}

// A ratio rather than a gain, so the upper limit is 1.0 instead of kMaxVolumeScaling. It too is
// stored for the next channel when none exists.
int32_t WebRTCAudioStream::SetChannelAuxiliaryMixVolumeRatio(float ratio) {
  RTC_LOG(LS_INFO) << This("SetChannelAuxiliaryMixVolumeRatio") << ", ratio:" << ratio;
  vesmo::CritScope lock(&send_lock_);
  if (ratio < 0.0f || ratio > 1.0f) {
    RTC_LOG(LS_INFO) << This("SetChannelAuxiliaryMixVolumeRatio") << ", ratio value is not correct! ratio=" << ratio;
    return -1;
  }
  auxiliary_mix_ratio_ = ratio;
  if (!send_channel_) {
    RTC_LOG(LS_ERROR) << This("SetChannelAuxiliaryMixVolumeRatio") << ", send channel do not eixt";
    return 0;
  }
  return send_channel_->SetChannelAuxiliaryMixVolumeRatio(ratio);
}

// Without a send channel scaling is still filled with the remembered value, although the result is
// -1. A caller that needs only the value can use it in both cases, and the two getters below work
// the same way.
int32_t WebRTCAudioStream::GetChannelInputVolumeScaling(float& scaling) {
  vesmo::CritScope lock(&send_lock_);
  if (!send_channel_) {
    scaling = input_scaling_;
    RTC_LOG(LS_WARNING) << This("GetChannelInputVolumeScaling") << ", no send channel,return default value";
    return -1;
  }
  return send_channel_->GetChannelInputVolumeScaling(&scaling);
}

int32_t WebRTCAudioStream::GetChannelAuxiliaryInputVolumeScaling(float& scaling) {
  vesmo::CritScope lock(&send_lock_);
  if (!send_channel_) {
    scaling = auxiliary_input_scaling_;
    RTC_LOG(LS_WARNING) << This("GetChannelAuxiliaryInputVolumeScaling") << ", no send channel,return default value";
    return -1;
  }
  return send_channel_->GetChannelAuxiliaryInputVolumeScaling(&scaling);
}

int32_t WebRTCAudioStream::GetChannelAuxiliaryMixVolumeRatio(float& ratio) {
  vesmo::CritScope lock(&send_lock_);
  if (!send_channel_) {
    ratio = auxiliary_mix_ratio_;
    RTC_LOG(LS_WARNING) << This("GetChannelAuxiliaryMixVolumeRatio") << ", no send channel,return default value";
    return -1;
  }
  return send_channel_->GetChannelAuxiliaryMixVolumeRatio(&ratio);
}

// Independent of any channel: GetRenderData reads the atomic once per call, so a change takes
// effect from the next rendered block and not in the middle of one.
int32_t WebRTCAudioStream::SetMixedOutputVolumeScaling(float scaling) {
  RTC_LOG(LS_INFO) << "SetMixedOutputVolumeScaling, this:" << Address() << ", scaling:" << scaling;
  if (scaling < 0.0f || scaling > kMaxVolumeScaling) {
    RTC_LOG(LS_ERROR) << "SetMixedOutputVolumeScaling, this:" << Address() << ", scaling is not correct!";
    return -1;
  }
  vesmo::CritScope lock(&send_lock_);
  mixed_output_scaling_.store(scaling);
  return 0;
}

float WebRTCAudioStream::GetMixedOutputVolumeScaling() { return mixed_output_scaling_.load(); }

// ------------------------------------------------------- send RTP and RTCP

int32_t WebRTCAudioStream::SetSendRtxConfigure(bool enable, int32_t media_payload_type, uint32_t rtx_ssrc,
                                               int32_t rtx_payload_type) {
  RTC_LOG(LS_INFO) << "WebRTCAudioStream::SetSendRtxConfigure enable " << enable << " ,rtp_payload "
                   << media_payload_type << " ,rtx_ssrc " << rtx_ssrc << " ,rtx_payload " << rtx_payload_type;
  // An SSRC of 0 means "keep the current one", so a caller can change the payload types or the
  // switch alone.
  if (rtx_ssrc != 0) rtp_rtcp_->SetRtxSsrc(rtx_ssrc);
  rtp_rtcp_->SetRtxSendPayloadType(rtx_payload_type, media_payload_type);
  rtp_rtcp_->SetRtxSendStatus(enable ? vesmo::kRtxRetransmitted : vesmo::kRtxOff);
  // Retransmission needs a history of sent packets, so packet storage is switched on and off
  // together with it.
  rtp_rtcp_->SetStorePacketsStatus(enable, kRtxPacketStoreSize);
  rtp_rtcp_->ResetRedStatus();
  return 0;
}

int32_t WebRTCAudioStream::SetSendRtpHeaderExtension(bool enable, int32_t type, uint8_t id) {
  RTC_LOG(LS_INFO) << This("SetSendRtpHeaderExtension") << ", enable:" << enable << ", type:" << type
                   << ", id:" << static_cast<int>(id);
  if (type == kAudioRetransmissionRedExtension) {
    rtp_rtcp_->EnableAudioRetraRedPack(true);
    return 0;
  }
  const auto extension = static_cast<vesmo::RTPExtensionType>(type);
  // Any earlier registration of this type is dropped first, so enabling it again with another id
  // replaces the old mapping.
  rtp_rtcp_->DeregisterSendRtpHeaderExtension(extension);
  if (!enable) return -1;
  return rtp_rtcp_->RegisterSendRtpHeaderExtension(extension, id);
}

uint32_t WebRTCAudioStream::GetSSRC() {
  RTC_LOG(LS_INFO) << "GetSSRC" << ": " << "this:" << Address();
  return rtp_rtcp_->SSRC();
}

int32_t WebRTCAudioStream::SetSendRTCPCNAME(const char* cname) {
  if (rtp_rtcp_->SetCNAME(NameOrEmpty(cname)) != 0) {
    RTC_LOG(LS_ERROR) << This("SetSendRTCPCNAME") << ", failed to set the RTCP CNAME";
    return -1;
  }
  return 0;
}

// Copies the whole structure under transport_lock_. The send paths hold the same lock while they
// run a callback, so once this returns on another thread, the previous callbacks are neither
// running nor called again, and their user data is no longer used by this stream.
int32_t WebRTCAudioStream::RegisterSendTransport(const SendTransport& transport) {
  RTC_LOG(LS_INFO) << This("RegisterSendTransport");
  vesmo::CritScope lock(&transport_lock_);
  transport_ = transport;
  return 0;
}

// Silences the output of GetRenderData and GetChannelRenderData only. Channels are still pulled
// while muted, so playout continues from the current position when the mute ends.
int32_t WebRTCAudioStream::SetRenderMute(bool mute) {
  RTC_LOG(LS_INFO) << "SetRenderMute enable " << mute << " ,this " << Address();
  render_mute_.store(mute);
  return 0;
}

// Called by the RTP module for each outgoing packet. Both the function and its user data must be
// non-null, so a callback that needs no user data still has to register some non-null pointer. The
// callback reports success with 0.
bool WebRTCAudioStream::SendRtp(const uint8_t* packet, size_t length, const vesmo::PacketOptions& /*options*/,
                                int64_t capture_time_ms) {
  {
    vesmo::CritScope lock(&transport_lock_);
    if (!transport_.sendRtp || !transport_.rtpUserData) {
      RTC_LOG(LS_ERROR) << "SendRtp, this:" << Address() << ", send rtp func/id is null.";
      return false;
    }
    // The callback runs with transport_lock_ held, so it must not wait for another thread that
    // sends or registers a transport on this stream.
    if (transport_.sendRtp(transport_.rtpUserData, packet, length) != 0) {
      RTC_LOG(LS_WARNING) << "SendRtp failed";
      return false;
    }
  }
  // Only packets that the callback accepted are counted, and the counting is done outside
  // transport_lock_.
  statistics_->CountSentRtp(length, capture_time_ms);
  return true;
}

// The RTCP twin of SendRtp, with its own function and user data, so RTP can be registered without
// RTCP and the other way round.
bool WebRTCAudioStream::SendRtcp(const uint8_t* packet, size_t length) {
  RTC_LOG(LS_VERBOSE) << "SendRtcp, this:" << Address() << ", len[" << length << "].";
  {
    vesmo::CritScope lock(&transport_lock_);
    if (!transport_.sendRtcp || !transport_.rtcpUserData) {
      RTC_LOG(LS_ERROR) << "SendRtcp, this:" << Address() << ", send rtcp func/id is null.";
      return false;
    }
    if (transport_.sendRtcp(transport_.rtcpUserData, packet, length) != 0) {
      RTC_LOG(LS_INFO) << "SendRtcpPacket, this:" << Address() << ", failed.";
      return false;
    }
  }
  statistics_->CountSentRtcp();
  return true;
}

// The RTP module stores the round-trip time here; LastProcessedRtt gives it back to the module and
// StreamRttMs gives it to the statistics. The value is atomic because these calls may come from
// different threads.
void WebRTCAudioStream::OnRttUpdate(int64_t rtt_ms) { rtt_ms_.store(rtt_ms); }

int64_t WebRTCAudioStream::LastProcessedRtt() const { return rtt_ms_.load(); }

// -------------------------------------------------------- receive channels

int32_t WebRTCAudioStream::SetRecvCodecPayload(int32_t channel_id, uint8_t payload_type,
                                               const vesmo::CodecInst& codec) {
  // The shared lock is held for the whole call, not only the lookup: DeleteRecvChannel needs it
  // exclusively, so the channel cannot vanish while it is in use. The other per-channel methods
  // below rely on the same rule.
  SharedLock lock(recv_channel_lock_.get());
  auto it = recv_channels_.find(channel_id);
  if (it == recv_channels_.end()) {
    RTC_LOG(LS_ERROR) << This("SetRecvCodecPayload") << ", Can not find channel[" << channel_id << "]";
    return -1;
  }
  return it->second->SetRecvCodecPayload(payload_type, codec);
}

int32_t WebRTCAudioStream::EnableReceiveRtpHeaderExtension(int32_t channel_id, const char* uri, int32_t extension_id) {
  SharedLock lock(recv_channel_lock_.get());
  auto it = recv_channels_.find(channel_id);
  if (it == recv_channels_.end()) {
    RTC_LOG(LS_ERROR) << This("EnableReceiveRtpHeaderExtension") << ", Can not find channel[" << channel_id << "]";
    return -1;
  }
  return it->second->EnableReceiveRtpHeaderExtension(NameOrEmpty(uri), extension_id);
}

int32_t WebRTCAudioStream::SetRecvRTXConfigure(int32_t channel_id, bool enable, int32_t rtx_payload_type,
                                               uint32_t rtx_ssrc, int32_t associated_payload_type) {
  SharedLock lock(recv_channel_lock_.get());
  auto it = recv_channels_.find(channel_id);
  if (it == recv_channels_.end()) {
    RTC_LOG(LS_ERROR) << This("SetRecvRTXConfigure") << ", Can not find channel[" << channel_id << "]";
    return 0;
  }
  return it->second->SetRecvRTXConfigure(enable, rtx_payload_type, rtx_ssrc, associated_payload_type);
}

// An unknown id is ignored without a log line or a result, as it is in StopPlayout.
void WebRTCAudioStream::StartPlayout(int32_t channel_id) {
  SharedLock lock(recv_channel_lock_.get());
  auto it = recv_channels_.find(channel_id);
  if (it != recv_channels_.end()) it->second->StartPlayout();
}

void WebRTCAudioStream::StopPlayout(int32_t channel_id) {
  SharedLock lock(recv_channel_lock_.get());
  auto it = recv_channels_.find(channel_id);
  if (it != recv_channels_.end()) it->second->StopPlayout();
}

// An unknown id and a scaling outside 0 to kMaxVolumeScaling both give -1. The value goes to this
// one channel, before mixing; SetMixedOutputVolumeScaling acts on the sum.
int32_t WebRTCAudioStream::SetOutputVolumeScaling(int32_t channel_id, float scaling) {
  SharedLock lock(recv_channel_lock_.get());
  auto it = recv_channels_.find(channel_id);
  if (it == recv_channels_.end()) {
    RTC_LOG(LS_ERROR) << "SetOutputVolumeScaling, this:" << Address() << ", Can not find channel[" << channel_id
                      << "]";
    return -1;
  }
  if (scaling < 0.0f || scaling > kMaxVolumeScaling) return -1;
  return it->second->SetChannelOutputVolumeScaling(scaling);
}

int32_t WebRTCAudioStream::GetRecvAudioLevel(int32_t channel_id, int32_t& level) {
  SharedLock lock(recv_channel_lock_.get());
  auto it = recv_channels_.find(channel_id);
  if (it == recv_channels_.end()) {
    RTC_LOG(LS_ERROR) << "GetRecvAudioLevel, this:" << Address() << ", Can not find channel[" << channel_id << "]";
    return -1;
  }
  // The channel reports an unsigned level, so it is read into a local and converted. For an
  // unknown id level is not written.
  uint32_t value = 0;
  const int32_t result = it->second->GetSpeechOutputLevel(&value);
  level = static_cast<int32_t>(value);
  return result;
}

// ------------------------------------------------------- packets and audio

int32_t WebRTCAudioStream::IncomingCaptureData(AudioCaptureFrame* frame) {
  if (!frame) {
    RTC_LOG(LS_ERROR) << This("IncomingCaptureData") << ", no frame";
    return -1;
  }
  // Multiplied in 64 bits, since two large 32-bit values could overflow before the comparison with
  // kMaxFrameSamples.
  const int64_t samples = static_cast<int64_t>(frame->samplesPerChannel) * frame->channels;
  // The rate must be a multiple of 100 so that a 10 ms block holds a whole number of samples:
  // 44100 gives 441 and passes, while 11025 leaves a remainder of 25 and is rejected.
  if (frame->samplesPerChannel < 0 || (frame->channels != 1 && frame->channels != 2) ||
      samples > static_cast<int64_t>(kMaxFrameSamples) || frame->sampleRate <= 0 ||
      frame->sampleRate > kMaxCaptureRateHz || frame->sampleRate % 100 != 0) {
    RTC_LOG(LS_ERROR) << This("IncomingCaptureData") << ", invalid frame, samples per channel:"
                      << frame->samplesPerChannel << ", channels:" << frame->channels
                      << ", sample rate:" << frame->sampleRate;
    return -1;
  }
  // A valid frame is counted even when no send channel exists to take it.
  statistics_->CountCapturedFrame(frame->samplesPerChannel, frame->channels);

  vesmo::CritScope lock(&send_lock_);
  if (!send_channel_) {
    RTC_LOG(LS_ERROR) << "IncomingCaptureData, this:" << Address() << ", send channel do not eixt";
    return -1;
  }
  // Null samples go on: the channel takes them as a muted frame.
  return send_channel_->PushCaptureData(frame->data, static_cast<size_t>(frame->samplesPerChannel), frame->sampleRate,
                                        static_cast<size_t>(frame->channels), frame->totalDelayMs, frame->clockDrift,
                                        &frame->micLevel, false, frame->inputKind);
}

// A packet needs both a statistics record and a channel. The record is checked and counted first;
// the second lookup is still needed because the channel may be deleted between the two steps.
int32_t WebRTCAudioStream::IncomingRTP(int32_t channel_id, const uint8_t* packet, size_t length,
                                       const void* per_packet) {
  if (statistics_->CountIncomingRtp(channel_id, length) != 0) {
    RTC_LOG(LS_INFO) << "IncomingRTP, this:" << Address() << ", Can not find channel[" << channel_id << "]";
    return -1;
  }
  SharedLock lock(recv_channel_lock_.get());
  auto it = recv_channels_.find(channel_id);
  if (it == recv_channels_.end()) {
    RTC_LOG(LS_INFO) << "WebRTCAudioStream::IncomingRTP, this:" << Address() << ", Can not find channel["
                     << channel_id << "]";
    return -1;
  }
  it->second->IncomingRTP(packet, length, per_packet);
  return 0;
}

// RTCP is not addressed to one channel: it goes straight to the RTP module that the send and
// receive channels share.
int32_t WebRTCAudioStream::IncomingRTCP(const uint8_t* packet, size_t length) {
  RTC_LOG(LS_VERBOSE) << "IncomingRTCP, this:" << Address() << ", length[" << length << "].";
  rtp_rtcp_->IncomingRtcpPacket(packet, length);
  return 0;
}

// Pulls one block from each receive channel, mixes the loudest ones, then scales, mutes and copies
// the result out. length is in bytes: 480 stereo samples per channel need 480 * 2 * 2 = 1920.
// Calls must not overlap, because mixed_ids_, mix_order_ and the mixing entries are reused between
// calls and the shared lock does not keep two renderers apart.
int32_t WebRTCAudioStream::GetRenderData(int16_t* buffer, int32_t length, int32_t& samples_per_channel,
                                         int32_t& channels) {
  // The upper limit also protects the local frame: the clearing and copying below use length on
  // its sample buffer, so kMaxRenderLength must not exceed that buffer's size. A null buffer is
  // accepted only with length 0.
  if (length < 0 || length > kMaxRenderLength || (length > 0 && !buffer)) {
    RTC_LOG(LS_ERROR) << This("GetRenderData") << ", invalid length:" << length;
    return -1;
  }
  vesmo::AudioFrame frame;
  // These values stand if no channel delivers audio: 0 samples per channel and 2 channels are then
  // reported to the caller.
  frame.samples_per_channel_ = 0;
  frame.sample_rate_hz_ = 48000;
  frame.num_channels_ = 2;
  frame.mutable_data();

  bool have_channels = false;
  mixed_ids_.clear();
  {
    SharedLock lock(recv_channel_lock_.get());
    have_channels = !recv_channels_.empty();
    if (have_channels) {
      // Both grow only with the number of channels.
      mixed_ids_.reserve(recv_channels_.size());
      mix_order_.reserve(mix_audio_map_.size());
      for (auto& [id, channel] : recv_channels_) {
        auto entry_it = mix_audio_map_.find(id);
        if (entry_it == mix_audio_map_.end()) continue;
        MixAudioEntry& entry = *entry_it->second;
        uint32_t level = 0;
        // The level is read before the frame is pulled, but it enters the history only if the pull
        // succeeds.
        channel->GetSpeechOutputLevel(&level);
        // The timestamp of the entry's previous frame goes in as the hint, and the new one is
        // stored below. The one local frame is overwritten by each channel, so its format ends up
        // being that of the last channel that delivered.
        if (channel->GetAudioFrameAt(&frame, entry.rtpTimestamp) != 0) continue;
        mixed_ids_.push_back(id);
        entry.sampleRate = frame.sample_rate_hz_;
        entry.channels = static_cast<int>(frame.num_channels_);
        entry.bitsPerSample = 16;
        // The size is in bytes and covers all interleaved samples. Resizing only when it changes
        // avoids work on a steady stream.
        const size_t bytes = frame.samples_per_channel_ * frame.num_channels_ * sizeof(int16_t);
        if (entry.data.size() != bytes) entry.data.resize(bytes);
        if (bytes > 0) std::memcpy(entry.data.data(), frame.data(), bytes);
        entry.AddLevel(static_cast<int32_t>(level));
        entry.rtpTimestamp = frame.timestamp_;
      }

      // Loudest first, equal levels in id order. An insertion sort: a
      // handful of entries, and no temporary buffer on the playout path.
      mix_order_.clear();
      for (auto& [id, entry] : mix_audio_map_) {
        MixAudioEntry* e = entry.get();
        size_t at = mix_order_.size();
        mix_order_.push_back(e);
        // The strict comparison is what keeps equal levels in id order. With means 5, 9 and 9 for
        // ids 1, 2 and 3, id 2 moves ahead of 1, then id 3 moves ahead of 1 but stops behind 2,
        // giving 2, 3, 1.
        while (at > 0 && mix_order_[at - 1]->levelMean < e->levelMean) {
          mix_order_[at] = mix_order_[at - 1];
          --at;
        }
        mix_order_[at] = e;
      }

      int16_t* out = frame.mutable_data();
      // offset counts bytes and moves one 16-bit sample at a time; a length of 5 handles offsets 0
      // and 2 and leaves the odd byte out of the mix. Samples are added by position without
      // resampling, so the sum is meaningful only if the channels deliver the same rate and
      // channel count.
      for (size_t offset = 0; offset + 1 < static_cast<size_t>(length); offset += 2) {
        int32_t sum = 0;
        size_t contributors = 0;
        for (const MixAudioEntry* entry : mix_order_) {
          if (contributors == kMaxMixedChannels) break;
          // An entry too short for this offset does not use up one of the kMaxMixedChannels
          // places, so a quieter but longer entry can take its place from there on.
          if (entry->data.size() < offset + 2) continue;
          int16_t sample;
          // The entry holds raw bytes, so the sample is copied out rather than read through a cast
          // pointer, which could break alignment and aliasing rules.
          std::memcpy(&sample, entry->data.data() + offset, sizeof(sample));
          sum += sample;
          ++contributors;
        }
        // Offsets only grow, so once no entry reaches this far, none will reach further either.
        if (contributors == 0) break;
        // Summed in 32 bits and then limited to the 16-bit range: 30000 + 10000 gives 40000 and is
        // stored as 32767, where a plain cast would wrap to a negative value.
        out[offset / 2] = static_cast<int16_t>(std::clamp<int32_t>(sum, -32768, 32767));
      }
    }
  }

  // With no receive channels the caller gets silence and 0. samples_per_channel and channels are
  // not written on this path, and neither the echo reference nor the playout statistics are
  // updated.
  if (!have_channels) {
    if (length > 0) std::memset(buffer, 0, static_cast<size_t>(length));
    return 0;
  }

  samples_per_channel = static_cast<int32_t>(frame.samples_per_channel_);
  channels = static_cast<int32_t>(frame.num_channels_);
  const float scaling = mixed_output_scaling_.load();
  if (scaling < kMinUnscaledOutput || scaling > kMaxUnscaledOutput) {
    vesmo::AudioFrameOperations::ScaleWithSat(scaling, &frame);
  }
  int16_t* samples = frame.mutable_data();
  // Muting happens after mixing and before the reference is passed on, so the echo canceller also
  // sees silence, matching what is actually played.
  if (render_mute_.load()) std::memset(samples, 0, static_cast<size_t>(length));
  if (length > 0) std::memcpy(buffer, samples, static_cast<size_t>(length));

  {
    vesmo::CritScope lock(&send_lock_);
    // A frame with no samples (no channel played this time) is nothing to
    // process.
    if (main_apm_ && frame.samples_per_channel_ > 0 && main_apm_->ProcessReverseStream(&frame) != 0) {
      RTC_LOG(LS_ERROR) << "WebRTCAudioStream Process Audio Stream Error, audio stream type: "
                        << audio_stream_type_;
    }
  }
  // Called with none of this method's locks held. The core works with other streams, and
  // ProcessAuxiliaryReverse takes a stream's send_lock_, so calling from inside the scope above
  // would nest one stream's lock in another's.
  if (AudioStreamEngineCore* core = engine_core_.load()) core->ProcessAuxiliaryReverseStream(frame);
  statistics_->CountPlayout(static_cast<size_t>(length), mixed_ids_.data(), mixed_ids_.size());
  return 0;
}

// Pulls a single channel without mixing, the mixed output scaling or the echo reference. The lock
// is exclusive, so this cannot run while GetRenderData is pulling the same channels.
int32_t WebRTCAudioStream::GetChannelRenderData(int32_t channel_id, vesmo::AudioFrame* frame,
                                                uint32_t rtp_timestamp_hint) {
  if (!frame) return -1;
  ExclusiveLock lock(recv_channel_lock_.get());
  auto it = recv_channels_.find(channel_id);
  if (it == recv_channels_.end()) {
    RTC_LOG(LS_INFO) << This("GetChannelRenderData") << ", Can not find channel[" << channel_id << "]";
    return -1;
  }
  const int32_t result = it->second->GetAudioFrameAt(frame, rtp_timestamp_hint);
  // The frame is cleared whatever the pull returned, using the size it holds afterwards.
  if (render_mute_.load()) {
    std::memset(frame->mutable_data(), 0, frame->samples_per_channel_ * frame->num_channels_ * sizeof(int16_t));
  }
  return result;
}

// -------------------------------------------------------------- statistics

int32_t WebRTCAudioStream::GetAudioSendQOSStatistics(AudioQOSStatistics* statistics) {
  if (!statistics) return -1;
  std::memset(statistics, 0, sizeof(*statistics));
  if (!statistics_->HasSendRecord()) return -1;
  int32_t levels[4] = {0, 0, 0, 0};
  GetSendLevels(levels);
  return statistics_->GetAudioSendQOSStatistics(levels, statistics);
}

int32_t WebRTCAudioStream::GetAudioRecvQOSStatistics(int32_t channel_id, AudioQOSStatistics* statistics) {
  if (!statistics) return -1;
  int32_t fraction_lost = 0;
  int64_t rtt_ms = 0;
  int32_t levels[4] = {0, 0, 0, 0};
  // The result is ignored on purpose of the zero defaults above: if the channel is gone they go on
  // as they are, and the statistics object decides by its own record whether the call succeeds.
  GetRecvChannelFigures(channel_id, &fraction_lost, &rtt_ms, levels);
  return statistics_->GetAudioRecvQOSStatistics(channel_id, fraction_lost, rtt_ms, levels, statistics);
}

// The loss is counted even when no send channel is there to react to it.
void WebRTCAudioStream::OnIncomingFractionLoss(uint8_t fraction_lost) {
  statistics_->CountFractionLoss(fraction_lost);
  vesmo::CritScope lock(&send_lock_);
  if (!send_channel_) {
    RTC_LOG(LS_ERROR) << This("OnIncomingFractionLoss") << ", send channel do not eixt";
    return;
  }
  send_channel_->OnIncomingFractionLoss(fraction_lost);
}

int64_t WebRTCAudioStream::StreamRttMs() const { return rtt_ms_.load(); }

// Fills four levels by position. On false the array is untouched, so callers set it to zero
// beforehand.
bool WebRTCAudioStream::GetSendLevels(int32_t levels[4]) {
  vesmo::CritScope lock(&send_lock_);
  if (!send_channel_) return false;
  send_channel_->GetSpeechInputLevel(&levels[0], &levels[1], &levels[2], &levels[3]);
  return true;
}

// Collects one channel's loss, round-trip time and levels under a single hold of the shared lock,
// so the channel stays alive for both queries. On false no output is written.
bool WebRTCAudioStream::GetRecvChannelFigures(int32_t channel_id, int32_t* fraction_lost, int64_t* rtt_ms,
                                              int32_t levels[4]) {
  SharedLock lock(recv_channel_lock_.get());
  auto it = recv_channels_.find(channel_id);
  if (it == recv_channels_.end()) return false;
  AudioRecvChannelStatistics stats;
  it->second->GetRTPStatistics(&stats);
  *fraction_lost = stats.fraction_lost;
  *rtt_ms = stats.rtt_ms;
  uint32_t recent = 0, loudest = 0, quietest = 0, average = 0;
  it->second->GetSpeechOutputLevel(&recent, &loudest, &quietest, &average);
  // The order is recent, loudest, quietest, average; the statistics object receives this array by
  // position, so the order must not change.
  levels[0] = static_cast<int32_t>(recent);
  levels[1] = static_cast<int32_t>(loudest);
  levels[2] = static_cast<int32_t>(quietest);
  levels[3] = static_cast<int32_t>(average);
  return true;
}

// Passes the quality figures on to the core with this stream as the sender; without a core they
// are dropped.
void WebRTCAudioStream::ReportStreamQuality(uint8_t fraction_lost, int64_t rtt_ms) {
  if (AudioStreamEngineCore* core = engine_core_.load()) core->ReportStreamQuality(this, fraction_lost, rtt_ms);
}

// ------------------------------------------------------ engine core calls

void WebRTCAudioStream::ProcessAuxiliaryReverse(const vesmo::AudioFrame& frame) {
  vesmo::CritScope lock(&send_lock_);
  if (audio_stream_type_ != 1 || !auxiliary_apm_) return;
  // The module processes the frame in place while the caller's frame is const, so it works on a
  // copy.
  vesmo::AudioFrame copy;
  copy.CopyFrom(frame);
  if (auxiliary_apm_->ProcessReverseStream(&copy) != 0) {
    RTC_LOG(LS_ERROR) << "WebRTCAudioStream Process Reverse MIC in Auxiliary Stream Error, audio stream type: "
                      << audio_stream_type_;
    return;
  }
  // Reached only after success, so the counter tells how many reference frames the module really
  // accepted.
  auxiliary_reverse_frames_.fetch_add(1);
}

// The value goes to a free function that is not told which stream called it, so this is not a
// per-stream setting; the type and address appear only in the log.
void WebRTCAudioStream::SetRedSize(int32_t value) {
  vesmo::SetAudioRedSize(value);
  RTC_LOG(LS_INFO) << "Set redsize to " << value << ", audio stream type: " << audio_stream_type_
                   << ", this:" << Address();
}

// -------------------------------------------------------------------- tests

vesmo::RtpRtcp* WebRTCAudioStream::rtp_rtcp() const { return rtp_rtcp_.get(); }
vesmo::ReceiveStatistics* WebRTCAudioStream::receive_statistics() const { return receive_statistics_.get(); }
AudioStreamRtcpObserver* WebRTCAudioStream::rtcp_observer() const { return rtcp_observer_.get(); }
AudioStreamStatistics* WebRTCAudioStream::statistics() const { return statistics_.get(); }

// The lock covers only the reading of the pointer. The module itself may be destroyed by the next
// CreateSendChannel or DeleteSendChannel, so the result must not be kept across those calls; the
// two accessors below have the same limit.
vesmo::AudioProcessing* WebRTCAudioStream::main_processing_module() {
  vesmo::CritScope lock(&send_lock_);
  return main_apm_.get();
}

vesmo::AudioProcessing* WebRTCAudioStream::auxiliary_processing_module() {
  vesmo::CritScope lock(&send_lock_);
  return auxiliary_apm_.get();
}

WebRTCAudioSendChannelAPI* WebRTCAudioStream::send_channel() {
  vesmo::CritScope lock(&send_lock_);
  return send_channel_.get();
}

// Returns shared ownership, so the channel object stays alive after DeleteRecvChannel for as long
// as the caller holds it. The stream's modules it points to are not kept alive by that, so it must
// be let go before the stream is destroyed.
std::shared_ptr<WebRTCAudioRecvChannelAPI> WebRTCAudioStream::recv_channel(int32_t channel_id) {
  SharedLock lock(recv_channel_lock_.get());
  auto it = recv_channels_.find(channel_id);
  return it == recv_channels_.end() ? nullptr : it->second;
}

bool WebRTCAudioStream::started() {
  vesmo::CritScope lock(&channel_lock_);
  return started_;
}

int64_t WebRTCAudioStream::played_out_frames() { return statistics_->PlayedOutFrames(); }
int64_t WebRTCAudioStream::played_out_bytes() { return statistics_->PlayedOutBytes(); }

}  // namespace ime
