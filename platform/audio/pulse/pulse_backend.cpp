/*
 * Answers Core Audio style property calls and runs unit I/O on top of a PulseConnection. Reads,
 * existence checks and settable checks all go through one method, read, and device writes use it
 * too, to reject an address before anything is sent on. In the other direction the connection
 * hands batches of events to forward, which turns them into property addresses for reportChange.
 * openIo only checks a request and makes a session; the session opens its stream on start and
 * holds a shared pointer to the backend, so the connection outlives the streams. The backend
 * itself stores just the buffer frame sizes and the last known device ids, both under its mutex.
 */
#include "platform/audio/pulse/pulse_backend.h"

#include "platform/audio/pulse/pulse_connection.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

namespace platform::audio {

namespace {

// Stream objects are named after their device and side; nothing reads them further.
constexpr AudioObjectID kInputStreamBit = 0x40000000u;
// A stream id is the device id with one of these bits set: device 5 has input stream 0x40000005
// and output stream 0x20000005. Device ids must stay clear of both bits for the names to be
// unique.
constexpr AudioObjectID kOutputStreamBit = 0x20000000u;
// Core Audio's usual I/O size until a unit asks for another.
constexpr UInt32 kDefaultBufferFrameSize = 512;
// The largest size setProperty accepts, 8192 itself included; at 48 kHz that is about 171 ms per
// cycle.
constexpr UInt32 kMaxBufferFrameSize = 8192;

using Device = PulseConnection::Device;
using Side = PulseConnection::Side;

// The global scope is neither input nor output, so both tests are false for it, and callers use
// that to tell three cases apart.
bool isInput(AudioObjectPropertyScope scope) { return scope == kAudioObjectPropertyScopeInput; }
bool isOutput(AudioObjectPropertyScope scope) { return scope == kAudioObjectPropertyScopeOutput; }

// The side a scoped property reads: the scope's own, or for the global scope
// the output side when there is one.
const Side* sideFor(const Device& d, AudioObjectPropertyScope scope) {
  // A scope that names a side the device lacks gives nullptr and never falls back to the other
  // side.
  if (isInput(scope)) return d.input.present ? &d.input : nullptr;
  if (isOutput(scope)) return d.output.present ? &d.output : nullptr;
  if (d.output.present) return &d.output;
  return d.input.present ? &d.input : nullptr;
}

// PulseAudio keeps a volume per channel, so the main volume is that of the loudest one: 0.4 and
// 0.75 read as 0.75. A side without channel volumes reads as 0.
Float32 mainVolume(const Side& side) {
  Float32 loudest = 0;
  for (Float32 v : side.volumes) loudest = std::max(loudest, v);
  return loudest;
}

class PulseIoSession;

// Must be owned by a shared_ptr, because openIo calls shared_from_this(), which throws on an
// object that is not.
class PulseAudioBackend final : public Backend, public std::enable_shared_from_this<PulseAudioBackend> {
 public:
  explicit PulseAudioBackend(const PulseAudioBackendOptions& options)
      : connection_(PulseConnection::connect(options.server)) {
    // Filled before the callback is set, so the first device list event already has something to
    // compare with when it looks for devices that have gone.
    for (const Device& d : connection_->devices()) known_.insert(d.id);
    connection_->setEventCallback([this](const std::vector<PulseConnection::Event>& events) { forward(events); });
  }

  // The callback holds a bare pointer to this object, so it is cleared before any member goes.
  // connection_ is the first member and thus destroyed last, when the mutex and maps that forward
  // uses no longer exist.
  ~PulseAudioBackend() override { connection_->setEventCallback(nullptr); }

  std::string name() const override { return "pulseaudio"; }

  // A property exists exactly when it can be read, so the whole read is done and its value thrown
  // away.
  bool hasProperty(AudioObjectID object, const AudioObjectPropertyAddress& address) override {
    PropertyValue ignored;
    return read(object, address, &ignored) == kAudioHardwareNoError;
  }

  OSStatus isPropertySettable(AudioObjectID object, const AudioObjectPropertyAddress& address,
                              bool* settable) override {
    PropertyValue ignored;
    const OSStatus status = read(object, address, &ignored);
    // An unknown object or property is reported as read reports it, and settable is left
    // untouched.
    if (status != kAudioHardwareNoError) return status;
    const UInt32 s = address.mSelector;
    if (object == kAudioObjectSystemObject)
      *settable = s == kAudioHardwarePropertyDefaultInputDevice || s == kAudioHardwarePropertyDefaultOutputDevice;
    else
      *settable = s == kAudioDevicePropertyVolumeScalar || s == kAudioDevicePropertyMute ||
                  s == kAudioDevicePropertyBufferFrameSize;
    return kAudioHardwareNoError;
  }

