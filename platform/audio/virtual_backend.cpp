/*
 * Simulates the audio hardware layer in memory: a table of devices answers property calls, and
 * sessions run I/O cycles against a client as a real device would. openIo checks a request and
 * makes a Session; starting it puts it in the shared State, where cycles come from a timer or from
 * stepIo. A cycle takes input from the device's signal or loopback queue, calls the client and
 * stores the output. State's mutex guards the table, and changes are reported only after it is
 * released, so that a listener may call back in. Injected failures are matched before a call, and
 * calls are logged when they end.
 */
#include "platform/audio/virtual_backend.h"

#include "platform/dispatch/clock.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/timer_source.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <numeric>

namespace platform::audio {

namespace {

// What a loopback device keeps of its played output when nobody captures.
constexpr size_t kLoopbackMaxFrames = 48000 * 10;

// One direction of a device. Each entry of buffers is the channel count of one buffer, so {2, 1}
// means three channels, and an empty list means the device lacks this direction. streams holds one
// object id per buffer, in the same order.
struct ScopeState {
  std::string name;
  // When set, overrides the device's own transport for queries in this scope.
  std::optional<UInt32> transport;
  std::vector<UInt32> buffers;
  std::vector<AudioStreamID> streams;
  // Used to build a float format while no explicit one is set. The code that changes either field
  // updates both, so rate and format->mSampleRate agree.
  Float64 rate = 48000;
  std::optional<AudioStreamBasicDescription> format;
  // Unset means the device has no such control, and the property then reads as unknown. The same
  // holds for mute.
  std::optional<Float32> mainVolume;
  // Entry 0 belongs to element 1, because element 0 is the main control kept above.
  std::vector<Float32> channelVolumes;
  bool volumeSettable = true;
  std::optional<bool> mute;

  bool present() const { return !buffers.empty(); }
  UInt32 channels() const { return std::accumulate(buffers.begin(), buffers.end(), UInt32{0}); }
  AudioStreamBasicDescription streamFormat() const {
    if (format) return *format;
    return floatPackedFormat(rate, channels());
  }
};

struct Signal {
  enum class Kind { Silence, Sine, Samples } kind = Kind::Silence;
  Float64 frequency = 0;
  Float64 amplitude = 0;
  // Shared and const, so copying a Signal does not copy the audio.
  std::shared_ptr<const VirtualRecording> samples;
  bool loop = false;
  // Bumped by every new signal, so sessions restart their position.
  UInt64 generation = 0;
};

// A device with both directions. The global transport and name serve where a scope has no value of
// its own; loop and loopChannels are used only by loopback devices.
struct DeviceState {
  AudioObjectID id = kAudioObjectUnknown;
  std::string uid;
  std::string name;
  UInt32 transport = 0;
  ScopeState input;
  ScopeState output;
  UInt32 frameSize = 512;
  bool loopback = false;
  Signal signal;
  // Collects everything played until clearPlayed is called or the output's channel count or rate
  // changes; it has no size limit.
  VirtualRecording played;
  // Interleaved samples played but not yet captured, with loopChannels samples to a frame.
  std::deque<float> loop;
  UInt32 loopChannels = 0;

  // Null for the global scope or an unknown one. Callers treat null either as the device as a
  // whole or as an unsupported request, depending on the property.
  ScopeState* scope(AudioObjectPropertyScope s) {
    if (s == kAudioObjectPropertyScopeInput) return &input;
    if (s == kAudioObjectPropertyScopeOutput) return &output;
    return nullptr;
  }
};

// A notification collected while State's mutex is held and sent once it is free.
struct Change {
  AudioObjectID object;
  std::vector<AudioObjectPropertyAddress> addresses;
};

AudioObjectPropertyAddress addr(AudioObjectPropertySelector selector,
                                AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal,
                                AudioObjectPropertyElement element = kAudioObjectPropertyElementMain) {
  return AudioObjectPropertyAddress{selector, scope, element};
}

// An injected failure with its running counters: skipLeft matching calls still pass, then
// countLeft calls fail. A negative countLeft never runs out.
struct FailureState {
  VirtualFailure failure;
  int skipLeft;
  int countLeft;
};

// Relies on the order of the enumerators: kinds up to this one carry an object and address, later
// ones a unit. A kind added to the enum is classed by its position.
bool isObjectCall(HalCallKind kind) { return kind <= HalCallKind::AudioObjectRemovePropertyListener; }

// An unset filter matches anything. Only the filters of the call's own family are looked at, so a
// unit filter has no effect on an object call and the other way round.
bool matches(const VirtualFailure& f, const HalCall& call) {
  if (f.kind != call.kind) return false;
  if (isObjectCall(call.kind)) {
    if (f.object && *f.object != call.object) return false;
    if (f.selector && *f.selector != call.address.mSelector) return false;
    if (f.scope && *f.scope != call.address.mScope) return false;
    if (f.element && *f.element != call.address.mElement) return false;
    return true;
  }
  if (f.unit && *f.unit != call.unit) return false;
  if (f.unitProperty && *f.unitProperty != call.unitProperty) return false;
  if (f.unitScope && *f.unitScope != call.unitScope) return false;
  if (f.unitElement && *f.unitElement != call.unitElement) return false;
  return true;
}

class Session;

}  // namespace

// Held through shared_ptr by the backend, its session handles and its sessions, so a cycle still
// running can use it after the backend object is gone.
struct VirtualBackend::State {
  mutable std::mutex mutex;
  std::map<AudioObjectID, DeviceState> devices;
  // Devices and streams draw from the same counter and numbers are not reused, so an old id cannot
  // come to mean a new device. It starts above the system object's id of 1.
  AudioObjectID nextId = 2;
  AudioObjectID defaultInput = kAudioObjectUnknown;
  AudioObjectID defaultOutput = kAudioObjectUnknown;
  std::vector<FailureState> failures;
  std::vector<HalCall> log;
  bool logRender = false;
  Pacing pacing = Pacing::Clock;
  // A session listed here is owned by the State it owns itself. Only taking it off the list, in
  // removeSession or in the backend's destructor, breaks that circle.
  std::vector<std::shared_ptr<Session>> sessions;  // running, in start order
  // Atomic, so it can be counted and read without the mutex.
  std::atomic<UInt64> cycles{0};

