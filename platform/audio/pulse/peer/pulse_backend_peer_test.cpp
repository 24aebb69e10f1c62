/*
 * Drives the PulseAudio backend against a real daemon that each test starts for itself, and skips
 * when none can be started. Tests change the server through the daemon helper and check that the
 * backend follows, or write through the backend and ask the daemon. The backend reports changes on
 * a thread of its own into a ChangeLog, and tests wait on that log instead of sleeping. The I/O
 * tests open a session with a client whose ioCycle plays or collects sound, then check the cycles
 * and compare what was played with what came back.
 */
#include "platform/audio/pulse/pulse_backend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <set>
#include <thread>

#include "platform/audio/pulse/peer/pulse_peer_support.h"
#include "platform/audio/pulse/pulse_connection.h"
#include "tests/support/pulseaudio_daemon.h"

namespace platform::audio {
namespace {

using testsupport::PulseAudioDaemon;
using namespace platform::audio::peer;

constexpr AudioObjectPropertyAddress address(AudioObjectPropertySelector selector,
                                             AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal,
                                             AudioObjectPropertyElement element = 0) {
  return {selector, scope, element};
}
constexpr AudioObjectPropertyScope kIn = kAudioObjectPropertyScopeInput;
constexpr AudioObjectPropertyScope kOut = kAudioObjectPropertyScopeOutput;

// Every change the backend reports, with the thread it came on.
struct ChangeLog : Signal {
  struct Entry {
    AudioObjectID object;
    AudioObjectPropertyAddress address;
  };
  std::vector<Entry> entries;
  std::set<std::thread::id> threads;

  // The returned function keeps a pointer to this log, so the log must outlive its use. It stores
  // under the lock and calls notify() after releasing it; one report with several addresses
  // becomes several entries.
  Backend::ChangeHandler handler() {
    return [this](AudioObjectID object, std::vector<AudioObjectPropertyAddress> changed) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& a : changed) entries.push_back({object, a});
        threads.insert(std::this_thread::get_id());
      }
      notify();
    };
  }
  // Compares only the object and the selector; scope and element are ignored. Entries are never
  // erased, so a change that arrived earlier still counts, and waitFor is satisfied by it as well.
  bool saw(AudioObjectID object, AudioObjectPropertySelector selector) {
    for (const auto& e : entries)
      if (e.object == object && e.address.mSelector == selector) return true;
    return false;
  }
  bool waitFor(AudioObjectID object, AudioObjectPropertySelector selector) {
    return waitUntil([&] { return saw(object, selector); });
  }
};

class PulseBackendPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    daemon_ = PulseAudioDaemon::start(&why);
    if (daemon_ == nullptr) GTEST_SKIP() << why;
  }

  // Called by the tests, not by SetUp, so that each can choose whether devices exist before the
  // backend connects or appear while it watches.
  void connect() {
    backend_ = createPulseAudioBackend();
    backend_->setChangeHandler(changes_.handler());
  }
  // Also runs when SetUp skipped or a test ended before connect(), so backend_ may be null.
  void TearDown() override {
    if (backend_) backend_->setChangeHandler(nullptr);
  }

  // std::get throws if the value holds another type, so this and the readers below check the
  // property's type as well as its value.
  std::vector<AudioObjectID> deviceIds() {
    PropertyValue v;
    EXPECT_EQ(backend_->getProperty(kAudioObjectSystemObject, address(kAudioHardwarePropertyDevices), &v), 0);
    return std::get<std::vector<AudioObjectID>>(v);
  }
  std::string text(AudioObjectID id, AudioObjectPropertySelector selector) {
    PropertyValue v;
    if (backend_->getProperty(id, address(selector), &v) != 0) return "<failed>";
    return std::get<std::string>(v);
  }
  // Failure gives 0xFFFFFFFF and not 0, because 0 is a real answer here: it is what the default
  // device reads as when there is none.
  UInt32 number(AudioObjectID id, const AudioObjectPropertyAddress& a) {
    PropertyValue v;
    if (backend_->getProperty(id, a, &v) != 0) return 0xFFFFFFFFu;
    return std::get<UInt32>(v);
  }
  Float32 volume(AudioObjectID id, AudioObjectPropertyScope scope, UInt32 element) {
    PropertyValue v;
    if (backend_->getProperty(id, address(kAudioDevicePropertyVolumeScalar, scope, element), &v) != 0) return -1;
    return std::get<Float32>(v);
  }
  // Asks the backend afresh on every call, since a reloaded device has a new id. A device whose
  // uid can no longer be read yields the failure text, matches nothing, and the search goes on.
  AudioObjectID idOf(const std::string& uid) {
    for (AudioObjectID id : deviceIds())
      if (text(id, kAudioDevicePropertyDeviceUID) == uid) return id;
    return kAudioObjectUnknown;
  }
  // Waits on the device list itself and not on a logged event, so a state that is already reached
  // counts too. With present false it waits for the device to go.
  bool waitForDevice(const std::string& uid, bool present) {
    return changes_.waitUntil([&] { return (idOf(uid) != kAudioObjectUnknown) == present; });
  }
  // Adds up the channels of all buffers on one side. A failed read counts as 0, the same as a side
  // the device does not have.
  UInt32 channelsOf(AudioObjectID id, AudioObjectPropertyScope scope) {
    PropertyValue v;
    if (backend_->getProperty(id, address(kAudioDevicePropertyStreamConfiguration, scope), &v) != 0) return 0;
    UInt32 sum = 0;
    for (UInt32 c : std::get<StreamConfiguration>(v).channelsPerBuffer) sum += c;
    return sum;
  }

  ChangeLog changes_;  // outlives the backend, whose thread reports into it
  std::unique_ptr<PulseAudioDaemon> daemon_;
  std::shared_ptr<Backend> backend_;
};

TEST_F(PulseBackendPeerTest, DevicesMadeWithPactlShowTheirUidNameTransportAndSides) {
  ASSERT_GE(daemon_->loadMicrophone("usb_mic", {{"device.description", "USB Mic"}, {"device.bus", "usb"}}, 48000, 1),
            0);
  ASSERT_GE(daemon_->loadMicrophone("desk_speaker_mic", {{"device.description", "Speaker Mic"}}), 0);
  ASSERT_GE(daemon_->loadNullSink("usb_out", {{"device.description", "USB Out"}, {"device.class", "sound"},
                                              {"device.bus", "usb"}}),
            0);
  ASSERT_GE(daemon_->loadNullSink("loop_dev", {{"device.description", "Loop Device"}}, 44100), 0);
  connect();

  // Four loads give six devices, because each of the two microphones brings its own feed sink. The
  // null sink loaded without device.class sound is the loopback case, with 2 channels on both
  // sides.
  struct Row {
    const char* proves;
    const char* uid;
    const char* name;
    UInt32 transport;
    UInt32 inputChannels;
    UInt32 outputChannels;
    Float64 rate;
  };
  const Row rows[] = {
      {"a usb microphone is an input of transport usb", "usb_mic", "USB Mic", kAudioDeviceTransportTypeUSB, 1, 0,
       48000},
      {"a source named speaker is still listed by the layer", "desk_speaker_mic", "Speaker Mic", 0, 2, 0, 48000},
      {"a sound sink is a plain output; its monitor is hidden", "usb_out", "USB Out", kAudioDeviceTransportTypeUSB, 0,
       2, 48000},
      {"a feed sink is a plain output too", "usb_mic_feed", "usb_mic_feed", 0, 0, 1, 48000},
      {"every microphone has its feed", "desk_speaker_mic_feed", "desk_speaker_mic_feed", 0, 0, 2, 48000},
      {"an abstract null sink is one loopback device", "loop_dev", "Loop Device", kAudioDeviceTransportTypeVirtual, 2,
       2, 44100},
  };
  const std::vector<AudioObjectID> ids = deviceIds();
  EXPECT_EQ(ids.size(), std::size(rows)) << "monitors must not be listed";
  EXPECT_EQ(std::set<AudioObjectID>(ids.begin(), ids.end()).size(), ids.size()) << "ids are unique";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    const AudioObjectID id = idOf(row.uid);
    ASSERT_NE(id, kAudioObjectUnknown);
    EXPECT_NE(id, kAudioObjectSystemObject);
    EXPECT_EQ(text(id, kAudioObjectPropertyName), row.name);
    EXPECT_EQ(text(id, kAudioDevicePropertyDeviceName), row.name);
    // Asked in the input scope even for output-only devices such as usb_out, so the answer must
    // not depend on the side.
    EXPECT_EQ(number(id, address(kAudioDevicePropertyTransportType, kIn)), row.transport);
    EXPECT_EQ(channelsOf(id, kIn), row.inputChannels);
    EXPECT_EQ(channelsOf(id, kOut), row.outputChannels);
    PropertyValue streams;
    ASSERT_EQ(backend_->getProperty(id, address(kAudioDevicePropertyStreams, kIn), &streams), 0);
    // One stream per side, whatever its channel count: the two-channel desk_speaker_mic has one
    // input stream, usb_out none.
    EXPECT_EQ(std::get<std::vector<AudioObjectID>>(streams).size(), row.inputChannels > 0 ? 1u : 0u);
    const AudioObjectPropertyScope scope = row.inputChannels > 0 ? kIn : kOut;
    PropertyValue format;
    ASSERT_EQ(backend_->getProperty(id, address(kAudioDevicePropertyStreamFormat, scope), &format), 0);
    const auto& f = std::get<AudioStreamBasicDescription>(format);
    EXPECT_EQ(f.mSampleRate, row.rate);
    EXPECT_EQ(f.mFormatID, kAudioFormatLinearPCM);
    EXPECT_EQ(f.mChannelsPerFrame, scope == kIn ? row.inputChannels : row.outputChannels);
    EXPECT_EQ(f.mBitsPerChannel, 32u);
  }
}

