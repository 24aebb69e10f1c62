#pragma once

// A deterministic in-memory backend for tests: a device table the test
// shapes, signals on the inputs, a record of what the outputs played, I/O
// cycles paced by the installed clock of platform/dispatch or stepped by the
// test, injected failures and a log of every call of the layer.

#include "platform/audio/backend.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::audio {

// One side (input or output) of a virtual device.
struct VirtualScopeSpec {
  // kAudioDevicePropertyDeviceName in this scope; empty: the device's name.
  std::string name;
  // Transport read in this scope; unset: the device's.
  std::optional<UInt32> transport;
  // Channels of each stream buffer; empty: the device has no such side
  // (no streams, no channels, no format of this scope).
  std::vector<UInt32> buffers;
  // Nominal rate and the rate of the scope's stream format.
  Float64 sampleRate = 48000;
  // The scope's stream format; unset: float packed, the channels of all
  // buffers, sampleRate.
  std::optional<AudioStreamBasicDescription> format;
  // Volume on the main element (unset: that element has no volume) and on
  // channel elements 1..N (empty: none).
  std::optional<Float32> mainVolume;
  std::vector<Float32> channelVolumes;
  bool volumeSettable = true;
  // Unset: the device has no mute in this scope.
  std::optional<bool> mute;
};

struct VirtualDeviceSpec {
  std::string uid;
  // kAudioObjectPropertyName, and the per-scope name unless one is given.
  std::string name;
  UInt32 transport = kAudioDeviceTransportTypeBuiltIn;
  VirtualScopeSpec input;
  VirtualScopeSpec output;
  UInt32 bufferFrameSize = 512;
  // The output side comes back on the input side (both sides needed).
  bool loopback = false;

  // An input-only device: one buffer of `channels`, main volume 1.0, unmuted.
  static VirtualDeviceSpec microphone(std::string uid, std::string name, UInt32 channels = 1,
                                      Float64 rate = 48000, UInt32 transport = kAudioDeviceTransportTypeBuiltIn);
  // An output-only device: one buffer of `channels`, main volume 1.0, unmuted.
  static VirtualDeviceSpec speaker(std::string uid, std::string name, UInt32 channels = 2, Float64 rate = 48000,
                                   UInt32 transport = kAudioDeviceTransportTypeBuiltIn);
  // A loopback device of transport 'virt' with both sides.
  static VirtualDeviceSpec loopbackDevice(std::string uid, std::string name, UInt32 channels = 2,
                                          Float64 rate = 48000);
};

// A failure to inject: the first call matching every set field fails with
// `status`, `count` times (-1: every time) after `skip` matching calls.
struct VirtualFailure {
  HalCallKind kind = HalCallKind::AudioObjectGetPropertyData;
  std::optional<AudioObjectID> object;
  std::optional<AudioObjectPropertySelector> selector;
  std::optional<AudioObjectPropertyScope> scope;
  std::optional<AudioObjectPropertyElement> element;
  // Unit calls: the unit's serial number and the unit property.
  std::optional<UInt32> unit;
  std::optional<AudioUnitPropertyID> unitProperty;
  std::optional<AudioUnitScope> unitScope;
  std::optional<AudioUnitElement> unitElement;
  OSStatus status = kAudioHardwareUnspecifiedError;
  int count = -1;
  int skip = 0;
};

// Interleaved float samples.
struct VirtualRecording {
  Float64 sampleRate = 0;
  UInt32 channels = 0;
  std::vector<float> samples;
  size_t frames() const { return channels == 0 ? 0 : samples.size() / channels; }
};

class VirtualBackend final : public Backend {
 public:
  enum class Pacing {
    // Cycles fall due on the installed clock (a manual clock steps them).
    Clock,
    // Cycles run only through stepIo().
    Test,
  };

  static std::shared_ptr<VirtualBackend> create();
  ~VirtualBackend() override;