  DeviceState* device(AudioObjectID id) {
    auto it = devices.find(id);
    return it == devices.end() ? nullptr : &it->second;
  }
  const DeviceState* device(AudioObjectID id) const {
    auto it = devices.find(id);
    return it == devices.end() ? nullptr : &it->second;
  }

  // The map is ordered by id, so this picks the oldest remaining device with that direction.
  AudioObjectID firstWith(bool input) const {
    for (const auto& [id, d] : devices) {
      if ((input ? d.input : d.output).present()) return id;
    }
    return kAudioObjectUnknown;
  }

  // Input of one cycle for a session reading `device` at `pos` frames.
  bool fillInput(AudioObjectID id, float* out, UInt32 frames, UInt32 channels, Float64 rate, UInt64* pos,
                 UInt64* generation) {
    // pos and generation belong to the calling session, so several sessions can read one sine or
    // recording independently. A false return leaves the buffer unwritten.
    std::lock_guard<std::mutex> lock(mutex);
    DeviceState* d = device(id);
    if (!d) return false;
    // A session starts with a generation of all ones, which differs from a new device's 0, so its
    // first cycle also passes through here.
    if (d->signal.generation != *generation) {
      *generation = d->signal.generation;
      *pos = 0;
    }
    if (d->loopback) {
      // What was played and not yet captured, then silence.
      const UInt32 lc = d->loopChannels == 0 ? 1 : d->loopChannels;
      // Whole frames only. With 600 frames queued and cycles of 512, the first takes 512 and the
      // second 88, followed by 424 frames of silence.
      const size_t available = std::min<size_t>(frames, d->loop.size() / lc);
      for (size_t i = 0; i < available; ++i) {
        // The modulo maps channels of different counts: a mono loop fills every captured channel,
        // and a mono capture of a stereo loop gets channel 0.
        for (UInt32 c = 0; c < channels; ++c) out[i * channels + c] = d->loop[i * lc + c % lc];
      }
      std::fill(out + available * channels, out + size_t(frames) * channels, 0.0f);
      // Capturing consumes the queue, so two sessions capturing the same loopback device share its
      // output between them instead of each getting all of it.
      d->loop.erase(d->loop.begin(), d->loop.begin() + available * lc);
      *pos += frames;
      return true;
    }
    const Signal& s = d->signal;
    const size_t samples = size_t(frames) * channels;
    // The phase follows from the position and is reduced to a fraction of a turn: after 512 frames
    // of 1 kHz at 48 kHz, 10.667 turns become 0.667. Rounding in the rotation therefore cannot
    // build up from one cycle to the next.
    if (s.kind == Signal::Kind::Sine) {
      // Each cycle starts from its exact phase and turns by a fixed rotation
      // per frame, so only the cycle start costs trigonometry.
      const double start = 2.0 * M_PI * std::fmod(double(*pos) * s.frequency / rate, 1.0);
      const double step = 2.0 * M_PI * s.frequency / rate;
      const double stepCos = std::cos(step), stepSin = std::sin(step);
      double re = std::cos(start), im = std::sin(start);
      for (UInt32 i = 0; i < frames; ++i) {
        const float v = static_cast<float>(s.amplitude * im);
        for (UInt32 c = 0; c < channels; ++c) out[size_t(i) * channels + c] = v;
        // Kept in a temporary because the next line still needs the old re.
        const double nextRe = re * stepCos - im * stepSin;
        im = re * stepSin + im * stepCos;
        re = nextRe;
      }
    } else if (s.kind == Signal::Kind::Samples && s.samples && s.samples->channels > 0 && s.samples->frames() > 0) {
      const VirtualRecording& r = *s.samples;
      const size_t total = r.frames();
      for (UInt32 i = 0; i < frames; ++i) {
        // Position counted from when the session first saw the signal. In a loop of 48000 frames,
        // position 47760 plus 240 wraps to frame 0; without looping everything from there on is
        // silence.
        const UInt64 n = *pos + i;
        float* frame = out + size_t(i) * channels;
        if (!s.loop && n >= total) {
          std::fill(frame, frame + channels, 0.0f);
          continue;
        }
        const float* from = r.samples.data() + size_t(n % total) * r.channels;
        for (UInt32 c = 0; c < channels; ++c) frame[c] = from[c % r.channels];
      }
    } else {
      std::fill(out, out + samples, 0.0f);
    }
    *pos += frames;
    return true;
  }

  void takeOutput(AudioObjectID id, const float* in, UInt32 frames, UInt32 channels, Float64 rate) {
    std::lock_guard<std::mutex> lock(mutex);
    DeviceState* d = device(id);
    if (!d) return;
    const size_t n = size_t(frames) * channels;
    // A recording has one format, so a change of channels or rate drops what was played before.
    if (d->played.channels != channels || d->played.sampleRate != rate) {
      d->played = VirtualRecording{rate, channels, {}};
    }
    d->played.samples.insert(d->played.samples.end(), in, in + n);
    if (d->loopback) {
      // Samples queued with another channel count would be split into the wrong frames, so they
      // are discarded.
      if (d->loopChannels != channels) {
        d->loop.clear();
        d->loopChannels = channels;
      }
      d->loop.insert(d->loop.end(), in, in + n);
      const size_t max = kLoopbackMaxFrames * channels;
      // Drops the oldest samples. Both sizes are multiples of the channel count, so whole frames
      // go; for stereo the limit is 960000 samples.
      if (d->loop.size() > max) d->loop.erase(d->loop.begin(), d->loop.begin() + (d->loop.size() - max));
    }
  }

  void removeSession(const Session* s);
};

namespace {

// The session whose client is being called on this thread. stop() compares it with itself, since
// waiting on its own queue from inside its own callback would never end.
thread_local const Session* tRunning = nullptr;

// One unit's I/O on a virtual device: cycles run on the session's own
// serial queue.
class Session : public std::enable_shared_from_this<Session> {
 public:
  // The client is not owned and has to outlive the cycles. Both buffers are sized here once for
  // framesPerCycle, so a cycle does not need to resize them.
  Session(std::shared_ptr<VirtualBackend::State> state, const IoRequest& request, IoClient* client)
      : state_(std::move(state)),
        request_(request),
        client_(client),
        queue_(dispatch::createSerialQueue("platform.audio.unit" + std::to_string(request.unit))) {
    if (request_.input) in_.resize(size_t(request_.framesPerCycle) * request_.inputFormat.channels);
    if (request_.output) out_.resize(size_t(request_.framesPerCycle) * request_.outputFormat.channels);
  }