TEST_F(PulseBackendPeerTest, ReloadedDeviceKeepsItsUidAndGetsANewId) {
  connect();
  const int module = daemon_->loadMicrophone("replug", {{"device.bus", "usb"}});
  ASSERT_GE(module, 0);
  ASSERT_TRUE(waitForDevice("replug", true));
  const AudioObjectID first = idOf("replug");
  ASSERT_TRUE(changes_.waitFor(kAudioObjectSystemObject, kAudioHardwarePropertyDevices));

  ASSERT_TRUE(daemon_->unloadModule(module));
  ASSERT_TRUE(waitForDevice("replug", false));
  EXPECT_TRUE(changes_.waitFor(first, kAudioDevicePropertyDeviceIsAlive)) << "the removed device says it is gone";
  PropertyValue v;
  EXPECT_NE(backend_->getProperty(first, address(kAudioDevicePropertyDeviceUID), &v), 0);

  // Unloading the module took away the microphone but not its feed sink, whose monitor the new
  // source reads. The name is the same, so the uid returns while the id must differ from first.
  ASSERT_GE(daemon_->loadRemappedSource("replug", "replug_feed.monitor", {{"device.bus", "usb"}}), 0);
  ASSERT_TRUE(waitForDevice("replug", true));
  EXPECT_NE(idOf("replug"), first);
  EXPECT_EQ(number(idOf("replug"), address(kAudioDevicePropertyTransportType, kIn)), kAudioDeviceTransportTypeUSB);
}