  OSStatus getProperty(AudioObjectID object, const AudioObjectPropertyAddress& address,
                       PropertyValue* value) override {
    return read(object, address, value);
  }

  OSStatus setProperty(AudioObjectID object, const AudioObjectPropertyAddress& address,
                       const PropertyValue& value) override {
    const UInt32 s = address.mSelector;
    if (object == kAudioObjectSystemObject) {
      // The device list can be read but not set, so it gives an illegal operation error, while a
      // selector that read does not know gives unknown property.
      if (s != kAudioHardwarePropertyDefaultInputDevice && s != kAudioHardwarePropertyDefaultOutputDevice)
        return hasProperty(object, address) ? kAudioHardwareIllegalOperationError
                                            : kAudioHardwareUnknownPropertyError;
      const UInt32* id = std::get_if<UInt32>(&value);
      // The value is a variant, so one that holds another type than the property's is reported as
      // a size error.
      if (id == nullptr) return kAudioHardwareBadPropertySizeError;
      return translate(connection_->setDefaultDevice(s == kAudioHardwarePropertyDefaultInputDevice, *id));
    }
    const std::optional<Device> d = connection_->device(object);
    if (!d) return kAudioHardwareBadObjectError;
    PropertyValue current;
    // The current value is not used; the read is there to validate the address. A scope without
    // its side, or a channel element beyond the last one, is turned away here before any write
    // reaches the connection.
    const OSStatus has = read(object, address, &current);
    if (has != kAudioHardwareNoError) return has;
    if (s == kAudioDevicePropertyVolumeScalar) {
      const Float32* v = std::get_if<Float32>(&value);
      if (v == nullptr) return kAudioHardwareBadPropertySizeError;
      return translate(connection_->setVolume(object, scopeIsInput(*d, address.mScope), address.mElement, *v));
    }
    if (s == kAudioDevicePropertyMute) {
      const UInt32* v = std::get_if<UInt32>(&value);
      if (v == nullptr) return kAudioHardwareBadPropertySizeError;
      return translate(connection_->setMute(object, scopeIsInput(*d, address.mScope), *v != 0));
    }
    if (s == kAudioDevicePropertyBufferFrameSize) {
      const UInt32* v = std::get_if<UInt32>(&value);
      if (v == nullptr) return kAudioHardwareBadPropertySizeError;
      // Accepts 1 to 8192 frames. Zero would mean cycles without any frames, which openIo refuses
      // too.
      if (*v == 0 || *v > kMaxBufferFrameSize) return kAudioHardwareIllegalOperationError;
      {
        // Held only for the map write. reportChange comes after the block, so that no change is
        // announced with this mutex locked, which frameSize needs for reading the new value.
        std::lock_guard<std::mutex> lock(mutex_);
        frameSizes_[object] = *v;
      }
      // The frame size is kept here and not in the daemon, so no event will come back for forward
      // to pass on. The change is reported even if the value is the same as before.
      reportChange(object, {{kAudioDevicePropertyBufferFrameSize, kAudioObjectPropertyScopeGlobal, 0}});
      return kAudioHardwareNoError;
    }
    return kAudioHardwareIllegalOperationError;
  }

  // Defined below PulseIoSession, since it constructs one, and the session's own methods need this
  // class to be complete.
  OSStatus openIo(const IoRequest& request, IoClient* client, std::unique_ptr<IoSession>* session) override;

  PulseConnection& connection() { return *connection_; }

 private:
  static bool scopeIsInput(const Device& d, AudioObjectPropertyScope scope) {
    if (isInput(scope)) return true;
    if (isOutput(scope)) return false;
    return !d.output.present;
  }

  // Turns the connection's status codes into Core Audio ones. A missing channel becomes an unknown
  // property because channels are addressed as elements of a property; codes not listed end as an
  // unspecified error.
  static OSStatus translate(int status) {
    switch (status) {
      case 0: return kAudioHardwareNoError;
      case PulseConnection::kNotConnected: return kAudioHardwareNotRunningError;
      case PulseConnection::kUnknownDevice: return kAudioHardwareBadDeviceError;
      case PulseConnection::kNoChannel: return kAudioHardwareUnknownPropertyError;
      default: return kAudioHardwareUnspecifiedError;
    }
  }

