#pragma once

// What a backend implements under the hardware layer, and which backend is
// in use. The layer turns addresses and bytes into typed values, keeps the
// listeners and their notification thread, and owns the units; a backend
// answers typed property questions, reports changes and runs I/O.

#include "platform/audio/audio_types.h"
#include "platform/audio/audio_unit.h"

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace platform::audio {

// kAudioDevicePropertyStreamConfiguration: one entry per buffer, its channels.
struct StreamConfiguration {
  std::vector<UInt32> channelsPerBuffer;
};

// A typed property value. Which alternative a selector uses:
//   dev#, stm#                  std::vector<AudioObjectID>
//   dIn , dOut, tran, fsiz, mute, livn   UInt32
//   uid , lnam, name            std::string
//   volm                        Float32
//   nsrt                        Float64
//   sfmt                        AudioStreamBasicDescription
//   slay                        StreamConfiguration
using PropertyValue = std::variant<std::monostate, UInt32, Float32, Float64, std::string, std::vector<AudioObjectID>,
                                   AudioStreamBasicDescription, StreamConfiguration>;

// The calls of the layer, for the operation log and failure injection.
enum class HalCallKind {
  AudioObjectHasProperty,
  AudioObjectIsPropertySettable,
  AudioObjectGetPropertyDataSize,
  AudioObjectGetPropertyData,
  AudioObjectSetPropertyData,
  AudioHardwareSetProperty,
  AudioObjectAddPropertyListener,
  AudioObjectRemovePropertyListener,
  AudioComponentFindNext,
  AudioComponentInstanceNew,
  AudioComponentInstanceDispose,
  AudioUnitInitialize,
  AudioUnitUninitialize,
  AudioUnitGetPropertyInfo,
  AudioUnitGetProperty,
  AudioUnitSetProperty,
  AudioUnitRender,
  AudioOutputUnitStart,
  AudioOutputUnitStop,
};

// "AudioObjectGetPropertyData" etc.
const char* halCallName(HalCallKind kind);

// One call as the layer saw it. Object calls fill object and address; unit
// calls fill unit (the unit's serial number, 1 for the first unit made)
// and, for property calls, unitProperty/unitScope/unitElement.
struct HalCall {
  HalCallKind kind = HalCallKind::AudioObjectHasProperty;
  AudioObjectID object = kAudioObjectUnknown;
  AudioObjectPropertyAddress address{};
  UInt32 unit = 0;
  AudioUnitPropertyID unitProperty = 0;
  AudioUnitScope unitScope = 0;
  AudioUnitElement unitElement = 0;
  OSStatus result = kAudioHardwareNoError;

  // e.g. "AudioObjectGetPropertyData 7 volm/inpt/1 -> 0" or
  // "AudioUnitSetProperty unit1 2003/1/1 -> 0" or "AudioOutputUnitStart unit1 -> 0".
  std::string toString() const;
};

// The sample format between the layer and a backend's I/O: interleaved
// 32-bit float.
struct IoFormat {
  Float64 sampleRate = 0;
  UInt32 channels = 0;
};

struct IoRequest {
  AudioObjectID device = kAudioObjectUnknown;
  bool input = false;
  IoFormat inputFormat;
  bool output = false;
  IoFormat outputFormat;
  // Frames of every cycle: the device's buffer frame size; for a unit that
  // only plays, that period counted at the output client's rate.
  UInt32 framesPerCycle = 0;
  // Serial number of the unit, for thread and queue labels.
  UInt32 unit = 0;
};

// Implemented by the layer's unit.
class IoClient {
 public:
  virtual ~IoClient() = default;
  // One cycle, on the unit's I/O thread: `input` holds framesPerCycle
  // captured frames (null when the input side is off); `output` takes
  // framesPerCycle frames (null when the output side is off). sampleTime
  // counts the frames of the earlier cycles since start.
  virtual void ioCycle(const float* input, float* output, UInt32 frames, Float64 sampleTime) = 0;
};

// A started or startable I/O of one unit on one device.
class IoSession {
 public:
  virtual ~IoSession() = default;
  virtual OSStatus start() = 0;
  // Once it returns, no cycle runs nor will run; called from inside a cycle
  // it does not wait for that cycle.
  virtual OSStatus stop() = 0;
};

class Backend {
 public:
  using ChangeHandler = std::function<void(AudioObjectID object, std::vector<AudioObjectPropertyAddress> changed)>;

  virtual ~Backend() = default;
  Backend() = default;
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  // "virtual", "pulseaudio".
  virtual std::string name() const = 0;

  virtual bool hasProperty(AudioObjectID object, const AudioObjectPropertyAddress& address) = 0;
  virtual OSStatus isPropertySettable(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                      bool* settable) = 0;
  virtual OSStatus getProperty(AudioObjectID object, const AudioObjectPropertyAddress& address,
                               PropertyValue* value) = 0;
  virtual OSStatus setProperty(AudioObjectID object, const AudioObjectPropertyAddress& address,
                               const PropertyValue& value) = 0;

  // Prepares I/O for a unit; started later with IoSession::start.
  virtual OSStatus openIo(const IoRequest& request, IoClient* client, std::unique_ptr<IoSession>* session) = 0;

  // Every call of the layer passes here first; a non-zero result fails the
  // call with it (failure injection). Then callEnded sees the outcome (the
  // operation log). Both may run on any thread.
  virtual OSStatus callStarting(const HalCall& call);
  virtual void callEnded(const HalCall& call);

  // Installed by the layer while the backend is in use.
  void setChangeHandler(ChangeHandler handler);

 protected:
  // Tells the layer's listeners that these properties of the object changed.
  // Callable from any thread, with or without the backend's own locks.
  void reportChange(AudioObjectID object, std::vector<AudioObjectPropertyAddress> changed);

 private:
  std::shared_ptr<ChangeHandler> handler_;
};

// The backend in use. Until one is set, the first call installs the
// PulseAudio backend (which has no devices when no server answers).
std::shared_ptr<Backend> currentBackend();

// Installs a backend for the whole process and returns the previous one;
// nullptr goes back to the PulseAudio default on next use. Units made
// before keep the backend they were made on.
std::shared_ptr<Backend> setBackend(std::shared_ptr<Backend> backend);

// Installs a backend for a scope and puts the previous one back.
class ScopedBackend {
 public:
  explicit ScopedBackend(std::shared_ptr<Backend> backend) : previous_(setBackend(std::move(backend))) {}
  ~ScopedBackend() { setBackend(std::move(previous_)); }
  ScopedBackend(const ScopedBackend&) = delete;
  ScopedBackend& operator=(const ScopedBackend&) = delete;

 private:
  std::shared_ptr<Backend> previous_;
};

}  // namespace platform::audio