TEST_F(PulseBackendPeerTest, DefaultsFollowPactlAndTheBackendSetsThem) {
  ASSERT_GE(daemon_->loadMicrophone("mic_a", {}), 0);
  ASSERT_GE(daemon_->loadMicrophone("mic_b", {}), 0);
  ASSERT_GE(daemon_->loadNullSink("out_a", {{"device.class", "sound"}}), 0);
  connect();
  const AudioObjectID micA = idOf("mic_a");
  const AudioObjectID micB = idOf("mic_b");
  const AudioObjectID outA = idOf("out_a");
  const auto defaultInput = address(kAudioHardwarePropertyDefaultInputDevice);
  const auto defaultOutput = address(kAudioHardwarePropertyDefaultOutputDevice);

  // Goes to mic_b first and waits, so that the step to mic_a is a real change whichever source was
  // the default at the start. The check for a logged event below depends on that.
  ASSERT_TRUE(daemon_->setDefaultSource("mic_b"));
  ASSERT_TRUE(changes_.waitUntil([&] { return number(kAudioObjectSystemObject, defaultInput) == micB; }));
  ASSERT_TRUE(daemon_->setDefaultSource("mic_a"));
  ASSERT_TRUE(changes_.waitUntil([&] { return number(kAudioObjectSystemObject, defaultInput) == micA; }));
  EXPECT_TRUE(changes_.saw(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultInputDevice));

  // From here the backend writes. The value is read back without waiting, so setProperty must have
  // brought the backend's own state up to date before it returns.
  EXPECT_EQ(backend_->setProperty(kAudioObjectSystemObject, defaultInput, UInt32{micB}), 0);
  EXPECT_EQ(number(kAudioObjectSystemObject, defaultInput), micB);
  EXPECT_EQ(daemon_->defaultSource(), "mic_b");
  EXPECT_EQ(backend_->setProperty(kAudioObjectSystemObject, defaultOutput, UInt32{outA}), 0);
  EXPECT_EQ(daemon_->defaultSink(), "out_a");
  EXPECT_NE(backend_->setProperty(kAudioObjectSystemObject, defaultOutput, UInt32{micA}), 0)
      << "a microphone is no output";
}

TEST_F(PulseBackendPeerTest, VolumesReadBackBothWaysAndTheMainElementSetsAll) {
  ASSERT_GE(daemon_->loadMicrophone("vol_mic", {}), 0);
  ASSERT_GE(daemon_->loadNullSink("vol_out", {{"device.class", "sound"}}), 0);
  connect();
  const AudioObjectID mic = idOf("vol_mic");
  const AudioObjectID out = idOf("vol_out");

  ASSERT_TRUE(daemon_->setSourceVolume("vol_mic", "50%"));
  ASSERT_TRUE(changes_.waitFor(mic, kAudioDevicePropertyVolumeScalar));
  // Element 0 is the main element, 1 and 2 are the channels. The device has two, so element 3 does
  // not exist, nor does a volume on the output side of a microphone.
  EXPECT_FLOAT_EQ(volume(mic, kIn, 0), 0.5f);
  EXPECT_FLOAT_EQ(volume(mic, kIn, 1), 0.5f);
  EXPECT_FLOAT_EQ(volume(mic, kIn, 2), 0.5f);
  EXPECT_FALSE(backend_->hasProperty(mic, address(kAudioDevicePropertyVolumeScalar, kIn, 3)));
  EXPECT_FALSE(backend_->hasProperty(mic, address(kAudioDevicePropertyVolumeScalar, kOut, 0)));

  bool settable = false;
  ASSERT_EQ(backend_->isPropertySettable(out, address(kAudioDevicePropertyVolumeScalar, kOut, 0), &settable), 0);
  EXPECT_TRUE(settable);
  EXPECT_EQ(backend_->setProperty(out, address(kAudioDevicePropertyVolumeScalar, kOut, 0), Float32{0.25f}), 0);
  // PulseAudio's full volume is 65536 and the scalar maps to it linearly: 0.25 gives 16384 and
  // 0.75 gives 49152.
  EXPECT_EQ(daemon_->sinkVolume("vol_out"), 16384);
  EXPECT_FLOAT_EQ(volume(out, kOut, 2), 0.25f) << "the main element sets every channel";
  EXPECT_EQ(backend_->setProperty(out, address(kAudioDevicePropertyVolumeScalar, kOut, 1), Float32{0.75f}), 0);
  EXPECT_EQ(daemon_->sinkVolume("vol_out"), 49152);
  EXPECT_FLOAT_EQ(volume(out, kOut, 2), 0.25f) << "a channel element sets only its channel";
  // With the channels at 0.75 and 0.25 the main element reads 0.75, not their average of 0.5.
  EXPECT_FLOAT_EQ(volume(out, kOut, 0), 0.75f);

  ASSERT_TRUE(daemon_->setSourceMute("vol_mic", true));
  ASSERT_TRUE(changes_.waitFor(mic, kAudioDevicePropertyMute));
  EXPECT_EQ(number(mic, address(kAudioDevicePropertyMute, kIn)), 1u);
  EXPECT_EQ(backend_->setProperty(mic, address(kAudioDevicePropertyMute, kIn), UInt32{0}), 0);
  EXPECT_EQ(number(mic, address(kAudioDevicePropertyMute, kIn)), 0u);
  EXPECT_NE(daemon_->pactl({"get-source-mute", "vol_mic"}).out.find("no"), std::string::npos);
}

