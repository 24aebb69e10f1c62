// The hardware layer's calls, as the device and capture code makes them, on
// a PulseAudio daemon of the test's own.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <set>
#include <thread>

#include "platform/audio/audio_hardware.h"
#include "platform/audio/audio_unit.h"
#include "platform/audio/backend.h"
#include "platform/audio/pulse/peer/pulse_peer_support.h"
#include "platform/audio/pulse/pulse_backend.h"
#include "tests/support/pulseaudio_daemon.h"

namespace platform::audio {
namespace pulse_hal_peer_test {

using testsupport::PulseAudioDaemon;
using namespace platform::audio::peer;

constexpr AudioObjectPropertyScope kIn = kAudioObjectPropertyScopeInput;
constexpr AudioObjectPropertyScope kOut = kAudioObjectPropertyScopeOutput;
constexpr AudioObjectPropertyScope kGlobal = kAudioObjectPropertyScopeGlobal;

// The size is asked for first so that the vector fits, and the size the second call writes back
// then trims it, in case the list grew shorter between the two calls. An error and a system
// without devices both give an empty vector.
std::vector<AudioObjectID> devices() {
  const AudioObjectPropertyAddress a{kAudioHardwarePropertyDevices, kGlobal, 0};
  UInt32 size = 0;
  if (AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &a, 0, nullptr, &size) != 0) return {};
  std::vector<AudioObjectID> ids(size / sizeof(AudioObjectID));
  if (ids.empty()) return ids;
  if (AudioObjectGetPropertyData(kAudioObjectSystemObject, &a, 0, nullptr, &size, ids.data()) != 0) return {};
  ids.resize(size / sizeof(AudioObjectID));
  return ids;
}

std::string uidOf(AudioObjectID id) {
  const AudioObjectPropertyAddress a{kAudioDevicePropertyDeviceUID, kGlobal, 0};
  std::string uid;
  // The UID travels as a std::string object, so the size passed is that of the object itself and
  // not a count of characters.
  UInt32 size = sizeof uid;
  return AudioObjectGetPropertyData(id, &a, 0, nullptr, &size, &uid) == 0 ? uid : std::string();
}

// Asks each listed device for its UID until one matches. With no match the result is
// kAudioObjectUnknown, which the tests take either as a failure or, inside a wait, as a device
// that has not arrived yet.
AudioObjectID idOf(const std::string& uid) {
  for (AudioObjectID id : devices())
    if (uidOf(id) == uid) return id;
  return kAudioObjectUnknown;
}

UInt32 readU32(AudioObjectID id, AudioObjectPropertySelector selector, AudioObjectPropertyScope scope = kGlobal) {
  const AudioObjectPropertyAddress a{selector, scope, 0};
  // The status of the read is dropped, so the start value stands in for it. All ones differs from
  // kAudioObjectUnknown, which is zero, so a read that fails without writing cannot pass for "no
  // default device".
  UInt32 value = 0xFFFFFFFFu;
  UInt32 size = sizeof value;
  AudioObjectGetPropertyData(id, &a, 0, nullptr, &size, &value);
  return value;
}

// Element 0 is the main volume of the side, and 1 and up are its single channels.
Float32 readVolume(AudioObjectID id, AudioObjectPropertyScope scope, UInt32 element = 0) {
  const AudioObjectPropertyAddress a{kAudioDevicePropertyVolumeScalar, scope, element};
  // A scalar volume lies between 0 and 1, so -1 left after the call means that nothing was read.
  Float32 value = -1;
  UInt32 size = sizeof value;
  AudioObjectGetPropertyData(id, &a, 0, nullptr, &size, &value);
  return value;
}

// Writes the main element and hands back the status, which UnitProbe keeps for the calls it makes
// from inside an I/O callback.
OSStatus writeVolume(AudioObjectID id, AudioObjectPropertyScope scope, Float32 value) {
  const AudioObjectPropertyAddress a{kAudioDevicePropertyVolumeScalar, scope, 0};
  return AudioObjectSetPropertyData(id, &a, 0, nullptr, sizeof value, &value);
}

// Listener calls with the thread they ran on; each call also reads the
// device list, as the device observer does.
struct Heard : Signal {
  // One entry per changed address and not per listener call: a call that carries two addresses
  // adds two.
  std::vector<std::pair<AudioObjectID, AudioObjectPropertySelector>> calls;
  std::set<std::thread::id> threads;
  // The tests look only at whether this is empty. An entry means that devices() returned while a
  // listener was running.
  std::vector<size_t> listSizes;