  // A device has the default of 512 until someone sets its size; after a write of 480, reads give
  // 480.
  UInt32 frameSize(AudioObjectID device) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = frameSizes_.find(device);
    return it == frameSizes_.end() ? kDefaultBufferFrameSize : it->second;
  }

  // Writes to value only on success. For the system object the scope and element are ignored.
  OSStatus read(AudioObjectID object, const AudioObjectPropertyAddress& address, PropertyValue* value) {
    const UInt32 s = address.mSelector;
    if (object == kAudioObjectSystemObject) {
      if (s == kAudioHardwarePropertyDevices) {
        std::vector<AudioObjectID> ids;
        for (const Device& d : connection_->devices()) ids.push_back(d.id);
        *value = std::move(ids);
        return kAudioHardwareNoError;
      }
      if (s == kAudioHardwarePropertyDefaultInputDevice || s == kAudioHardwarePropertyDefaultOutputDevice) {
        *value = UInt32{connection_->defaultDevice(s == kAudioHardwarePropertyDefaultInputDevice)};
        return kAudioHardwareNoError;
      }
      return kAudioHardwareUnknownPropertyError;
    }
    // The connection hands back a copy of the device, and both d and side refer into it, so one
    // read sees one consistent state and neither may be kept after the return.
    const std::optional<Device> found = connection_->device(object);
    if (!found) return kAudioHardwareBadObjectError;
    const Device& d = *found;
    const AudioObjectPropertyScope scope = address.mScope;
    const bool scoped = isInput(scope) || isOutput(scope);
    const Side* side = sideFor(d, scope);
    switch (s) {
      case kAudioDevicePropertyDeviceUID:
        *value = d.uid;
        return kAudioHardwareNoError;
      case kAudioObjectPropertyName:
      case kAudioDevicePropertyDeviceName:
        *value = d.name;
        return kAudioHardwareNoError;
      case kAudioDevicePropertyTransportType:
        *value = UInt32{d.transport};
        return kAudioHardwareNoError;
      // Reads as 1 for any device that is still found. One that has gone is stopped by the lookup
      // above with a bad object error, so 0 is never read.
      case kAudioDevicePropertyDeviceIsAlive:
        *value = UInt32{1};
        return kAudioHardwareNoError;
      case kAudioDevicePropertyBufferFrameSize:
        *value = frameSize(object);
        return kAudioHardwareNoError;
      case kAudioDevicePropertyStreams: {
        std::vector<AudioObjectID> streams;
        // The global scope lists the streams of both sides, a scoped request only its own. A
        // missing side is no error here: the list is just empty, with a size of 0.
        if (d.input.present && !isOutput(scope)) streams.push_back(object | kInputStreamBit);
        if (d.output.present && !isInput(scope)) streams.push_back(object | kOutputStreamBit);
        *value = std::move(streams);
        return kAudioHardwareNoError;
      }
      case kAudioDevicePropertyStreamConfiguration: {
        StreamConfiguration configuration;
        // All channels share one interleaved buffer, so a stereo side gives a single entry of 2.
        // The global scope and a missing side give an empty configuration with success, unlike the
        // format below.
        if (scoped && side != nullptr) configuration.channelsPerBuffer.push_back(side->channels);
        *value = std::move(configuration);
        return kAudioHardwareNoError;
      }
      case kAudioDevicePropertyNominalSampleRate:
        // The global scope is allowed here and reads the output side's rate when there is one,
        // otherwise the input side's.
        if (side == nullptr) return kAudioHardwareUnknownPropertyError;
        *value = Float64{static_cast<Float64>(side->rate)};
        return kAudioHardwareNoError;
      case kAudioDevicePropertyStreamFormat:
        if (!scoped || side == nullptr) return kAudioHardwareUnknownPropertyError;
        *value = floatPackedFormat(side->rate, side->channels);
        return kAudioHardwareNoError;
      case kAudioDevicePropertyVolumeScalar:
        if (!scoped || side == nullptr) return kAudioHardwareUnknownPropertyError;
        if (address.mElement == kAudioObjectPropertyElementMain) {
          *value = mainVolume(*side);
          return kAudioHardwareNoError;
        }
        // Elements 1 to n are the channels, stored from index 0: on a stereo side element 2 reads
        // volumes[1], and 3 is unknown. Element 0 was answered above, so the subtraction cannot
        // wrap.
        if (address.mElement > side->volumes.size()) return kAudioHardwareUnknownPropertyError;
        *value = side->volumes[address.mElement - 1];
        return kAudioHardwareNoError;
      case kAudioDevicePropertyMute:
        // Mute is one flag for a whole side, so only the main element has it.
        if (!scoped || side == nullptr || address.mElement != kAudioObjectPropertyElementMain)
          return kAudioHardwareUnknownPropertyError;
        *value = UInt32{side->mute ? 1u : 0u};
        return kAudioHardwareNoError;
      default:
        return kAudioHardwareUnknownPropertyError;
    }
  }