TEST_F(PulseBackendPeerTest, ChangesAreReportedOffTheCallersThread) {
  // Connects first, so that the new device, its volume and its default role are all changes the
  // running backend has to report.
  connect();
  const int module = daemon_->loadMicrophone("hot_mic", {});
  ASSERT_GE(module, 0);
  ASSERT_TRUE(changes_.waitFor(kAudioObjectSystemObject, kAudioHardwarePropertyDevices));
  ASSERT_TRUE(waitForDevice("hot_mic", true));
  const AudioObjectID mic = idOf("hot_mic");
  ASSERT_TRUE(daemon_->setSourceVolume("hot_mic", "30%"));
  ASSERT_TRUE(changes_.waitFor(mic, kAudioDevicePropertyVolumeScalar));
  // Moves the default away first: hot_mic may already be the default source, and setting it again
  // would change nothing and so report nothing. The feed's monitor is not a listed device but
  // serves as a detour.
  ASSERT_TRUE(daemon_->setDefaultSource("hot_mic_feed.monitor"));
  ASSERT_TRUE(daemon_->setDefaultSource("hot_mic"));
  ASSERT_TRUE(changes_.waitUntil([&] {
    return number(kAudioObjectSystemObject, address(kAudioHardwarePropertyDefaultInputDevice)) == mic;
  }));
  ASSERT_TRUE(changes_.waitFor(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultInputDevice));
  std::lock_guard<std::mutex> lock(changes_.mutex);
  EXPECT_EQ(changes_.threads.count(std::this_thread::get_id()), 0u);
}

TEST_F(PulseBackendPeerTest, NoServerMeansNoDevices) {
  daemon_.reset();
  connect();
  EXPECT_EQ(backend_->name(), "pulseaudio");
  EXPECT_TRUE(deviceIds().empty());
  EXPECT_EQ(number(kAudioObjectSystemObject, address(kAudioHardwarePropertyDefaultInputDevice)), 0u);
  EXPECT_EQ(number(kAudioObjectSystemObject, address(kAudioHardwarePropertyDefaultOutputDevice)), 0u);
  IoRequest request;
  request.device = PulseConnection::kFirstDeviceId;
  request.output = true;
  request.outputFormat = {48000, 2};
  request.framesPerCycle = 480;
  std::unique_ptr<IoSession> session;
  // The client is null, so openIo has to refuse by itself; no cycle could be served.
  EXPECT_NE(backend_->openIo(request, nullptr, &session), 0);
}

// --- I/O ---------------------------------------------------------------------

// Renders or takes cycles, records their sizes, and calls a volume write of
// the layer's backend from inside the cycle.
class ToneClient : public IoClient, public Signal {
 public:
  ToneClient(Backend* backend, AudioObjectID device, AudioObjectPropertyScope scope, UInt32 channels, double rate)
      : backend_(backend), device_(device), scope_(scope), channels_(channels), rate_(rate) {}