  static OSStatus listener(AudioObjectID object, UInt32 count, const AudioObjectPropertyAddress* addresses,
                           void* self) {
    auto* me = static_cast<Heard*>(self);
    // The layer is called before the mutex is taken, so this thread never holds the record's lock
    // while it is inside the layer.
    const size_t listed = devices().size();
    {
      std::lock_guard<std::mutex> lock(me->mutex);
      for (UInt32 i = 0; i < count; ++i) me->calls.emplace_back(object, addresses[i].mSelector);
      me->threads.insert(std::this_thread::get_id());
      me->listSizes.push_back(listed);
    }
    // notify() locks the same mutex, which is not recursive, so the block above has to end first;
    // a call from inside it would lock up the thread.
    me->notify();
    return 0;
  }
  // Takes no lock of its own, because waitFor runs it as the predicate of waitUntil, where the
  // mutex is already held.
  bool saw(AudioObjectID object, AudioObjectPropertySelector selector) {
    for (const auto& c : calls)
      if (c.first == object && c.second == selector) return true;
    return false;
  }
  bool waitFor(AudioObjectID object, AudioObjectPropertySelector selector) {
    return waitUntil([&] { return saw(object, selector); });
  }
};

// Each test gets a fresh daemon from SetUp, but makes the backend itself with useBackend(), so it
// decides whether its devices exist before the layer connects or turn up afterwards.
class PulseHalPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    daemon_ = PulseAudioDaemon::start(&why);
    // A skip raised in SetUp also keeps the test body from running, so the bodies can use daemon_
    // without a null check.
    if (daemon_ == nullptr) GTEST_SKIP() << why;
  }
  // The backend goes while the daemon it talks to is still running. After a skip there is no
  // backend, and reset() does nothing.
  void TearDown() override { backend_.reset(); }
  // After the devices the test made before it: the layer reads them at once.
  void useBackend() { backend_ = std::make_unique<ScopedBackend>(createPulseAudioBackend()); }

  // Declared ahead of the backend so that plain member destruction, which runs in reverse, keeps
  // the same order as TearDown.
  std::unique_ptr<PulseAudioDaemon> daemon_;
  std::unique_ptr<ScopedBackend> backend_;
};

TEST_F(PulseHalPeerTest, TheLayerListsPulseDevicesAndSetsTheDefault) {
  ASSERT_GE(daemon_->loadMicrophone("hal_mic", {{"device.bus", "usb"}}), 0);
  ASSERT_GE(daemon_->loadNullSink("hal_out", {{"device.class", "sound"}}), 0);
  // Both devices are loaded by now, so the lookups that follow can be asserted at once, without a
  // wait.
  useBackend();
  const AudioObjectID mic = idOf("hal_mic");
  const AudioObjectID out = idOf("hal_out");
  ASSERT_NE(mic, kAudioObjectUnknown);
  ASSERT_NE(out, kAudioObjectUnknown);
  EXPECT_EQ(readU32(mic, kAudioDevicePropertyTransportType, kIn), kAudioDeviceTransportTypeUSB);
  const AudioObjectPropertyAddress streams{kAudioDevicePropertyStreams, kIn, 0};
  UInt32 size = 0;
  // Only the size is needed to count streams: one 4-byte id for the microphone's input side, and
  // no bytes for the sink asked about the same scope.
  ASSERT_EQ(AudioObjectGetPropertyDataSize(mic, &streams, 0, nullptr, &size), 0);
  EXPECT_EQ(size / sizeof(AudioStreamID), 1u);
  ASSERT_EQ(AudioObjectGetPropertyDataSize(out, &streams, 0, nullptr, &size), 0);
  EXPECT_EQ(size, 0u) << "an output has no input streams";

  const AudioObjectID chosen = mic;
  ASSERT_EQ(AudioHardwareSetProperty(kAudioHardwarePropertyDefaultInputDevice, sizeof chosen, &chosen), 0);
  // Read back with no wait in between, so the new default must be visible through the layer as
  // soon as the set call returns. The next check asks the daemon itself, so a value merely
  // remembered by the layer would not be enough.
  EXPECT_EQ(readU32(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultInputDevice), mic);
  EXPECT_EQ(daemon_->defaultSource(), "hal_mic");
  ASSERT_TRUE(daemon_->setSourceVolume("hal_mic", "40%"));
  Signal settle;
  // The tolerance covers PulseAudio's whole volume steps, 65536 of them for 100%: 40% is 26214.4
  // steps, and 26214 / 65536 reads back as 0.39999.
  EXPECT_TRUE(settle.waitUntil([&] { return std::fabs(readVolume(mic, kIn) - 0.4f) < 1e-4f; }));
  EXPECT_EQ(writeVolume(mic, kIn, 0.75f), 0);
  // The scalar maps linearly onto those steps: 0.75 * 65536 = 49152.
  EXPECT_EQ(daemon_->sourceVolume("hal_mic"), 49152);
  // The write went to the main element and this reads channel 1, so it shows that a main volume
  // write reaches the channels too.
  EXPECT_FLOAT_EQ(readVolume(mic, kIn, 1), 0.75f);
}