  bool isOutput() const { return request_.output; }

  OSStatus start(VirtualBackend::Pacing pacing) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A repeated start succeeds without making a second timer.
    if (started_) return kAudioHardwareNoError;
    started_ = true;
    start_ = dispatch::currentClock()->now();
    if (pacing == VirtualBackend::Pacing::Clock) {
      paced_ = true;
      // With both directions on, the input's rate sets the pace.
      const double rate = request_.input ? request_.inputFormat.sampleRate : request_.outputFormat.sampleRate;
      // 480 frames at 48 kHz give 10,000,000 ns; 512 frames give 10,666,667 after rounding. The
      // rounding does not add up, because runDue counts cycles from the elapsed time and not from
      // the number of timer events.
      const auto period = std::chrono::nanoseconds(
          static_cast<std::chrono::nanoseconds::rep>(std::llround(1e9 * request_.framesPerCycle / rate)));
      timer_ = dispatch::createTimerSource(queue_);
      // The session owns the timer, so a handler holding a shared pointer would keep both alive
      // for good.
      std::weak_ptr<Session> weak = weak_from_this();
      timer_->setEventHandler([weak] {
        if (auto self = weak.lock()) self->runDue();
      });
      timer_->setTimer(period, period, dispatch::Duration::zero());
      timer_->resume();
    }
    return kAudioHardwareNoError;
  }

  // Once this returns on another thread, no queued cycle is still inside the client, so the client
  // may then be destroyed. Called from within the client's own callback it returns at once, and
  // that cycle finishes afterwards. mutex_ is free during the wait, because a cycle needs it to
  // begin.
  void stop() {
    std::shared_ptr<dispatch::TimerSource> timer;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
      timer = std::move(timer_);
    }
    if (timer) timer->cancel();
    // Let a cycle under way end, unless this is that cycle.
    if (tRunning != this) queue_->sync([] {});
  }

  // On the session's queue.
  void runCycles(UInt64 n) {
    // Ends early once the session is stopped, so a client that stops its unit in the first of five
    // cycles does not get the other four.
    for (UInt64 i = 0; i < n; ++i) {
      if (!runOne()) return;
    }
  }

  // Waits until the cycles have run, so stepIo's caller sees their effects on return.
  void post(UInt64 n) {
    auto self = shared_from_this();
    queue_->sync([self, n] { self->runCycles(n); });
  }

  // Runs what fell due: a timer run may have read the clock while it was
  // still being advanced, so the due cycles are counted again here.
  void drain() {
    // For a session without a timer this only waits for the work already on its queue.
    auto self = shared_from_this();
    queue_->sync([self] {
      if (self->paced_) self->runDue();
    });
  }

 private:
  void runDue() {
    UInt64 due;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopped_) return;
      const double rate = request_.input ? request_.inputFormat.sampleRate : request_.outputFormat.sampleRate;
      const double elapsed =
          std::chrono::duration<double>(dispatch::currentClock()->now() - start_).count();
      // After 0.035 s at 48 kHz with 480 frames, 3.5 gives three whole cycles. The small addend
      // keeps a result such as 2.9999999999 from losing a cycle to floating-point rounding.
      due = static_cast<UInt64>(std::floor(elapsed * rate / request_.framesPerCycle + 1e-9));
      // Leaves only the cycles not yet run. The comparison comes first because both values are
      // unsigned and the difference would wrap around below zero.
      due = due > done_ ? due - done_ : 0;
    }
    // Called after mutex_ is released, since each cycle locks it again.
    runCycles(due);
  }

  // False only when the session is stopped. A cycle on a missing device returns true, so the count
  // goes on.
  bool runOne() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopped_) return false;
      // Counted before the device is looked up, so cycles that fell due while the device was gone
      // are used up and not made up for in a burst.
      ++done_;
    }
    const UInt32 frames = request_.framesPerCycle;
    const float* input = nullptr;
    if (request_.input) {
      if (!state_->fillInput(request_.device, in_.data(), frames, request_.inputFormat.channels,
                             request_.inputFormat.sampleRate, &inputPos_, &generation_)) {
        return true;  // the device is gone: no I/O, no callbacks
      }
      input = in_.data();
    }
    float* output = request_.output ? out_.data() : nullptr;
    // With input on, fillInput has already noticed a missing device; an output-only session has to
    // ask here.
    if (!request_.input && output) {
      std::lock_guard<std::mutex> lock(state_->mutex);
      if (!state_->device(request_.device)) return true;
    }
    // Set only around the client call, the one place from which a stop can come on this thread.
    tRunning = this;
    // sampleTime_ is the first frame of this cycle: 0, 480, 960 and so on for 480-frame cycles.
    // Neither mutex is held, so the client may stop the session or query the backend.
    client_->ioCycle(input, output, frames, sampleTime_);
    tRunning = nullptr;
    sampleTime_ += frames;
    if (output) {
      // Runs after the client has filled the buffer. out_ is not cleared between cycles, so what a
      // client leaves unwritten goes out as the previous cycle's samples.
      state_->takeOutput(request_.device, output, frames, request_.outputFormat.channels,
                         request_.outputFormat.sampleRate);
    }
    // Only cycles that reached the client count here, unlike done_, which also counts those
    // without a device.
    state_->cycles.fetch_add(1);
    return true;
  }

  const std::shared_ptr<VirtualBackend::State> state_;
  const IoRequest request_;
  IoClient* const client_;
  const std::shared_ptr<dispatch::Queue> queue_;
  // Guards started_, stopped_, done_, start_ and timer_, and is not held while the client runs.
  std::mutex mutex_;
  bool started_ = false;
  bool stopped_ = false;
  // Atomic because drain() reads it on the queue without mutex_.
  std::atomic<bool> paced_{false};
  UInt64 done_ = 0;
  dispatch::TimePoint start_{};
  std::shared_ptr<dispatch::TimerSource> timer_;
  // Touched on the queue only.
  std::vector<float> in_;
  std::vector<float> out_;
  UInt64 inputPos_ = 0;
  UInt64 generation_ = ~UInt64{0};
  Float64 sampleTime_ = 0;
};