  // Runs on the session's I/O thread. Samples are interleaved and either buffer may be null; of
  // the input only the first channel is kept, so captured has one value per frame.
  void ioCycle(const float* input, float* output, UInt32 frames, Float64 sampleTime) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      cycleFrames.push_back(frames);
      sampleTimes.push_back(sampleTime);
      threads.insert(std::this_thread::get_id());
      if (input != nullptr)
        for (UInt32 i = 0; i < frames; ++i) captured.push_back(input[i * channels_]);
      if (output != nullptr) {
        for (UInt32 i = 0; i < frames; ++i) {
          // The phase comes from the count of samples rendered so far, so the tone runs on
          // unbroken from cycle to cycle. At 48000 Hz one period of the 1000 Hz tone is 48
          // samples.
          const float s = static_cast<float>(0.5 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(rendered.size()) / rate_));
          rendered.push_back(s);
          for (UInt32 c = 0; c < channels_; ++c) output[i * channels_ + c] = s;
        }
      }
    }
    // The microphone source adjusts the volume from here; it must return.
    if (cycleFrames.size() % 20 == 5) {
      // Reached in cycles 5, 25, 45 and so on, which makes 8 calls in 150 cycles. The first lock
      // is released by now; still holding it would deadlock at the second one below. Writing 1.0
      // keeps the tone at full level.
      const OSStatus status =
          backend_->setProperty(device_, {kAudioDevicePropertyVolumeScalar, scope_, 0}, Float32{1.0f});
      PropertyValue v;
      backend_->getProperty(device_, {kAudioDevicePropertyVolumeScalar, scope_, 0}, &v);
      std::lock_guard<std::mutex> lock(mutex);
      volumeCalls.push_back(status);
    }
    notify();
  }

  size_t cycles() {
    std::lock_guard<std::mutex> lock(mutex);
    return cycleFrames.size();
  }

  std::vector<UInt32> cycleFrames;
  std::vector<Float64> sampleTimes;
  std::vector<float> captured;
  std::vector<float> rendered;
  std::vector<OSStatus> volumeCalls;
  std::set<std::thread::id> threads;

 private:
  Backend* backend_;
  AudioObjectID device_;
  AudioObjectPropertyScope scope_;
  UInt32 channels_;
  double rate_;
};

TEST_F(PulseBackendPeerTest, ToneRenderedToANullSinkComesBackFromItsMonitor) {
  ASSERT_GE(daemon_->loadNullSink("tone_out", {{"device.class", "sound"}}, 48000, 2), 0);
  connect();
  const AudioObjectID out = idOf("tone_out");
  // Declared before the session, so it is destroyed after it, even when an ASSERT returns early,
  // and the session does not outlive the client it calls.
  ToneClient client(backend_.get(), out, kOut, 2, 48000);
  IoRequest request;
  request.device = out;
  request.output = true;
  request.outputFormat = {48000, 2};
  request.framesPerCycle = 480;
  std::unique_ptr<IoSession> session;
  ASSERT_EQ(backend_->openIo(request, &client, &session), 0);

  const std::filesystem::path recording = daemon_->dir() / "monitor.f32";
  // Recording starts before the session, so the beginning of the tone is in the file for onset to
  // find.
  auto parec = daemon_->startRecording("tone_out.monitor", recording, 48000, 1);
  ASSERT_NE(parec, nullptr);
  ASSERT_EQ(session->start(), 0);
  ASSERT_TRUE(client.waitUntil([&] { return client.cycleFrames.size() >= 150; }));  // 1.5 s of tone
  ASSERT_EQ(session->stop(), 0);
  // Taken as soon as stop returns and compared again after the recorder has ended, which leaves
  // time for a stray cycle to show.
  const size_t cyclesAtStop = client.cycles();
  parec->stop();

  std::lock_guard<std::mutex> lock(client.mutex);
  EXPECT_EQ(client.cycleFrames.size(), cyclesAtStop) << "no cycle after stop";
  for (size_t i = 0; i < client.cycleFrames.size(); ++i) {
    ASSERT_EQ(client.cycleFrames[i], 480u) << "cycle " << i;
    // Sample time starts at 0 and counts frames without gaps: cycle 3 begins at 1440.
    ASSERT_EQ(client.sampleTimes[i], 480.0 * i);
  }
  EXPECT_EQ(client.threads.count(std::this_thread::get_id()), 0u);
  ASSERT_FALSE(client.volumeCalls.empty());
  for (OSStatus s : client.volumeCalls) EXPECT_EQ(s, 0) << "a volume write from the render cycle returns";

  const std::vector<float> recorded = readRawFirstChannel(recording, 1);
  const size_t start = onset(recorded);
  ASSERT_LT(start + 48000, recorded.size()) << "the monitor heard too little of the tone";
  // Skips 9600 samples, 0.2 s, after the onset and takes 24000, so it ends at 33600, within the
  // 48000 asserted above. The search then allows one cycle of 480 either way, 9120 to 10080, since
  // the onset need not be exactly the tone's first sample.
  const std::vector<float> window(recorded.begin() + start + 9600, recorded.begin() + start + 9600 + 24000);
  const double peak = correlationPeak(window, client.rendered, 9600 - 480, 9600 + 480);
  EXPECT_GE(peak, 0.99);
  RecordProperty("correlation", std::to_string(peak));
}