TEST_F(PulseHalPeerTest, ListenersFireOnAddRemoveDefaultAndVolume) {
  useBackend();
  Heard heard;
  const AudioObjectPropertyAddress list{kAudioHardwarePropertyDevices, kGlobal, 0};
  const AudioObjectPropertyAddress defaultIn{kAudioHardwarePropertyDefaultInputDevice, kGlobal, 0};
  // The listeners are in place before the microphone is loaded, so its arrival must come through
  // as a change and not as part of the first listing.
  ASSERT_EQ(AudioObjectAddPropertyListener(kAudioObjectSystemObject, &list, Heard::listener, &heard), 0);
  ASSERT_EQ(AudioObjectAddPropertyListener(kAudioObjectSystemObject, &defaultIn, Heard::listener, &heard), 0);

  const int module = daemon_->loadMicrophone("plug_mic", {});
  ASSERT_GE(module, 0);
  ASSERT_TRUE(heard.waitUntil([&] { return idOf("plug_mic") != kAudioObjectUnknown; }));
  EXPECT_TRUE(heard.saw(kAudioObjectSystemObject, kAudioHardwarePropertyDevices));
  const AudioObjectID mic = idOf("plug_mic");
  const AudioObjectPropertyAddress volume{kAudioDevicePropertyVolumeScalar, kIn, 0};
  // A volume listener hangs on the device's own id, so it can be added only once the microphone
  // has been found.
  ASSERT_EQ(AudioObjectAddPropertyListener(mic, &volume, Heard::listener, &heard), 0);

  // The default is moved to the feed's monitor first. If the daemon had already made plug_mic the
  // default, setting it again would change nothing and there would be no event to hear.
  ASSERT_TRUE(daemon_->setDefaultSource("plug_mic_feed.monitor"));
  ASSERT_TRUE(daemon_->setDefaultSource("plug_mic"));
  EXPECT_TRUE(heard.waitFor(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultInputDevice));
  ASSERT_TRUE(daemon_->setSourceVolume("plug_mic", "20%"));
  EXPECT_TRUE(heard.waitFor(mic, kAudioDevicePropertyVolumeScalar));

  {
    std::lock_guard<std::mutex> lock(heard.mutex);
    // Loading the module has already recorded a device list change. Without this, the wait after
    // the unload would be met by that old entry. The threads and list sizes stay, as they are
    // checked at the end.
    heard.calls.clear();
  }
  ASSERT_TRUE(daemon_->unloadModule(module));
  EXPECT_TRUE(heard.waitFor(kAudioObjectSystemObject, kAudioHardwarePropertyDevices));
  AudioHardwareFlushListeners();
  // heard is a local and the backend lives on until TearDown, so each listener is taken off before
  // the record it points to goes out of scope. The microphone's module is unloaded by now, and the
  // results of the removals are not checked.
  AudioObjectRemovePropertyListener(mic, &volume, Heard::listener, &heard);
  AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &defaultIn, Heard::listener, &heard);
  AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &list, Heard::listener, &heard);
  std::lock_guard<std::mutex> lock(heard.mutex);
  EXPECT_EQ(heard.threads.count(std::this_thread::get_id()), 0u) << "listeners run on the layer's thread";
  EXPECT_FALSE(heard.listSizes.empty()) << "a listener may call the layer";
}

TEST_F(PulseHalPeerTest, NoServerMeansNoDevices) {
  // The daemon is dropped before the backend is made, so there is no server to connect to.
  daemon_.reset();
  useBackend();
  EXPECT_TRUE(devices().empty());
  // This asks for more than a missing device: the read must succeed and give kAudioObjectUnknown,
  // since a failed one would leave readU32's all ones.
  EXPECT_EQ(readU32(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultInputDevice), kAudioObjectUnknown);
  EXPECT_EQ(readU32(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice), kAudioObjectUnknown);
}