// The owner's grip on a session: destroying it stops the I/O. The backend knows the session only
// between start and stop.
class SessionHandle final : public IoSession {
 public:
  SessionHandle(std::shared_ptr<VirtualBackend::State> state, std::shared_ptr<Session> session)
      : state_(std::move(state)), session_(std::move(session)) {}
  ~SessionHandle() override { stop(); }

  OSStatus start() override {
    VirtualBackend::Pacing pacing;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      pacing = state_->pacing;
      // Keeps a second start from listing the session twice, which would give it two cycles a
      // step.
      if (std::find(state_->sessions.begin(), state_->sessions.end(), session_) == state_->sessions.end()) {
        state_->sessions.push_back(session_);
      }
    }
    return session_->start(pacing);
  }

  OSStatus stop() override {
    // Taken off the list first, so later steps no longer see it. A step that copied the list
    // earlier still finds the session marked as stopped and runs nothing.
    state_->removeSession(session_.get());
    session_->stop();
    return kAudioHardwareNoError;
  }

 private:
  const std::shared_ptr<VirtualBackend::State> state_;
  const std::shared_ptr<Session> session_;
};

// Minimal RIFF/WAVE reader: 16-bit integer or 32-bit float PCM.
bool readWav(const std::string& path, VirtualRecording* out) {
  // *out is written only on success. The whole file is read into memory first, so every chunk can
  // be checked against its length.
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // These read little-endian values without a bounds check, so each use must follow a size test.
  auto u16 = [&](size_t at) { return UInt32(bytes[at]) | (UInt32(bytes[at + 1]) << 8); };
  auto u32 = [&](size_t at) { return u16(at) | (u16(at + 2) << 16); };
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    return false;
  }
  UInt32 format = 0, channels = 0, rate = 0, bits = 0;
  size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const UInt32 size = u32(at + 4);
    const size_t body = at + 8;
    // Written as a subtraction so that a huge size cannot overflow a sum; the loop condition
    // guarantees that body lies within the data.
    if (size > bytes.size() - body) return false;
    if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && size >= 16) {
      format = u16(body);
      channels = u16(body + 2);
      rate = u32(body + 4);
      bits = u16(body + 14);
      // The extensible format keeps the real code in the first two bytes of its sub-format, at
      // offset 24, hence the need for at least 26 bytes.
      if (format == 0xFFFE && size >= 26) format = u16(body + 24);
    } else if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
      // The samples cannot be read without the format, so a data chunk that comes before it is
      // refused.
      if (channels == 0 || rate == 0) return false;
      VirtualRecording r{Float64(rate), channels, {}};
      if (format == 1 && bits == 16) {
        for (size_t i = 0; i + 1 < size; i += 2) {
          // The cast to a signed 16-bit value restores the sign: 0x4000 becomes 0.5 and 0x8000
          // becomes -1.0.
          r.samples.push_back(static_cast<float>(static_cast<std::int16_t>(u16(body + i))) / 32768.0f);
        }
      } else if (format == 3 && bits == 32) {
        for (size_t i = 0; i + 3 < size; i += 4) {
          const UInt32 v = u32(body + i);
          float f;
          std::memcpy(&f, &v, 4);
          r.samples.push_back(f);
        }
      } else {
        return false;
      }
      // Cuts an incomplete last frame: five samples in stereo become four. Readers of a recording
      // depend on whole frames.
      r.samples.resize(r.samples.size() - r.samples.size() % channels);
      *out = std::move(r);
      return true;
    }
    // Chunks are padded to an even length: after a body of 5 bytes the next header is 6 bytes on.
    at = body + size + (size & 1);
  }
  return false;
}

}  // namespace

void VirtualBackend::State::removeSession(const Session* s) {
  std::lock_guard<std::mutex> lock(mutex);
  // Removing a session that is not listed changes nothing, so a handle can be stopped and then
  // destroyed.
  sessions.erase(std::remove_if(sessions.begin(), sessions.end(),
                                [s](const std::shared_ptr<Session>& p) { return p.get() == s; }),
                 sessions.end());
}

VirtualDeviceSpec VirtualDeviceSpec::microphone(std::string uid, std::string name, UInt32 channels, Float64 rate,
                                                UInt32 transport) {
  VirtualDeviceSpec spec;
  spec.uid = std::move(uid);
  spec.name = std::move(name);
  spec.transport = transport;
  spec.input.buffers = {channels};
  spec.input.sampleRate = rate;
  spec.input.mainVolume = 1.0f;
  spec.input.mute = false;
  // The output side keeps no buffers and thus does not exist for I/O, but rate queries in its
  // scope still get an answer.
  spec.output.sampleRate = rate;
  return spec;
}

VirtualDeviceSpec VirtualDeviceSpec::speaker(std::string uid, std::string name, UInt32 channels, Float64 rate,
                                             UInt32 transport) {
  VirtualDeviceSpec spec;
  spec.uid = std::move(uid);
  spec.name = std::move(name);
  spec.transport = transport;
  spec.output.buffers = {channels};
  spec.output.sampleRate = rate;
  spec.output.mainVolume = 1.0f;
  spec.output.mute = false;
  spec.input.sampleRate = rate;
  return spec;
}

VirtualDeviceSpec VirtualDeviceSpec::loopbackDevice(std::string uid, std::string name, UInt32 channels,
                                                    Float64 rate) {
  VirtualDeviceSpec spec = speaker(std::move(uid), std::move(name), channels, rate, kAudioDeviceTransportTypeVirtual);
  // The input becomes a copy of the output side, with the same channels, rate and controls, so
  // what is played can be captured in the same layout.
  spec.input = spec.output;
  spec.loopback = true;
  return spec;
}

std::shared_ptr<VirtualBackend> VirtualBackend::create() {
  return std::shared_ptr<VirtualBackend>(new VirtualBackend());
}

VirtualBackend::VirtualBackend() : state_(std::make_shared<State>()) {}

VirtualBackend::~VirtualBackend() {
  std::vector<std::shared_ptr<Session>> sessions;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Sessions are taken out under the lock but stopped without it: stop() waits for a cycle under
    // way, and that cycle may need this same mutex.
    sessions.swap(state_->sessions);
  }
  for (auto& s : sessions) s->stop();
}