TEST_F(PulseBackendPeerTest, TonePlayedIntoAFeedReachesTheMicrophoneInFixedCycles) {
  if (!haveSox()) GTEST_SKIP() << "sox is not installed";
  ASSERT_GE(daemon_->loadMicrophone("tone_mic", {{"device.bus", "usb"}}, 48000, 2), 0);
  connect();
  const AudioObjectID mic = idOf("tone_mic");
  const std::filesystem::path tone = daemon_->dir() / "tone.wav";
  ASSERT_TRUE(makeTone(tone, 48000, 2, 2.0, 1000, 0.5));
  const std::vector<float> reference = readMono(tone, 48000);
  ASSERT_FALSE(reference.empty());

  ToneClient client(backend_.get(), mic, kIn, 2, 48000);
  IoRequest request;
  request.device = mic;
  request.input = true;
  request.inputFormat = {48000, 2};
  request.framesPerCycle = 480;
  std::unique_ptr<IoSession> session;
  ASSERT_EQ(backend_->openIo(request, &client, &session), 0);
  ASSERT_EQ(session->start(), 0);
  auto paplay = daemon_->startPlayback("tone_mic_feed", tone);
  ASSERT_NE(paplay, nullptr);
  EXPECT_EQ(paplay->wait(), 0);
  // Waits for one second of samples from the onset on, and not for a number of cycles, because
  // silence may be captured before the tone arrives. The window below needs 28800 of them.
  ASSERT_TRUE(client.waitUntil([&] {
    const size_t heard = onset(client.captured);
    return heard < client.captured.size() && client.captured.size() - heard >= 48000;
  }));
  ASSERT_EQ(session->stop(), 0);

  std::lock_guard<std::mutex> lock(client.mutex);
  for (size_t i = 0; i < client.cycleFrames.size(); ++i) ASSERT_EQ(client.cycleFrames[i], 480u) << "cycle " << i;
  EXPECT_EQ(client.threads.count(std::this_thread::get_id()), 0u);
  ASSERT_FALSE(client.volumeCalls.empty());
  for (OSStatus s : client.volumeCalls) EXPECT_EQ(s, 0) << "a volume write from the capture cycle returns";
  const size_t start = onset(client.captured);
  const std::vector<float> window(client.captured.begin() + start + 4800, client.captured.begin() + start + 4800 + 24000);
  const double peak = correlationPeak(window, reference, 4800 - 480, 4800 + 480);
  EXPECT_GE(peak, 0.99);
  RecordProperty("correlation", std::to_string(peak));
}