// --- units -------------------------------------------------------------------

// What the unit callbacks saw. The render side writes a 1 kHz tone; the
// input side renders what the device captured. Every tenth cycle calls a
// volume read and write of the layer, as the microphone source's automatic
// adjustment does from its I/O callback.
struct UnitProbe : Signal {
  // Filled in by makeUnit before the unit can start, because the input callback needs it to fetch
  // its samples.
  AudioUnit unit = nullptr;
  AudioObjectID device = kAudioObjectUnknown;
  AudioObjectPropertyScope scope = kOut;
  // Has to equal the channel count given to makeUnit, since both callbacks use it to step through
  // interleaved frames.
  UInt32 channels = 2;
  double rate = 48000;
  std::vector<UInt32> frames;
  // In the output test this doubles as the reference that the monitor recording is compared with.
  std::vector<float> samples;  // first channel, rendered or captured
  std::vector<OSStatus> renderStatus;
  std::vector<OSStatus> volumeStatus;
  std::set<std::thread::id> threads;
  // Scratch space for the input callback alone, so it is used without the mutex.
  std::vector<float> buffer;

  // Runs first in both callbacks, so the cycle count that adjustVolume looks at already includes
  // the current cycle.
  void record(UInt32 n) {
    std::lock_guard<std::mutex> lock(mutex);
    frames.push_back(n);
    threads.insert(std::this_thread::get_id());
  }
  void adjustVolume() {
    // True for cycles 3, 13, 23 and so on, so even a short run makes several volume calls. The
    // size is read without the lock because the thread running this is also the one that appends
    // to it.
    if (frames.size() % 10 != 3) return;
    const Float32 now = readVolume(device, scope);
    // Writing back the value just read leaves the level as it was. A muted-down 0 or the -1 of a
    // failed read is replaced by full volume.
    const OSStatus status = writeVolume(device, scope, now > 0 ? now : 1.0f);
    std::lock_guard<std::mutex> lock(mutex);
    volumeStatus.push_back(status);
  }

  static OSStatus render(void* self, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 n,
                         AudioBufferList* data) {
    auto* me = static_cast<UnitProbe*>(self);
    me->record(n);
    auto* out = static_cast<float*>(data->mBuffers[0].mData);
    {
      std::lock_guard<std::mutex> lock(me->mutex);
      for (UInt32 i = 0; i < n; ++i) {
        // The phase comes from the number of samples made so far, so the tone runs on without a
        // jump between cycles. At 48000 Hz a period is 48 samples, and sample 12 is the first
        // peak, 0.5.
        const float s = static_cast<float>(0.5 * std::sin(2 * M_PI * 1000.0 * double(me->samples.size()) / me->rate));
        me->samples.push_back(s);
        for (UInt32 c = 0; c < me->channels; ++c) out[i * me->channels + c] = s;
      }
    }
    me->adjustVolume();
    me->notify();
    return 0;
  }

  static OSStatus input(void* self, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* stamp, UInt32 bus,
                        UInt32 n, AudioBufferList*) {
    auto* me = static_cast<UnitProbe*>(self);
    me->record(n);
    // Zeroed on every cycle, so a render that fails without writing adds silence and not the
    // previous cycle's sound.
    me->buffer.assign(size_t(n) * me->channels, 0.0f);
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0].mNumberChannels = me->channels;
    // For 480 frames of two channels this is 480 * 2 * 4 = 3840 bytes.
    list.mBuffers[0].mDataByteSize = static_cast<UInt32>(me->buffer.size() * sizeof(float));
    list.mBuffers[0].mData = me->buffer.data();
    // An input callback is only told that frames are ready; the samples are fetched by rendering
    // the input element with the same stamp, bus and frame count.
    const OSStatus status = AudioUnitRender(me->unit, flags, stamp, bus, n, &list);
    {
      std::lock_guard<std::mutex> lock(me->mutex);
      me->renderStatus.push_back(status);
      for (UInt32 i = 0; i < n; ++i) me->samples.push_back(me->buffer[size_t(i) * me->channels]);
    }
    me->adjustVolume();
    me->notify();
    return 0;
  }
};