AudioObjectID VirtualBackend::addDevice(const VirtualDeviceSpec& spec) {
  std::vector<Change> changes;
  AudioObjectID id;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // The device takes its number before its streams do: a first microphone with one buffer is 2,
    // its stream 3, and the next device 4.
    id = state_->nextId++;
    DeviceState d;
    d.id = id;
    d.uid = spec.uid;
    d.name = spec.name;
    d.transport = spec.transport;
    d.frameSize = spec.bufferFrameSize;
    // Loopback needs both directions; without one of them the device acts as an ordinary one.
    d.loopback = spec.loopback && !spec.input.buffers.empty() && !spec.output.buffers.empty();
    auto copy = [&](const VirtualScopeSpec& from, ScopeState& to) {
      to.name = from.name;
      to.transport = from.transport;
      to.buffers = from.buffers;
      for (size_t i = 0; i < from.buffers.size(); ++i) to.streams.push_back(state_->nextId++);
      // An explicit format decides the rate, even when the spec's own rate differs.
      to.rate = from.format ? from.format->mSampleRate : from.sampleRate;
      to.format = from.format;
      to.mainVolume = from.mainVolume;
      to.channelVolumes = from.channelVolumes;
      to.volumeSettable = from.volumeSettable;
      to.mute = from.mute;
    };
    copy(spec.input, d.input);
    copy(spec.output, d.output);
    // Read before d is moved into the map, because its buffers are gone afterwards.
    const bool hasInput = d.input.present();
    const bool hasOutput = d.output.present();
    state_->devices.emplace(id, std::move(d));
    changes.push_back({kAudioObjectSystemObject, {addr(kAudioHardwarePropertyDevices)}});
    // The first device with a direction becomes its default; later ones leave the choice alone.
    if (hasInput && state_->defaultInput == kAudioObjectUnknown) {
      state_->defaultInput = id;
      changes.push_back({kAudioObjectSystemObject, {addr(kAudioHardwarePropertyDefaultInputDevice)}});
    }
    if (hasOutput && state_->defaultOutput == kAudioObjectUnknown) {
      state_->defaultOutput = id;
      changes.push_back({kAudioObjectSystemObject, {addr(kAudioHardwarePropertyDefaultOutputDevice)}});
    }
  }
  for (const Change& c : changes) reportChange(c.object, c.addresses);
  return id;
}

bool VirtualBackend::removeDevice(AudioObjectID device) {
  std::vector<Change> changes;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Erased before a new default is looked for, so the device cannot be chosen again. Sessions
    // still open on it stay listed, but their cycles no longer reach the client.
    if (state_->devices.erase(device) == 0) return false;
    changes.push_back({device, {addr(kAudioDevicePropertyDeviceIsAlive)}});
    changes.push_back({kAudioObjectSystemObject, {addr(kAudioHardwarePropertyDevices)}});
    if (state_->defaultInput == device) {
      // Falls to the lowest remaining id, or to the unknown object when no device has an input.
      state_->defaultInput = state_->firstWith(true);
      changes.push_back({kAudioObjectSystemObject, {addr(kAudioHardwarePropertyDefaultInputDevice)}});
    }
    if (state_->defaultOutput == device) {
      state_->defaultOutput = state_->firstWith(false);
      changes.push_back({kAudioObjectSystemObject, {addr(kAudioHardwarePropertyDefaultOutputDevice)}});
    }
  }
  for (const Change& c : changes) reportChange(c.object, c.addresses);
  return true;
}

AudioObjectID VirtualBackend::deviceId(const std::string& uid) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Should two devices share a UID, the lower id is returned.
  for (const auto& [id, d] : state_->devices) {
    if (d.uid == uid) return id;
  }
  return kAudioObjectUnknown;
}

std::vector<AudioObjectID> VirtualBackend::devices() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  std::vector<AudioObjectID> ids;
  for (const auto& [id, d] : state_->devices) ids.push_back(id);
  return ids;
}

void VirtualBackend::setDefaultDevice(bool input, AudioObjectID device) {
  // Goes through setProperty to get its checks and notification. The status is dropped, so a
  // device without the wanted direction leaves the default as it was.
  setProperty(kAudioObjectSystemObject,
              addr(input ? kAudioHardwarePropertyDefaultInputDevice : kAudioHardwarePropertyDefaultOutputDevice),
              PropertyValue{UInt32{device}});
}

AudioObjectID VirtualBackend::defaultDevice(bool input) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return input ? state_->defaultInput : state_->defaultOutput;
}

void VirtualBackend::setNominalSampleRate(AudioObjectID device, AudioObjectPropertyScope scope, Float64 rate) {
  setProperty(device, addr(kAudioDevicePropertyNominalSampleRate, scope), PropertyValue{rate});
}

void VirtualBackend::setStreamFormat(AudioObjectID device, AudioObjectPropertyScope scope,
                                     const AudioStreamBasicDescription& format) {
  std::vector<Change> changes;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    DeviceState* d = state_->device(device);
    ScopeState* s = d ? d->scope(scope) : nullptr;
    // The global scope has no side of its own and is ignored here.
    if (!s) return;
    s->format = format;
    s->rate = format.mSampleRate;
    // The global rate is read from one of the sides, so its listeners are told as well.
    changes.push_back({device,
                       {addr(kAudioDevicePropertyStreamFormat, scope), addr(kAudioDevicePropertyNominalSampleRate, scope),
                        addr(kAudioDevicePropertyNominalSampleRate)}});
  }
  for (const Change& c : changes) reportChange(c.object, c.addresses);
}

void VirtualBackend::setTransportType(AudioObjectID device, UInt32 transport) {
  std::vector<Change> changes;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    DeviceState* d = state_->device(device);
    if (!d) return;
    d->transport = transport;
    // Overrides of single scopes are cleared, since they would otherwise hide the new type from
    // scoped queries.
    d->input.transport.reset();
    d->output.transport.reset();
    changes.push_back({device, {addr(kAudioDevicePropertyTransportType)}});
  }
  for (const Change& c : changes) reportChange(c.object, c.addresses);
}