  // On the connection's notification thread.
  void forward(const std::vector<PulseConnection::Event>& events) {
    using Change = PulseConnection::Change;
    // Changes to the system object are gathered over the whole batch and sent in one call at the
    // end, after the reports for single devices.
    std::vector<AudioObjectPropertyAddress> system;
    for (const auto& e : events) {
      const AudioObjectPropertyScope scope = e.input ? kAudioObjectPropertyScopeInput : kAudioObjectPropertyScopeOutput;
      switch (e.what) {
        case Change::DeviceList: {
          system.push_back({kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, 0});
          // Finds what has gone as the known ids missing from the current list: with 1, 2, 3 known
          // and 1, 3, 4 listed now, only 2 is reported as no longer alive. New devices get no
          // report of their own; the list change covers them.
          std::set<AudioObjectID> now;
          for (const Device& d : connection_->devices()) now.insert(d.id);
          std::vector<AudioObjectID> gone;
          {
            std::lock_guard<std::mutex> lock(mutex_);
            for (AudioObjectID id : known_)
              if (now.count(id) == 0) gone.push_back(id);
            // Taking over the new list means that a device is reported as gone only once.
            known_ = now;
          }
          for (AudioObjectID id : gone)
            reportChange(id, {{kAudioDevicePropertyDeviceIsAlive, kAudioObjectPropertyScopeGlobal, 0}});
          break;
        }
        case Change::DefaultInput:
          system.push_back({kAudioHardwarePropertyDefaultInputDevice, kAudioObjectPropertyScopeGlobal, 0});
          break;
        case Change::DefaultOutput:
          system.push_back({kAudioHardwarePropertyDefaultOutputDevice, kAudioObjectPropertyScopeGlobal, 0});
          break;
        case Change::Volume: {
          std::vector<AudioObjectPropertyAddress> changed{{kAudioDevicePropertyVolumeScalar, scope, 0}};
          // The event does not say which channel changed, so the main element and every channel
          // are reported: 0, 1 and 2 for stereo. If the device has vanished in the meantime, only
          // the main element is.
          if (const auto d = connection_->device(e.device)) {
            const Side& side = e.input ? d->input : d->output;
            for (UInt32 c = 1; c <= side.volumes.size(); ++c)
              changed.push_back({kAudioDevicePropertyVolumeScalar, scope, c});
          }
          reportChange(e.device, std::move(changed));
          break;
        }
        case Change::Mute:
          reportChange(e.device, {{kAudioDevicePropertyMute, scope, 0}});
          break;
        // The stream format contains the rate, so it changes along with it. The rate is reported
        // on the global scope, the format on the side the event names.
        case Change::NominalRate:
          reportChange(e.device, {{kAudioDevicePropertyNominalSampleRate, kAudioObjectPropertyScopeGlobal, 0},
                                  {kAudioDevicePropertyStreamFormat, scope, 0}});
          break;
      }
    }
    if (!system.empty()) reportChange(kAudioObjectSystemObject, std::move(system));
  }

  std::unique_ptr<PulseConnection> connection_;
  std::mutex mutex_;
  // Guarded by mutex_, like the known ids below, because property calls and the notification
  // thread can come at the same time.
  std::map<AudioObjectID, UInt32> frameSizes_;
  std::set<AudioObjectID> known_;
};

// One unit's I/O: a record stream for the input side or a playback stream
// for the output side, each with its own I/O thread cut into cycles of the
// request's frame count.
class PulseIoSession final : public IoSession {
 public:
  // The client is a plain pointer that the session does not own, so it has to outlive the session.
  PulseIoSession(std::shared_ptr<PulseAudioBackend> backend, IoRequest request, IoClient* client)
      : backend_(std::move(backend)), request_(request), client_(client) {}