TEST_F(PulseBackendPeerTest, WhatALoopbackDevicePlaysComesBackOnItsInputSide) {
  ASSERT_GE(daemon_->loadNullSink("sys_loop", {{"device.description", "System Loopback"}}, 48000, 2), 0);
  connect();
  const AudioObjectID loop = idOf("sys_loop");
  ASSERT_NE(loop, kAudioObjectUnknown);
  ToneClient player(backend_.get(), loop, kOut, 2, 48000);
  ToneClient listener(backend_.get(), loop, kIn, 2, 48000);
  IoRequest play;
  play.device = loop;
  play.output = true;
  play.outputFormat = {48000, 2};
  play.framesPerCycle = 480;
  IoRequest capture = play;
  capture.output = false;
  capture.input = true;
  capture.inputFormat = {48000, 2};
  std::unique_ptr<IoSession> playing;
  std::unique_ptr<IoSession> capturing;
  ASSERT_EQ(backend_->openIo(capture, &listener, &capturing), 0);
  ASSERT_EQ(backend_->openIo(play, &player, &playing), 0);
  ASSERT_EQ(capturing->start(), 0);
  ASSERT_EQ(playing->start(), 0);
  ASSERT_TRUE(listener.waitUntil([&] {
    const size_t heard = onset(listener.captured);
    return heard < listener.captured.size() && listener.captured.size() - heard >= 48000;
  }));
  ASSERT_EQ(playing->stop(), 0);
  ASSERT_EQ(capturing->stop(), 0);

  // Taken after both sessions have stopped, since a cycle still running needs its client's mutex.
  // scoped_lock acquires the two without a lock-order deadlock.
  std::scoped_lock lock(player.mutex, listener.mutex);
  for (UInt32 frames : listener.cycleFrames) ASSERT_EQ(frames, 480u);
  const size_t start = onset(listener.captured);
  // Judged per 100 ms block: the sink and its monitor run in real time beside
  // the whole suite, and one skipped cycle must not fail the proof that the
  // played tone comes back.
  const double peak = medianBlockPeak(listener.captured, start + 4800, 8, player.rendered, 48);
  EXPECT_GE(peak, 0.99);
  RecordProperty("correlation", std::to_string(peak));
}

// Stops its own session from inside the fifth cycle.
class StoppingClient : public IoClient, public Signal {
 public:
  // Counts under the lock but calls stop() outside it, since the mutex is locked again to store
  // the result. stop() runs on the thread that is serving this cycle, so it must not wait for that
  // thread to end.
  void ioCycle(const float*, float*, UInt32, Float64) override {
    size_t n;
    {
      std::lock_guard<std::mutex> lock(mutex);
      n = ++cycles;
    }
    if (n == 5) {
      const OSStatus status = session->stop();
      std::lock_guard<std::mutex> lock(mutex);
      stopStatus = status;
    }
    notify();
  }
  IoSession* session = nullptr;
  size_t cycles = 0;
  // -1 means that stop has not returned yet; the test waits for it to change.
  OSStatus stopStatus = -1;
};

TEST_F(PulseBackendPeerTest, ASessionStoppedFromInsideItsCycleRunsNoFurtherCycle) {
  ASSERT_GE(daemon_->loadMicrophone("stop_mic", {}), 0);
  ASSERT_GE(daemon_->loadNullSink("stop_out", {{"device.class", "sound"}}), 0);
  connect();
  for (const bool input : {true, false}) {
    SCOPED_TRACE(input ? "capture" : "playback");
    StoppingClient client;
    IoRequest request;
    request.device = idOf(input ? "stop_mic" : "stop_out");
    request.input = input;
    request.output = !input;
    request.inputFormat = request.outputFormat = {48000, 2};
    request.framesPerCycle = 480;
    std::unique_ptr<IoSession> session;
    ASSERT_EQ(backend_->openIo(request, &client, &session), 0);
    // Must be set before start(), because the fifth cycle uses the pointer.
    client.session = session.get();
    ASSERT_EQ(session->start(), 0);
    // Only the capture round gets a player. /dev/zero never ends, so the feed goes on receiving
    // silence until the round is over.
    auto feed = input ? daemon_->startPlayback("stop_mic_feed", "/dev/zero", {"--raw", "--rate=48000", "--channels=2"})
                      : nullptr;
    ASSERT_TRUE(client.waitUntil([&] { return client.stopStatus != -1; }));
    ASSERT_EQ(session->stop(), 0);
    session.reset();  // joins the I/O thread: any cycle after the fifth would have run by now
    // Locked only after the join; holding it earlier would block a last cycle and hang the join.
    std::lock_guard<std::mutex> lock(client.mutex);
    EXPECT_EQ(client.stopStatus, 0);
    EXPECT_EQ(client.cycles, 5u);
  }
}

}  // namespace
}  // namespace platform::audio