void VirtualBackend::setVolume(AudioObjectID device, AudioObjectPropertyScope scope,
                               AudioObjectPropertyElement element, Float32 value) {
  std::vector<Change> changes;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    DeviceState* d = state_->device(device);
    ScopeState* s = d ? d->scope(scope) : nullptr;
    if (!s) return;
    if (element == kAudioObjectPropertyElementMain) {
      // Stored as given, without the clamping and settable check of setProperty, and it creates
      // the control where the device had none.
      s->mainVolume = value;
    } else {
      // Setting element 3 on a side with one channel volume grows the list to three, and element 2
      // then reads as 1.0.
      if (s->channelVolumes.size() < element) s->channelVolumes.resize(element, 1.0f);
      s->channelVolumes[element - 1] = value;
    }
    changes.push_back({device, {addr(kAudioDevicePropertyVolumeScalar, scope, element)}});
  }
  for (const Change& c : changes) reportChange(c.object, c.addresses);
}

std::optional<Float32> VirtualBackend::volume(AudioObjectID device, AudioObjectPropertyScope scope,
                                              AudioObjectPropertyElement element) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // scope() is not const, so constness is cast away for the lookup; nothing is modified.
  auto* d = const_cast<State&>(*state_).device(device);
  ScopeState* s = d ? d->scope(scope) : nullptr;
  if (!s) return std::nullopt;
  if (element == kAudioObjectPropertyElementMain) return s->mainVolume;
  if (element > s->channelVolumes.size()) return std::nullopt;
  return s->channelVolumes[element - 1];
}

void VirtualBackend::setVolumeSettable(AudioObjectID device, AudioObjectPropertyScope scope, bool settable) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  DeviceState* d = state_->device(device);
  ScopeState* s = d ? d->scope(scope) : nullptr;
  if (s) s->volumeSettable = settable;
}

void VirtualBackend::setMute(AudioObjectID device, AudioObjectPropertyScope scope, bool mute) {
  std::vector<Change> changes;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    DeviceState* d = state_->device(device);
    ScopeState* s = d ? d->scope(scope) : nullptr;
    if (!s) return;
    s->mute = mute;
    changes.push_back({device, {addr(kAudioDevicePropertyMute, scope)}});
  }
  for (const Change& c : changes) reportChange(c.object, c.addresses);
}

std::optional<bool> VirtualBackend::mute(AudioObjectID device, AudioObjectPropertyScope scope) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto* d = const_cast<State&>(*state_).device(device);
  ScopeState* s = d ? d->scope(scope) : nullptr;
  if (!s) return std::nullopt;
  return s->mute;
}

std::optional<UInt32> VirtualBackend::bufferFrameSize(AudioObjectID device) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  const DeviceState* d = state_->device(device);
  if (!d) return std::nullopt;
  return d->frameSize;
}

void VirtualBackend::injectFailure(const VirtualFailure& failure) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // The counters are copied out of the failure, so counting down leaves the request itself
  // unchanged.
  state_->failures.push_back(FailureState{failure, failure.skip, failure.count});
}

void VirtualBackend::clearFailures() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->failures.clear();
}

namespace {
// A default Signal is silence, so setInputSilence uses this as it is. The raised generation makes
// running sessions start the new signal at frame 0.
Signal nextSignal(const Signal& previous) {
  Signal s;
  s.generation = previous.generation + 1;
  return s;
}
}  // namespace

void VirtualBackend::setInputSine(AudioObjectID device, Float64 frequency, Float64 dbfs) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  DeviceState* d = state_->device(device);
  if (!d) return;
  Signal s = nextSignal(d->signal);
  s.kind = Signal::Kind::Sine;
  s.frequency = frequency;
  // This is the sine's peak and not its RMS: -20 gives an amplitude of 0.1, whose RMS level is
  // about -23 dBFS.
  s.amplitude = std::pow(10.0, dbfs / 20.0);
  d->signal = s;
}

bool VirtualBackend::setInputWav(AudioObjectID device, const std::string& path, bool loop) {
  VirtualRecording samples;
  // The file is read before the lock is taken, and an unreadable one leaves the current signal
  // playing.
  if (!readWav(path, &samples)) return false;
  setInputSamples(device, std::move(samples), loop);
  return true;
}

void VirtualBackend::setInputSamples(AudioObjectID device, VirtualRecording samples, bool loop) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  DeviceState* d = state_->device(device);
  if (!d) return;
  Signal s = nextSignal(d->signal);
  s.kind = Signal::Kind::Samples;
  s.samples = std::make_shared<const VirtualRecording>(std::move(samples));
  s.loop = loop;
  d->signal = s;
}

void VirtualBackend::setInputSilence(AudioObjectID device) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  DeviceState* d = state_->device(device);
  if (d) d->signal = nextSignal(d->signal);
}

VirtualRecording VirtualBackend::played(AudioObjectID device) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  const DeviceState* d = state_->device(device);
  // Returns a copy made under the lock, so the caller can read it while I/O goes on.
  return d ? d->played : VirtualRecording{};
}

void VirtualBackend::clearPlayed(AudioObjectID device) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  DeviceState* d = state_->device(device);
  if (d) d->played.samples.clear();
}

void VirtualBackend::setPacing(Pacing pacing) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Applies to sessions started from now on; running ones keep their timer or the lack of one.
  state_->pacing = pacing;
}

void VirtualBackend::stepIo(UInt32 cycles) {
  for (UInt32 k = 0; k < cycles; ++k) {
    std::vector<std::shared_ptr<Session>> sessions;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      // Copied anew for each step, so a session started or stopped during one step is seen in the
      // next. The lock is free while cycles run, because they take it themselves.
      sessions = state_->sessions;
    }
    // Outputs first, so a loopback device captures this step's output.
    std::stable_partition(sessions.begin(), sessions.end(), [](const auto& s) { return s->isOutput(); });
    for (auto& s : sessions) s->post(1);
  }
}

// Runs the cycles directly on the caller's thread and bypasses the sessions' queues. Buffers and
// positions have no lock of their own, so no timer or stepIo may drive the same sessions
// meanwhile. The list is taken once for the whole run.
void VirtualBackend::runIoOnThisThread(UInt32 cycles) {
  std::vector<std::shared_ptr<Session>> sessions;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    sessions = state_->sessions;
  }
  std::stable_partition(sessions.begin(), sessions.end(), [](const auto& s) { return s->isOutput(); });
  for (UInt32 k = 0; k < cycles; ++k) {
    for (auto& s : sessions) s->runCycles(1);
  }
}