  ~PulseIoSession() override { stop(); }

  OSStatus start() override {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second start while the stream exists does nothing and succeeds.
    if (stream_ != nullptr) return kAudioHardwareNoError;
    const bool input = request_.input;
    const IoFormat& format = input ? request_.inputFormat : request_.outputFormat;
    IoClient* client = client_;
    PulseConnection::CycleCallback cycle;
    if (input) {
      // Captures the client pointer and not the session. A cycle passes its samples as input or as
      // output and null for the other side. The time stays exact as a Float64 up to 2^53.
      cycle = [client](float* samples, uint32_t frames, uint64_t time) {
        client->ioCycle(samples, nullptr, frames, static_cast<Float64>(time));
      };
    } else {
      cycle = [client](float* samples, uint32_t frames, uint64_t time) {
        client->ioCycle(nullptr, samples, frames, static_cast<Float64>(time));
      };
    }
    int status = 0;
    // The rate is cut to whole hertz on the way. If opening fails, stream_ stays null, so a later
    // start tries again.
    stream_ = backend_->connection().openStream(request_.device, input, static_cast<uint32_t>(format.sampleRate),
                                                format.channels, request_.framesPerCycle, std::move(cycle),
                                                &status);
    if (stream_ == nullptr)
      return status == PulseConnection::kUnknownDevice ? kAudioHardwareBadDeviceError
                                                        : kAudioHardwareUnspecifiedError;
    return kAudioHardwareNoError;
  }

  OSStatus stop() override {
    std::unique_ptr<PulseConnection::Stream> stream;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The stream is taken out under the lock but stopped outside it, so a cycle that calls
      // stop() itself can still get the mutex; it finds no stream and returns. This also makes a
      // repeated stop harmless.
      stream = std::move(stream_);
    }
    if (stream == nullptr) return kAudioHardwareNoError;
    stream->stop();
    // On any other thread the stream is destroyed when this returns. A thread cannot wait for its
    // own end, hence the other path for a call from the I/O thread.
    if (!stream->onIoThread()) return kAudioHardwareNoError;
    // Stopped from inside its own cycle, the stream is released with the
    // session, once its thread has left the cycle.
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_.push_back(std::move(stream));
    return kAudioHardwareNoError;
  }

 private:
  // Declared first and so released last, after the streams below that were opened on its
  // connection.
  std::shared_ptr<PulseAudioBackend> backend_;
  IoRequest request_;
  IoClient* client_;
  std::mutex mutex_;
  std::unique_ptr<PulseConnection::Stream> stream_;
  // A list and not a single slot, because a session can be started again after a stop from inside
  // a cycle, and each such stop leaves one more stream here.
  std::vector<std::unique_ptr<PulseConnection::Stream>> stopped_;
};

OSStatus PulseAudioBackend::openIo(const IoRequest& request, IoClient* client, std::unique_ptr<IoSession>* session) {
  const std::optional<Device> d = connection_->device(request.device);
  if (!d) return kAudioHardwareBadDeviceError;
  // Both sides in one unit: no unit of this system asks for it.
  if (request.input == request.output) return kAudioHardwareUnsupportedOperationError;
  // The check above leaves exactly one side requested, so looking at input alone settles which
  // side and which format count.
  const Side& side = request.input ? d->input : d->output;
  const IoFormat& format = request.input ? request.inputFormat : request.outputFormat;
  if (!side.present) return kAudioHardwareBadDeviceError;
  // Without channels, a positive rate and at least one frame there is no cycle to run. Nothing is
  // opened yet at this point, so errors in opening the stream come from start.
  if (format.channels == 0 || format.sampleRate <= 0 || request.framesPerCycle == 0)
    return kAudioDeviceUnsupportedFormatError;
  *session = std::make_unique<PulseIoSession>(shared_from_this(), request, client);
  return kAudioHardwareNoError;
}

}  // namespace

// make_shared supplies the ownership that shared_from_this() in openIo depends on. A backend is
// returned even when no server answers; it then has no devices.
std::shared_ptr<Backend> createPulseAudioBackend(const PulseAudioBackendOptions& options) {
  return std::make_shared<PulseAudioBackend>(options);
}

}  // namespace platform::audio