  // Device table. A new device gets a new id, also when its uid was used
  // before; listeners of dev# hear of additions and removals. A removed
  // default is replaced by the first remaining device of that side (or 0).
  AudioObjectID addDevice(const VirtualDeviceSpec& spec);
  bool removeDevice(AudioObjectID device);
  // 0 when no device has the uid.
  AudioObjectID deviceId(const std::string& uid) const;
  std::vector<AudioObjectID> devices() const;

  // 0 clears the default. Reports dIn / dOut when it changes.
  void setDefaultDevice(bool input, AudioObjectID device);
  AudioObjectID defaultDevice(bool input) const;

  // Changes seen by the layer's listeners like a change on the machine.
  void setNominalSampleRate(AudioObjectID device, AudioObjectPropertyScope scope, Float64 rate);
  void setStreamFormat(AudioObjectID device, AudioObjectPropertyScope scope, const AudioStreamBasicDescription& format);
  void setTransportType(AudioObjectID device, UInt32 transport);
  void setVolume(AudioObjectID device, AudioObjectPropertyScope scope, AudioObjectPropertyElement element,
                 Float32 value);
  std::optional<Float32> volume(AudioObjectID device, AudioObjectPropertyScope scope,
                                AudioObjectPropertyElement element) const;
  void setVolumeSettable(AudioObjectID device, AudioObjectPropertyScope scope, bool settable);
  void setMute(AudioObjectID device, AudioObjectPropertyScope scope, bool mute);
  std::optional<bool> mute(AudioObjectID device, AudioObjectPropertyScope scope) const;
  std::optional<UInt32> bufferFrameSize(AudioObjectID device) const;

  // Failures.
  void injectFailure(const VirtualFailure& failure);
  void clearFailures();

  // Input signals: what the device's input side captures from now on, in
  // every channel. Silence until one is set.
  void setInputSine(AudioObjectID device, Float64 frequency, Float64 dbfs);
  // A mono or multi-channel 16-bit or float WAV file, played once then
  // silence (or looped); false when it cannot be read.
  bool setInputWav(AudioObjectID device, const std::string& path, bool loop = false);
  void setInputSamples(AudioObjectID device, VirtualRecording samples, bool loop = false);
  void setInputSilence(AudioObjectID device);

  // Everything the units rendered to the device's output side, in the
  // format they rendered.
  VirtualRecording played(AudioObjectID device) const;
  void clearPlayed(AudioObjectID device);

  // I/O pacing (Clock by default).
  void setPacing(Pacing pacing);
  // Runs `cycles` cycles of every running unit, each on its unit's thread,
  // and returns when they have run.
  void stepIo(UInt32 cycles = 1);
  // Returns when the cycles that fell due on the installed clock have run.
  void waitIoIdle();
  // For benchmarks: runs `cycles` cycles of every running unit on the
  // calling thread, which is the I/O thread for their duration. Test pacing
  // only, and never at the same time as stepIo.
  void runIoOnThisThread(UInt32 cycles = 1);
  // Cycles run so far by all units.
  UInt64 cyclesRun() const;

  // Every call of the layer made while this backend was in use, in order.
  std::vector<HalCall> operations() const;
  // operations() as HalCall::toString lines.
  std::vector<std::string> operationLines() const;
  void clearOperations();
  // AudioUnitRender comes every cycle; off by default, so logs stay short.
  void setLogRender(bool log);

  // Backend.
  std::string name() const override;
  bool hasProperty(AudioObjectID object, const AudioObjectPropertyAddress& address) override;
  OSStatus isPropertySettable(AudioObjectID object, const AudioObjectPropertyAddress& address,
                              bool* settable) override;
  OSStatus getProperty(AudioObjectID object, const AudioObjectPropertyAddress& address,
                       PropertyValue* value) override;
  OSStatus setProperty(AudioObjectID object, const AudioObjectPropertyAddress& address,
                       const PropertyValue& value) override;
  OSStatus openIo(const IoRequest& request, IoClient* client, std::unique_ptr<IoSession>* session) override;
  OSStatus callStarting(const HalCall& call) override;
  void callEnded(const HalCall& call) override;

  struct State;

 private:
  VirtualBackend();
  std::shared_ptr<State> state_;
};

}  // namespace platform::audio