void VirtualBackend::waitIoIdle() {
  std::vector<std::shared_ptr<Session>> sessions;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    sessions = state_->sessions;
  }
  for (auto& s : sessions) s->drain();
}

UInt64 VirtualBackend::cyclesRun() const { return state_->cycles.load(); }

std::vector<HalCall> VirtualBackend::operations() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->log;
}

std::vector<std::string> VirtualBackend::operationLines() const {
  std::vector<std::string> lines;
  for (const HalCall& call : operations()) lines.push_back(call.toString());
  return lines;
}

void VirtualBackend::clearOperations() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->log.clear();
}

void VirtualBackend::setLogRender(bool log) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->logRender = log;
}

std::string VirtualBackend::name() const { return "virtual"; }

bool VirtualBackend::hasProperty(AudioObjectID object, const AudioObjectPropertyAddress& address) {
  PropertyValue value;
  return getProperty(object, address, &value) == kAudioHardwareNoError;
}

OSStatus VirtualBackend::isPropertySettable(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                            bool* settable) {
  PropertyValue value;
  // Called before the lock is taken, because getProperty locks the same mutex. A property the
  // object lacks gives its error here and leaves *settable alone.
  if (OSStatus s = getProperty(object, address, &value)) return s;
  std::lock_guard<std::mutex> lock(state_->mutex);
  switch (address.mSelector) {
    case kAudioHardwarePropertyDefaultInputDevice:
    case kAudioHardwarePropertyDefaultOutputDevice:
    case kAudioDevicePropertyMute:
    case kAudioDevicePropertyBufferFrameSize:
    case kAudioDevicePropertyNominalSampleRate:
      *settable = true;
      break;
    case kAudioDevicePropertyVolumeScalar: {
      DeviceState* d = state_->device(object);
      // Looked up again with a null check, since the device may have been removed between the two
      // locks.
      ScopeState* s = d ? d->scope(address.mScope) : nullptr;
      *settable = s && s->volumeSettable;
      break;
    }
    default:
      *settable = false;
  }
  return kAudioHardwareNoError;
}

OSStatus VirtualBackend::getProperty(AudioObjectID object, const AudioObjectPropertyAddress& a,
                                     PropertyValue* value) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (object == kAudioObjectSystemObject) {
    if (a.mElement != kAudioObjectPropertyElementMain) return kAudioHardwareUnknownPropertyError;
    switch (a.mSelector) {
      case kAudioHardwarePropertyDevices: {
        std::vector<AudioObjectID> ids;
        for (const auto& [id, d] : state_->devices) ids.push_back(id);
        *value = std::move(ids);
        return kAudioHardwareNoError;
      }
      case kAudioHardwarePropertyDefaultInputDevice:
        *value = UInt32{state_->defaultInput};
        return kAudioHardwareNoError;
      case kAudioHardwarePropertyDefaultOutputDevice:
        *value = UInt32{state_->defaultOutput};
        return kAudioHardwareNoError;
      default:
        return kAudioHardwareUnknownPropertyError;
    }
  }
  DeviceState* d = state_->device(object);
  if (!d) return kAudioHardwareBadObjectError;
  // Null for the global scope; each case below decides whether that means the whole device or an
  // error.
  ScopeState* s = d->scope(a.mScope);
  const bool main = a.mElement == kAudioObjectPropertyElementMain;
  switch (a.mSelector) {
    case kAudioDevicePropertyDeviceIsAlive:
      *value = UInt32{1};
      return kAudioHardwareNoError;
    case kAudioDevicePropertyDeviceUID:
      *value = d->uid;
      return kAudioHardwareNoError;
    case kAudioObjectPropertyName:
      *value = d->name;
      return kAudioHardwareNoError;
    case kAudioDevicePropertyDeviceName:
      *value = (s && !s->name.empty()) ? s->name : d->name;
      return kAudioHardwareNoError;
    case kAudioDevicePropertyTransportType:
      *value = UInt32{(s && s->transport) ? *s->transport : d->transport};
      return kAudioHardwareNoError;
    case kAudioDevicePropertyBufferFrameSize:
      *value = UInt32{d->frameSize};
      return kAudioHardwareNoError;
    case kAudioDevicePropertyStreams: {
      std::vector<AudioObjectID> ids;
      if (s) {
        // A scoped query sees only its own streams; a global one gets the inputs followed by the
        // outputs.
        ids = s->streams;
      } else {
        ids = d->input.streams;
        ids.insert(ids.end(), d->output.streams.begin(), d->output.streams.end());
      }
      *value = std::move(ids);
      return kAudioHardwareNoError;
    }
    case kAudioDevicePropertyStreamConfiguration:
      if (!s) return kAudioHardwareUnknownPropertyError;
      *value = StreamConfiguration{s->buffers};
      return kAudioHardwareNoError;
    case kAudioDevicePropertyStreamFormat:
      if (!s || !s->present() || !main) return kAudioHardwareUnknownPropertyError;
      *value = s->streamFormat();
      return kAudioHardwareNoError;
    case kAudioDevicePropertyNominalSampleRate:
      if (!main) return kAudioHardwareUnknownPropertyError;
      // A global query reads the output's rate when the device has an output, otherwise the
      // input's.
      if (!s) s = d->output.present() ? &d->output : &d->input;
      *value = Float64{s->rate};
      return kAudioHardwareNoError;
    case kAudioDevicePropertyVolumeScalar:
      if (!s) return kAudioHardwareUnknownPropertyError;
      if (main) {
        if (!s->mainVolume) return kAudioHardwareUnknownPropertyError;
        *value = Float32{*s->mainVolume};
        return kAudioHardwareNoError;
      }
      // Element 0 was handled above, so the index cannot wrap; element 1 reads entry 0.
      if (a.mElement > s->channelVolumes.size()) return kAudioHardwareUnknownPropertyError;
      *value = Float32{s->channelVolumes[a.mElement - 1]};
      return kAudioHardwareNoError;
    case kAudioDevicePropertyMute:
      if (!s || !s->mute || !main) return kAudioHardwareUnknownPropertyError;
      *value = UInt32{*s->mute ? 1u : 0u};
      return kAudioHardwareNoError;
    default:
      return kAudioHardwareUnknownPropertyError;
  }
}