// A HAL output unit on `device`, made as the microphone capture and the player make theirs.
AudioUnit makeUnit(AudioObjectID device, bool input, UInt32 channels, double rate, UInt32 frames, UnitProbe* probe) {
  // Returns an initialised unit that is not started and that the caller must stop and dispose of,
  // or nullptr when any step fails. From the first failure on, the chained ok skips the remaining
  // steps.
  AudioComponentDescription description{kAudioUnitType_Output, kAudioUnitSubType_HALOutput,
                                        kAudioUnitManufacturer_Apple, 0, 0};
  AudioComponent component = AudioComponentFindNext(nullptr, &description);
  if (component == nullptr) return nullptr;
  AudioUnit unit = nullptr;
  if (AudioComponentInstanceNew(component, &unit) != 0) return nullptr;
  probe->unit = unit;
  const AudioStreamBasicDescription format = floatPackedFormat(rate, channels);
  const UInt32 on = 1;
  const UInt32 off = 0;
  const AudioObjectPropertyAddress frameSize{kAudioDevicePropertyBufferFrameSize, kGlobal, 0};
  // The cycle length is a property of the device and not of the unit, and is set before the unit
  // is initialised.
  bool ok = AudioObjectSetPropertyData(device, &frameSize, 0, nullptr, sizeof frames, &frames) == 0;
  if (input) {
    AURenderCallbackStruct callback{UnitProbe::input, probe};
    // Element 1 is the input side of a HAL unit, and its output scope is the end that faces the
    // application. For playback below it is the reverse: the input scope of element 0.
    ok = ok && AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 1, &format,
                                    sizeof format) == 0;
    ok = ok && AudioUnitSetProperty(unit, kAudioOutputUnitProperty_SetInputCallback, kAudioUnitScope_Global, 1,
                                    &callback, sizeof callback) == 0;
    ok = ok && AudioUnitSetProperty(unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1, &on,
                                    sizeof on) == 0;
    // A HAL unit starts with output enabled and input disabled. Both switches are needed, because
    // the PulseAudio backend's openIo refuses a request that has both sides on.
    ok = ok && AudioUnitSetProperty(unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output, 0, &off,
                                    sizeof off) == 0;
  } else {
    AURenderCallbackStruct callback{UnitProbe::render, probe};
    ok = ok && AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &format,
                                    sizeof format) == 0;
    ok = ok && AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Global, 0, &callback,
                                    sizeof callback) == 0;
  }
  ok = ok && AudioUnitSetProperty(unit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &device,
                                  sizeof device) == 0;
  ok = ok && AudioUnitInitialize(unit) == 0;
  if (!ok) {
    AudioComponentInstanceDispose(unit);
    return nullptr;
  }
  return unit;
}

TEST_F(PulseHalPeerTest, OutputUnitToneComesBackFromTheNullSinkMonitor) {
  ASSERT_GE(daemon_->loadNullSink("unit_out", {{"device.class", "sound"}}, 48000, 2), 0);
  useBackend();
  UnitProbe probe;
  probe.device = idOf("unit_out");
  probe.scope = kOut;
  AudioUnit unit = makeUnit(probe.device, false, 2, 48000, 480, &probe);
  ASSERT_NE(unit, nullptr);

  const std::filesystem::path recording = daemon_->dir() / "unit_monitor.f32";
  // Recording begins before the unit starts, so the first loud sample in the file marks the
  // beginning of the tone.
  auto parec = daemon_->startRecording("unit_out.monitor", recording, 48000, 1);
  ASSERT_NE(parec, nullptr);
  ASSERT_EQ(AudioOutputUnitStart(unit), 0);
  ASSERT_TRUE(probe.waitUntil([&] { return probe.frames.size() >= 150; }));  // 1.5 s
  ASSERT_EQ(AudioOutputUnitStop(unit), 0);
  parec->stop();
  AudioUnitUninitialize(unit);
  AudioComponentInstanceDispose(unit);

  // The unit is stopped and disposed of before the lock is taken and held for the rest of the
  // test.
  std::lock_guard<std::mutex> lock(probe.mutex);
  for (size_t i = 0; i < probe.frames.size(); ++i) ASSERT_EQ(probe.frames[i], 480u) << "cycle " << i;
  EXPECT_EQ(probe.threads.count(std::this_thread::get_id()), 0u);
  ASSERT_FALSE(probe.volumeStatus.empty());
  for (OSStatus s : probe.volumeStatus) EXPECT_EQ(s, 0) << "a volume call inside the render callback returns";
  const std::vector<float> recorded = readRawFirstChannel(recording, 1);
  const size_t start = onset(recorded);
  // With no tone at all onset() returns the size, so this fails as well. A full second after the
  // onset also keeps the window below, which ends 33600 samples in, inside the recording.
  ASSERT_LT(start + 48000, recorded.size());
  // Skips 0.2 s after the onset and takes the next 0.5 s, away from the edge of the tone.
  const std::vector<float> window(recorded.begin() + start + 9600, recorded.begin() + start + 9600 + 24000);
  // The window begins 9600 samples after the onset, so its match in the rendered samples lies near
  // that lag; the search allows one cycle of 480 either way. The correlation is normalised, so the
  // playback level does not matter.
  const double peak = correlationPeak(window, probe.samples, 9600 - 480, 9600 + 480);
  EXPECT_GE(peak, 0.99);
  RecordProperty("correlation", std::to_string(peak));
}