OSStatus VirtualBackend::setProperty(AudioObjectID object, const AudioObjectPropertyAddress& a,
                                     const PropertyValue& value) {
  bool settable = false;
  // Also proves that the property exists. The lock is released again before the write, so the
  // device is looked up once more below.
  if (OSStatus s = isPropertySettable(object, a, &settable)) return s;
  if (!settable) return kAudioHardwareIllegalOperationError;
  std::vector<Change> changes;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (object == kAudioObjectSystemObject) {
      const auto* id = std::get_if<UInt32>(&value);
      if (!id) return kAudioHardwareBadPropertySizeError;
      const bool input = a.mSelector == kAudioHardwarePropertyDefaultInputDevice;
      // The unknown object is accepted and leaves the system without a default; any other id must
      // have the wanted direction.
      if (*id != kAudioObjectUnknown) {
        DeviceState* d = state_->device(*id);
        if (!d || !(input ? d->input : d->output).present()) return kAudioHardwareBadDeviceError;
      }
      AudioObjectID& current = input ? state_->defaultInput : state_->defaultOutput;
      // Setting the current default again succeeds without a notification.
      if (current != *id) {
        current = *id;
        changes.push_back({kAudioObjectSystemObject, {addr(a.mSelector)}});
      }
    } else {
      DeviceState* d = state_->device(object);
      if (!d) return kAudioHardwareBadObjectError;
      ScopeState* s = d->scope(a.mScope);
      switch (a.mSelector) {
        case kAudioDevicePropertyVolumeScalar: {
          const auto* v = std::get_if<Float32>(&value);
          if (!v || !s) return kAudioHardwareBadPropertySizeError;
          const Float32 clamped = std::clamp(*v, 0.0f, 1.0f);
          if (a.mElement == kAudioObjectPropertyElementMain) {
            s->mainVolume = clamped;
          } else {
            // The index is in range: getProperty has already refused elements beyond the list, and
            // the list never shrinks.
            s->channelVolumes[a.mElement - 1] = clamped;
          }
          changes.push_back({object, {a}});
          break;
        }
        case kAudioDevicePropertyMute: {
          const auto* v = std::get_if<UInt32>(&value);
          if (!v || !s) return kAudioHardwareBadPropertySizeError;
          s->mute = *v != 0;
          changes.push_back({object, {addr(kAudioDevicePropertyMute, a.mScope)}});
          break;
        }
        case kAudioDevicePropertyBufferFrameSize: {
          const auto* v = std::get_if<UInt32>(&value);
          if (!v) return kAudioHardwareBadPropertySizeError;
          if (*v == 0) return kAudioHardwareIllegalOperationError;
          d->frameSize = *v;
          changes.push_back({object, {addr(kAudioDevicePropertyBufferFrameSize, a.mScope)}});
          break;
        }
        case kAudioDevicePropertyNominalSampleRate: {
          const auto* v = std::get_if<Float64>(&value);
          if (!v) return kAudioHardwareBadPropertySizeError;
          if (*v <= 0) return kAudioHardwareIllegalOperationError;
          // The global address is reported in any case. A set in the input scope yields three
          // addresses, a global one five, because it changes both sides.
          std::vector<AudioObjectPropertyAddress> changed{addr(kAudioDevicePropertyNominalSampleRate)};
          for (ScopeState* side : {&d->input, &d->output}) {
            if (s && side != s) continue;
            side->rate = *v;
            // Keeps an explicit format in step with the new rate.
            if (side->format) side->format->mSampleRate = *v;
            const AudioObjectPropertyScope scope =
                side == &d->input ? kAudioObjectPropertyScopeInput : kAudioObjectPropertyScopeOutput;
            changed.push_back(addr(kAudioDevicePropertyNominalSampleRate, scope));
            changed.push_back(addr(kAudioDevicePropertyStreamFormat, scope));
          }
          changes.push_back({object, changed});
          break;
        }
        default:
          return kAudioHardwareIllegalOperationError;
      }
    }
  }
  for (const Change& c : changes) reportChange(c.object, c.addresses);
  return kAudioHardwareNoError;
}

OSStatus VirtualBackend::openIo(const IoRequest& request, IoClient* client, std::unique_ptr<IoSession>* session) {
  // *session is assigned only after all the checks pass. The cycle length comes from the request,
  // so a later change of the device's frame size does not affect a session already open.
  if (!client || !session || request.framesPerCycle == 0) return kAudio_ParamError;
  if ((request.input && (request.inputFormat.channels == 0 || request.inputFormat.sampleRate <= 0)) ||
      (request.output && (request.outputFormat.channels == 0 || request.outputFormat.sampleRate <= 0))) {
    return kAudioDeviceUnsupportedFormatError;
  }
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    DeviceState* d = state_->device(request.device);
    if (!d) return kAudioHardwareBadDeviceError;
    if ((request.input && !d->input.present()) || (request.output && !d->output.present())) {
      return kAudioHardwareBadDeviceError;
    }
  }
  *session = std::make_unique<SessionHandle>(state_, std::make_shared<Session>(state_, request, client));
  return kAudioHardwareNoError;
}

OSStatus VirtualBackend::callStarting(const HalCall& call) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  for (FailureState& f : state_->failures) {
    if (!matches(f.failure, call)) continue;
    // With skip 2 and count 1, two matching calls pass, the third fails, and those after it pass.
    // A skipped or used-up entry still lets later entries match the same call.
    if (f.skipLeft > 0) {
      --f.skipLeft;
      continue;
    }
    if (f.countLeft == 0) continue;
    // A negative count is left as it is, so such a failure repeats until clearFailures.
    if (f.countLeft > 0) --f.countLeft;
    return f.failure.status;
  }
  return kAudioHardwareNoError;
}

void VirtualBackend::callEnded(const HalCall& call) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Render calls come with the I/O cycles and would crowd out the rest, so they are logged only on
  // request.
  if (call.kind == HalCallKind::AudioUnitRender && !state_->logRender) return;
  state_->log.push_back(call);
}

}  // namespace platform::audio