// One row per device rate: cycles are 10 ms of that rate.
struct InputRow {
  const char* proves;
  int rate;
  UInt32 frames;
};

class PulseHalInputPeerTest : public PulseHalPeerTest, public ::testing::WithParamInterface<InputRow> {};

TEST_P(PulseHalInputPeerTest, ToneThroughTheFeedReachesTheInputUnitInFixedCycles) {
  if (!haveSox()) GTEST_SKIP() << "sox is not installed";
  const InputRow row = GetParam();
  // The microphone is loaded at the row's rate, so that device, tone file, unit and reference all
  // share one rate.
  ASSERT_GE(daemon_->loadMicrophone("unit_mic", {{"device.bus", "usb"}}, row.rate, 2), 0);
  useBackend();
  const std::filesystem::path tone = daemon_->dir() / "unit_tone.wav";
  ASSERT_TRUE(makeTone(tone, row.rate, 2, 2.0, 1000, 0.5));
  const std::vector<float> reference = readMono(tone, row.rate);
  ASSERT_FALSE(reference.empty());

  UnitProbe probe;
  probe.device = idOf("unit_mic");
  probe.scope = kIn;
  probe.rate = row.rate;
  AudioUnit unit = makeUnit(probe.device, true, 2, row.rate, row.frames, &probe);
  ASSERT_NE(unit, nullptr);
  // The unit is already capturing when playback begins, so the start of the tone is not lost; the
  // silence before it is skipped by onset().
  ASSERT_EQ(AudioOutputUnitStart(unit), 0);
  auto paplay = daemon_->startPlayback("unit_mic_feed", tone);
  ASSERT_NE(paplay, nullptr);
  EXPECT_EQ(paplay->wait(), 0);
  const size_t second = static_cast<size_t>(row.rate);
  ASSERT_TRUE(probe.waitUntil([&] {
    // Playback ending does not mean that all of it was captured, so this waits for a full second
    // after the first loud sample. The window below uses only the first 0.6 s of that.
    const size_t heard = onset(probe.samples);
    return heard < probe.samples.size() && probe.samples.size() - heard >= second;
  }));
  ASSERT_EQ(AudioOutputUnitStop(unit), 0);
  AudioUnitUninitialize(unit);
  AudioComponentInstanceDispose(unit);

  std::lock_guard<std::mutex> lock(probe.mutex);
  for (size_t i = 0; i < probe.frames.size(); ++i) ASSERT_EQ(probe.frames[i], row.frames) << "cycle " << i;
  for (OSStatus s : probe.renderStatus) ASSERT_EQ(s, 0);
  EXPECT_EQ(probe.threads.count(std::this_thread::get_id()), 0u);
  ASSERT_FALSE(probe.volumeStatus.empty());
  for (OSStatus s : probe.volumeStatus) EXPECT_EQ(s, 0) << "a volume call inside the input callback returns";
  const size_t start = onset(probe.samples);
  // A tenth of a second, 4800 samples at 48 kHz or 4410 at 44.1 kHz. It is both the window's
  // distance from the onset and the middle of the range of lags.
  const size_t skip = second / 10;
  const std::vector<float> window(probe.samples.begin() + start + skip, probe.samples.begin() + start + skip + second / 2);
  const double peak = correlationPeak(window, reference, long(skip) - 480, long(skip) + 480);
  EXPECT_GE(peak, 0.99);
  RecordProperty("correlation", std::to_string(peak));
}

// The name of each case is its rate, such as 48000. GoogleTest needs unique names, so a second row
// with the same rate would need another naming scheme.
INSTANTIATE_TEST_SUITE_P(Rates, PulseHalInputPeerTest,
                         ::testing::Values(InputRow{"48 kHz device, 480-frame cycles", 48000, 480},
                                           InputRow{"44.1 kHz device, 441-frame cycles", 44100, 441}),
                         [](const auto& info) { return std::to_string(info.param.rate); });

}  // namespace pulse_hal_peer_test
}  // namespace platform::audio
