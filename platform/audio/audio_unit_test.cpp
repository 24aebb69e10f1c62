/*
 * Exercises HAL output units against a virtual backend: tests add devices, set units up through
 * property calls, let I/O cycles run and compare what the callbacks saw with what the backend fed
 * in or recorded. Input flows from the device through AudioUnitRender into a Capture or a probe,
 * output from a Player into the backend's recording of the device. The fixture installs a fresh
 * backend per test, and cycles come from explicit steps or, under clock pacing, from a manual
 * clock the test advances. Callbacks reach their Capture, Player or probe by raw pointer, so that
 * object has to outlive the cycles that use it.
 */
#include "platform/audio/audio_unit.h"

#include "platform/audio/audio_hardware.h"
#include "platform/audio/virtual_backend.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace platform::audio {
namespace {

// What an input callback saw, cycle by cycle.
struct Capture {
  // Filled in by configureCapture before the callback is installed, because captureCallback hands
  // it straight to AudioUnitRender.
  AudioUnit unit = nullptr;
  // Has to equal the channel count of the client format set on the unit: the render buffer is
  // sized from it, and a buffer too small makes the render fail.
  UInt32 channels = 1;
  // Held by captureCallback only while it appends, not while inside runs.
  std::mutex mutex;
  // frames, renders, queues and threads grow by one entry per cycle; samples grows by frames *
  // channels.
  std::vector<UInt32> frames;
  std::vector<OSStatus> renders;
  std::vector<std::string> queues;
  std::vector<std::thread::id> threads;
  std::vector<float> samples;
  // Called after the render and before the mutex is taken, so it may call back into the HAL, stop
  // the unit or block without locking out the test thread.
  std::function<void()> inside;  // extra work inside the callback
};

// Pulls the cycle's input into a buffer of its own and files the outcome. The render status goes
// into renders and the callback itself reports 0, so a failed render is something the test looks
// up afterwards.
OSStatus captureCallback(void* ref, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* stamp, UInt32 bus,
                         UInt32 frames, AudioBufferList*) {
  auto* c = static_cast<Capture*>(ref);
  std::vector<float> buffer(size_t(frames) * c->channels);
  AudioBufferList list;
  list.mNumberBuffers = 1;
  list.mBuffers[0].mNumberChannels = 1;
  // The byte size tells the unit how much room there is: 441 stereo frames need 441 * 2 * 4 = 3528
  // bytes.
  list.mBuffers[0].mDataByteSize = static_cast<UInt32>(buffer.size() * sizeof(float));
  list.mBuffers[0].mData = buffer.data();
  const OSStatus status = AudioUnitRender(c->unit, flags, stamp, bus, frames, &list);
  // Runs before the cycle is recorded, so a cycle that stops its own unit here still appears in
  // the lists.
  if (c->inside) c->inside();
  std::lock_guard<std::mutex> lock(c->mutex);
  c->frames.push_back(frames);
  c->renders.push_back(status);
  c->queues.push_back(dispatch::currentQueueLabel());
  c->threads.push_back(std::this_thread::get_id());
  c->samples.insert(c->samples.end(), buffer.begin(), buffer.end());
  return 0;
}

// Renders a ramp that goes on across cycles.
struct Player {
  // configurePlayer builds the client format from this and renderCallback uses it as the
  // interleaving stride, so it must not change between the two.
  UInt32 channels = 2;
  // Counts frames over the player's whole life, not per cycle; that is what makes a gap or a
  // repeated cycle visible in the recording.
  UInt64 next = 0;
  // Only adds the silence flag; the ramp is still written, so the test can tell that the flag and
  // not the buffer decides what is played.
  bool silence = false;
  std::vector<UInt32> frames;
};

// Writes one interleaved ramp frame per requested frame, continuing at next, and notes how many
// frames each call asked for.
OSStatus renderCallback(void* ref, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*, UInt32, UInt32 frames,
                        AudioBufferList* data) {
  auto* p = static_cast<Player*>(ref);
  p->frames.push_back(frames);
  auto* out = static_cast<float*>(data->mBuffers[0].mData);
  for (UInt32 i = 0; i < frames; ++i) {
    // The ramp wraps every 1000 frames and channel c sits 0.001 * c higher: frame 1234 gives 0.234
    // on the left and 0.235 on the right. The offset tells swapped channels apart.
    for (UInt32 c = 0; c < p->channels; ++c) out[i * p->channels + c] = float((p->next % 1000) / 1000.0 + c * 0.001);
    ++p->next;
  }
  // OR-ed in, so flags already set by the unit stay as they are.
  if (p->silence) *flags |= kAudioUnitRenderAction_OutputIsSilence;
  return 0;
}

// Goes through the component lookup as an application would. The checks are EXPECT because ASSERT
// cannot be used in a function that returns a value. The caller owns the unit and has to dispose
// it; the fixture's unit() takes care of that.
AudioUnit newUnit() {
  AudioComponentDescription d{kAudioUnitType_Output, kAudioUnitSubType_HALOutput, kAudioUnitManufacturer_Apple, 0, 0};
  AudioComponent component = AudioComponentFindNext(nullptr, &d);
  EXPECT_NE(component, nullptr);
  AudioUnit unit = nullptr;
  EXPECT_EQ(AudioComponentInstanceNew(component, &unit), 0);
  return unit;
}

// The capture set-up the microphone code does: client format, 10 ms
// buffers, input callback, input on and output off, then the device.
OSStatus configureCapture(AudioUnit unit, AudioDeviceID device, Capture* capture) {
  // The first failing call ends the set-up and its status is returned untouched;
  // InjectedUnitFailures depends on that. On success the unit is initialised but not started.
  AudioStreamBasicDescription device_format;
  UInt32 size = sizeof device_format;
  const AudioObjectPropertyAddress sfmt{kAudioDevicePropertyStreamFormat, kAudioDevicePropertyScopeInput, 0};
  if (OSStatus s = AudioObjectGetPropertyData(device, &sfmt, 0, nullptr, &size, &device_format)) return s;
  // A client format of at most two channels: a 6-channel device is read as 2, a mono one stays 1.
  const UInt32 channels = std::min<UInt32>(device_format.mChannelsPerFrame, 2);
  // Both fields are set before the callback is installed, so no cycle can see a null unit or the
  // wrong channel count.
  capture->unit = unit;
  capture->channels = channels;
  AudioStreamBasicDescription f = floatPackedFormat(device_format.mSampleRate, channels);
  // Element 1 is the input side and its output scope is what the application reads, so this sets
  // the client format and leaves the device's alone.
  if (OSStatus s = AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 1, &f, sizeof f))
    return s;
  // The buffer size is asked for before the device is bound, as the
  // microphone code does.
  UInt32 frames = static_cast<UInt32>(device_format.mSampleRate * 10 / 1000);
  // Ten milliseconds at the device's rate: 48000 * 10 / 1000 = 480 frames, 44100 * 10 / 1000 =
  // 441.
  if (OSStatus s = AudioUnitSetProperty(unit, kAudioDevicePropertyBufferFrameSize, kAudioUnitScope_Global, 0, &frames,
                                        sizeof frames))
    return s;
  AURenderCallbackStruct cb{captureCallback, capture};
  if (OSStatus s = AudioUnitSetProperty(unit, kAudioOutputUnitProperty_SetInputCallback, kAudioUnitScope_Global, 1,
                                        &cb, sizeof cb))
    return s;
  // A unit begins with output on and input off, so capturing needs both switches turned.
  UInt32 on = 1, off = 0;
  if (OSStatus s = AudioUnitSetProperty(unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1, &on, 4))
    return s;
  if (OSStatus s = AudioUnitSetProperty(unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output, 0, &off, 4))
    return s;
  // Binding the device is also what applies the buffer size requested earlier to it.
  if (OSStatus s = AudioUnitSetProperty(unit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0,
                                        &device, sizeof device))
    return s;
  return AudioUnitInitialize(unit);
}

// Binds the device first, unlike configureCapture, so the buffer size goes to a device that is
// already current. No EnableIO call is needed because the output side is on by default. The rate
// is the client's and may differ from the device's.
OSStatus configurePlayer(AudioUnit unit, AudioDeviceID device, Player* player, Float64 rate = 48000) {
  if (OSStatus s = AudioUnitSetProperty(unit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0,
                                        &device, sizeof device))
    return s;
  AudioStreamBasicDescription f = floatPackedFormat(rate, player->channels);
  if (OSStatus s = AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &f, sizeof f))
    return s;
  // Counted in device frames, not client frames: 10 ms on a 48 kHz device. Tests on another device
  // rate set their own value afterwards.
  UInt32 frames = 480;
  if (OSStatus s = AudioUnitSetProperty(unit, kAudioDevicePropertyBufferFrameSize, kAudioUnitScope_Input, 0, &frames,
                                        sizeof frames))
    return s;
  AURenderCallbackStruct cb{renderCallback, player};
  if (OSStatus s = AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Global, 0, &cb,
                                        sizeof cb))
    return s;
  return AudioUnitInitialize(unit);
}

// Gives each test its own backend and disposes the units the test obtained through unit().
class AudioUnitTest : public ::testing::Test {
 protected:
  // scoped_ is built from backend_, so backend_ has to be declared before it.
  AudioUnitTest() : backend_(VirtualBackend::create()), scoped_(backend_) {
    // Cycles then run when a test asks for them with stepIo or runIoOnThisThread. Tests that want
    // time to drive them switch to clock pacing before they start a unit.
    backend_->setPacing(VirtualBackend::Pacing::Test);
  }
  ~AudioUnitTest() override {
    // Happens in the destructor body, before the members are destroyed, so the units go away while
    // their backend is still installed.
    for (AudioUnit u : units_) AudioComponentInstanceDispose(u);
  }

  // For units that live until the end of the test. A test that disposes a unit itself uses newUnit
  // or clears units_.
  AudioUnit unit() {
    units_.push_back(newUnit());
    return units_.back();
  }

  std::shared_ptr<VirtualBackend> backend_;
  ScopedBackend scoped_;
  std::vector<AudioUnit> units_;
};

TEST_F(AudioUnitTest, InputCyclesAreTheBufferFrameSizeAndCarryTheSine) {
  struct Row {
    const char* name;
    Float64 rate;
    UInt32 deviceChannels;
    UInt32 frames;
    UInt32 clientChannels;
  } rows[] = {
      {"48 kHz mono", 48000, 1, 480, 1},
      {"44.1 kHz stereo", 44100, 2, 441, 2},
      {"6 channels are read as 2", 48000, 6, 480, 2},
  };
  for (const Row& row : rows) {
    const AudioDeviceID mic = backend_->addDevice(VirtualDeviceSpec::microphone(row.name, row.name, row.deviceChannels, row.rate));
    backend_->setInputSine(mic, 1000, -6.0);
    Capture capture;
    AudioUnit u = unit();
    ASSERT_EQ(configureCapture(u, mic, &capture), 0) << row.name;
    ASSERT_EQ(AudioOutputUnitStart(u), 0) << row.name;
    backend_->stepIo(5);
    ASSERT_EQ(AudioOutputUnitStop(u), 0) << row.name;
    backend_->stepIo(2);  // a stopped unit runs no cycles

    std::lock_guard<std::mutex> lock(capture.mutex);
    // Five entries, not seven: the two steps after the stop must add nothing.
    EXPECT_EQ(capture.frames, std::vector<UInt32>(5, row.frames)) << row.name;
    EXPECT_EQ(capture.renders, std::vector<OSStatus>(5, 0)) << row.name;
    EXPECT_EQ(capture.channels, row.clientChannels) << row.name;
    // The unit runs its cycles on a thread of its own, so the test thread must not appear.
    for (auto& t : capture.threads) EXPECT_NE(t, std::this_thread::get_id()) << row.name;
    // rfind with position 0 only matches at the start, so this is a prefix test on the queue
    // label.
    EXPECT_EQ(capture.queues.front().rfind("platform.audio.unit", 0), 0u) << row.name;
    // -6 dBFS: peak 0.501, RMS peak/sqrt(2), the same in every channel.
    double peak = 0, energy = 0;
    for (float s : capture.samples) {
      peak = std::max(peak, double(std::fabs(s)));
      energy += double(s) * s;
    }
    // The mean is taken over whole periods: 5 * 480 frames at 48 kHz and 5 * 441 at 44.1 kHz are
    // both 50 ms, which is 50 periods of 1 kHz. A run with a partial period would shift the RMS.
    const double rms = std::sqrt(energy / capture.samples.size());
    // Samples need not fall exactly on the crest of the sine, hence the tolerance.
    EXPECT_NEAR(peak, std::pow(10.0, -6.0 / 20), 0.002) << row.name;
    // Multiplying a sine's RMS by sqrt(2) gives back its peak, so the level can be compared with
    // the -6 dB asked for.
    EXPECT_NEAR(20 * std::log10(rms * std::sqrt(2.0)), -6.0, 0.05) << row.name;
    // Samples 200 and 201 are the two channels of frame 100. The sine is well away from zero
    // there, so the match is not between two zeros.
    if (row.clientChannels == 2) {
      EXPECT_EQ(capture.samples[200], capture.samples[201]) << row.name;
    }
    // Continuous across cycles: frame n is A sin(2 pi f n / rate).
    const double amplitude = std::pow(10.0, -6.0 / 20);
    // Compares the first channel of each frame against a phase that starts at 0 with the first
    // cycle; a dropped or repeated cycle would put the rest out of step.
    for (size_t n = 0; n < capture.samples.size() / row.clientChannels; ++n) {
      const double expected = amplitude * std::sin(2 * M_PI * 1000.0 * double(n) / row.rate);
      ASSERT_NEAR(capture.samples[n * row.clientChannels], expected, 1e-5) << row.name << " frame " << n;
    }
  }
}

TEST_F(AudioUnitTest, ManualClockPacesTheCycles) {
  backend_->setPacing(VirtualBackend::Pacing::Clock);
  auto clock = std::make_shared<dispatch::ManualClock>();
  dispatch::ScopedClock scopedClock(clock);
  const AudioDeviceID mic = backend_->addDevice(VirtualDeviceSpec::microphone("mic", "Mic"));
  Capture capture;
  AudioUnit u = unit();
  ASSERT_EQ(configureCapture(u, mic, &capture), 0);
  ASSERT_EQ(AudioOutputUnitStart(u), 0);

  struct Step {
    int advanceMs;
    // Advances are increments, cycles are running totals. With 480 frames at 48 kHz a cycle falls
    // due every 10 ms: the clock stands at 0, 9, 10, 35, 40 and 140 ms, giving 0, 0, 1, 3, 4 and
    // 14. The step from 35 to 40 shows that the 5 ms left over are kept.
    size_t cycles;
  } steps[] = {{0, 0}, {9, 0}, {1, 1}, {25, 3}, {5, 4}, {100, 14}};
  for (const Step& step : steps) {
    clock->advance(std::chrono::milliseconds(step.advanceMs));
    // Cycles run on the unit's thread, so the count means something only once the work due has
    // finished.
    backend_->waitIoIdle();
    // Released at the end of each pass. Held across the next advance it would block
    // captureCallback, and the wait for idle could not finish.
    std::lock_guard<std::mutex> lock(capture.mutex);
    EXPECT_EQ(capture.frames.size(), step.cycles) << "after +" << step.advanceMs << " ms";
  }
  ASSERT_EQ(AudioOutputUnitStop(u), 0);
  // Time for five more cycles, had the unit still been running.
  clock->advance(std::chrono::milliseconds(50));
  backend_->waitIoIdle();
  std::lock_guard<std::mutex> lock(capture.mutex);
  EXPECT_EQ(capture.frames.size(), 14u);
  for (UInt32 f : capture.frames) EXPECT_EQ(f, 480u);
}

TEST_F(AudioUnitTest, OutputRenderIsRecordedAsPlayed) {
  const AudioDeviceID spk = backend_->addDevice(VirtualDeviceSpec::speaker("spk", "Speaker"));
  Player player;
  AudioUnit u = unit();
  ASSERT_EQ(configurePlayer(u, spk, &player), 0);
  ASSERT_EQ(AudioOutputUnitStart(u), 0);
  backend_->stepIo(3);
  // Changed between steps, when no cycle is running, so a plain bool is enough.
  player.silence = true;
  backend_->stepIo(1);
  ASSERT_EQ(AudioOutputUnitStop(u), 0);

  // Four calls: the silent cycle asks the callback for its frames like the others.
  EXPECT_EQ(player.frames, std::vector<UInt32>(4, 480u));
  const VirtualRecording played = backend_->played(spk);
  ASSERT_EQ(played.channels, 2u);
  EXPECT_EQ(played.sampleRate, 48000);
  // The silent cycle takes its place in the recording too, which keeps the timeline at 4 * 480 =
  // 1920 frames.
  ASSERT_EQ(played.frames(), 4u * 480);
  for (size_t i = 0; i < 3 * 480; ++i) {
    // The three cycles span 1440 frames, so the ramp's wrap at frame 1000 is checked as well as
    // the two cycle borders.
    ASSERT_FLOAT_EQ(played.samples[2 * i], float((i % 1000) / 1000.0)) << i;
    ASSERT_FLOAT_EQ(played.samples[2 * i + 1], float((i % 1000) / 1000.0 + 0.001)) << i;
  }
  // A cycle flagged as silence plays zeros whatever the buffer held.
  for (size_t i = 3 * 480; i < 4 * 480; ++i) ASSERT_EQ(played.samples[2 * i], 0.0f) << i;
}

// The output side converts rate: one device period of a 44.1 kHz device is
// asked of a 48 kHz client as 480 frames, and the device keeps its 441.
TEST_F(AudioUnitTest, OutputClientIsAskedForTheDevicePeriodAtItsOwnRate) {
  const AudioDeviceID spk = backend_->addDevice(VirtualDeviceSpec::speaker("spk", "Speaker", 2, 44100));
  Player player;
  AudioUnit u = unit();
  ASSERT_EQ(configurePlayer(u, spk, &player), 0);
  UInt32 frames = 441;
  // Replaces the 480 that configurePlayer asked for. On this device 480 frames last about 10.88
  // ms, or some 522.4 client frames; 441 last exactly 10 ms, which is a whole 480.
  ASSERT_EQ(AudioUnitSetProperty(u, kAudioDevicePropertyBufferFrameSize, kAudioUnitScope_Input, 0, &frames,
                                 sizeof frames),
            0);
  ASSERT_EQ(AudioOutputUnitStart(u), 0);
  backend_->stepIo(2);
  ASSERT_EQ(AudioOutputUnitStop(u), 0);
  EXPECT_EQ(player.frames, std::vector<UInt32>(2, 480u));
  EXPECT_EQ(backend_->bufferFrameSize(spk), std::optional<UInt32>(441u));
}

TEST_F(AudioUnitTest, LoopbackDeviceReturnsWhatWasPlayed) {
  const AudioDeviceID loop = backend_->addDevice(VirtualDeviceSpec::loopbackDevice("loop-uid", "Loopback", 2));
  Player player;
  AudioUnit out = unit();
  ASSERT_EQ(configurePlayer(out, loop, &player), 0);
  Capture capture;
  AudioUnit in = unit();
  ASSERT_EQ(configureCapture(in, loop, &capture), 0);
  // Both units are bound to the same device. No cycle runs before stepIo, so both take part from
  // the first one and their sample counts can be compared directly.
  ASSERT_EQ(AudioOutputUnitStart(in), 0);
  ASSERT_EQ(AudioOutputUnitStart(out), 0);
  backend_->stepIo(4);

  const VirtualRecording played = backend_->played(loop);
  {
    // Confined to this block: the input unit is still running, and its callback needs the mutex in
    // the next step.
    std::lock_guard<std::mutex> lock(capture.mutex);
    ASSERT_EQ(capture.samples.size(), played.samples.size());
    // Exact equality holds because both sides use two channels at the same rate, so nothing is
    // converted. It also shows that input receives the output of the same cycle, without a cycle
    // of delay.
    EXPECT_EQ(capture.samples, played.samples);
  }
  // Nothing played: the input side hears silence.
  ASSERT_EQ(AudioOutputUnitStop(out), 0);
  backend_->stepIo(1);
  std::lock_guard<std::mutex> lock(capture.mutex);
  // The input unit keeps cycling without the output unit: one more cycle of 480 stereo frames is
  // 960 samples.
  ASSERT_EQ(capture.samples.size(), played.samples.size() + 960);
  for (size_t i = played.samples.size(); i < capture.samples.size(); ++i) ASSERT_EQ(capture.samples[i], 0.0f) << i;
}

TEST_F(AudioUnitTest, WavInputIsCapturedSampleForSample) {
  const std::string path = ::testing::TempDir() + "/virtual_input.wav";
  std::vector<std::int16_t> pcm(1000);
  // Values run from -10000 to 9999 and fit in 16 bits: i = 0 gives -10000, i = 150 gives 14550 -
  // 10000 = 4550. The step of 97 makes neighbouring samples differ, so a shift by one sample
  // shows.
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::int16_t>((i * 97) % 20000 - 10000);
  {
    // The inner block closes and flushes the file before the backend reads it.
    std::ofstream f(path, std::ios::binary);
    // Writes the integer in the host's byte order, which matches the little-endian WAV layout on a
    // little-endian machine.
    auto u32 = [&](UInt32 v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    f.write("RIFF", 4);
    // The size that follows the tag: 36 bytes of remaining header plus 1000 samples of 2 bytes.
    u32(36 + 2000);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(48000);
    // Bytes per second, 48000 * 1 channel * 2 bytes; it has to agree with the fields around it.
    u32(96000);
    u16(2);
    u16(16);
    f.write("data", 4);
    u32(2000);
    f.write(reinterpret_cast<const char*>(pcm.data()), 2000);
  }
  const AudioDeviceID mic = backend_->addDevice(VirtualDeviceSpec::microphone("mic", "Mic"));
  ASSERT_TRUE(backend_->setInputWav(mic, path));
  // A file that cannot be opened is refused and leaves the earlier one in place, as the captured
  // samples below show.
  EXPECT_FALSE(backend_->setInputWav(mic, path + ".missing"));
  Capture capture;
  AudioUnit u = unit();
  ASSERT_EQ(configureCapture(u, mic, &capture), 0);
  ASSERT_EQ(AudioOutputUnitStart(u), 0);
  backend_->stepIo(3);
  std::lock_guard<std::mutex> lock(capture.mutex);
  // Three cycles deliver 1440 frames although the file holds 1000, so the last 440 show what
  // follows the end: silence, not a repeat from the start.
  ASSERT_EQ(capture.samples.size(), 1440u);
  // 16-bit values are scaled by 1/32768, so -10000 becomes about -0.3052.
  for (size_t i = 0; i < pcm.size(); ++i) ASSERT_FLOAT_EQ(capture.samples[i], pcm[i] / 32768.0f) << i;
  for (size_t i = pcm.size(); i < capture.samples.size(); ++i) ASSERT_EQ(capture.samples[i], 0.0f) << i;
  std::remove(path.c_str());
}

TEST_F(AudioUnitTest, UnitCallsFailWithStatus) {
  const AudioDeviceID mic = backend_->addDevice(VirtualDeviceSpec::microphone("mic", "Mic"));
  const AudioDeviceID spk = backend_->addDevice(VirtualDeviceSpec::speaker("spk", "Spk"));
  UInt32 on = 1;
  AudioDeviceID unknown = 999;
  AudioStreamBasicDescription int16 = floatPackedFormat(48000, 1);
  // Turns the valid float format into mono 16-bit integer, two bytes per frame, which a client
  // side must refuse.
  int16.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
  int16.mBitsPerChannel = 16;
  int16.mBytesPerFrame = 2;

  struct Row {
    const char* name;
    OSStatus status;
    // Only the last status in each lambda is compared; the calls before it just bring the unit
    // into position. Bare numbers are scope and element. The integer format is refused for its
    // type at 2/1, the readable client side, but at 1/1, the device side, the write is refused as
    // not allowed at all.
    std::function<OSStatus(AudioUnit)> call;
  } rows[] = {
      {"start before initialise", kAudioUnitErr_Uninitialized,
       [&](AudioUnit u) {
         AudioUnitSetProperty(u, kAudioOutputUnitProperty_CurrentDevice, 0, 0, &spk, 4);
         return AudioOutputUnitStart(u);
       }},
      {"start without a device", kAudioUnitErr_NoConnection,
       [&](AudioUnit u) {
         // Output is enabled by default, so initialising works and the start is what notices that
         // there is no device to play to.
         AudioUnitInitialize(u);
         return AudioOutputUnitStart(u);
       }},
      {"input enabled on a device without inputs", kAudioUnitErr_NoConnection,
       [&](AudioUnit u) {
         AudioUnitSetProperty(u, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1, &on, 4);
         AudioUnitSetProperty(u, kAudioOutputUnitProperty_CurrentDevice, 0, 0, &spk, 4);
         UInt32 off = 0;
         // With output off, the input side the speaker lacks is the only one enabled, so it alone
         // decides the start's status.
         AudioUnitSetProperty(u, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output, 0, &off, 4);
         AudioUnitInitialize(u);
         return AudioOutputUnitStart(u);
       }},
      {"unknown current device", kAudioHardwareBadDeviceError,
       [&](AudioUnit u) { return AudioUnitSetProperty(u, kAudioOutputUnitProperty_CurrentDevice, 0, 0, &unknown, 4); }},
      {"enable on a wrong element", kAudioUnitErr_InvalidElement,
       [&](AudioUnit u) { return AudioUnitSetProperty(u, kAudioOutputUnitProperty_EnableIO, 1, 2, &on, 4); }},
      {"integer client format", kAudioUnitErr_FormatNotSupported,
       [&](AudioUnit u) { return AudioUnitSetProperty(u, kAudioUnitProperty_StreamFormat, 2, 1, &int16, 40); }},
      {"device-side format is read only", kAudioUnitErr_PropertyNotWritable,
       [&](AudioUnit u) { return AudioUnitSetProperty(u, kAudioUnitProperty_StreamFormat, 1, 1, &int16, 40); }},
      {"wrong size", kAudioUnitErr_InvalidPropertyValue,
       [&](AudioUnit u) { return AudioUnitSetProperty(u, kAudioOutputUnitProperty_CurrentDevice, 0, 0, &mic, 2); }},
      {"unknown property", kAudioUnitErr_InvalidProperty,
       [&](AudioUnit u) { return AudioUnitSetProperty(u, 4242, 0, 0, &on, 4); }},
      {"render outside a cycle", kAudioUnitErr_CannotDoInCurrentContext,
       [&](AudioUnit u) {
         // Large enough for 480 mono frames, so the failure comes from there being no cycle and
         // not from the room.
         float buffer[480];
         AudioBufferList list;
         list.mNumberBuffers = 1;
         list.mBuffers[0] = AudioBuffer{1, sizeof buffer, buffer};
         AudioUnitRenderActionFlags flags = 0;
         AudioTimeStamp stamp;
         return AudioUnitRender(u, &flags, &stamp, 1, 480, &list);
       }},
      {"disposed twice", kAudio_ParamError,
       [&](AudioUnit u) {
         // The first dispose is the valid one; the second shows that a stale handle is recognised
         // and answered with a status.
         AudioComponentInstanceDispose(u);
         return AudioComponentInstanceDispose(u);
       }},
  };
  for (const Row& row : rows) {
    // Made with newUnit because a row may dispose the unit itself. The dispose after the check
    // then just returns an error, which is ignored.
    AudioUnit u = newUnit();
    EXPECT_EQ(row.call(u), row.status) << row.name;
    AudioComponentInstanceDispose(u);
  }
  EXPECT_EQ(AudioComponentInstanceDispose(nullptr), kAudio_ParamError);
  AudioComponentDescription other{kAudioUnitType_Output, fourCC("vpio"), kAudioUnitManufacturer_Apple, 0, 0};
  // The lookup ends in null for a subtype the platform layer does not offer.
  EXPECT_EQ(AudioComponentFindNext(nullptr, &other), nullptr);
}

TEST_F(AudioUnitTest, InjectedUnitFailures) {
  const AudioDeviceID mic = backend_->addDevice(VirtualDeviceSpec::microphone("mic", "Mic"));
  struct Row {
    const char* name;
    VirtualFailure failure;
  } rows[] = {
      {"initialise", [] {
         // Each lambda is called on the spot, so the row stores a finished VirtualFailure. kind
         // picks the HAL call, and unitProperty ties a set-property failure to one property.
         VirtualFailure f;
         f.kind = HalCallKind::AudioUnitInitialize;
         return f;
       }()},
      {"enable I/O", [] {
         VirtualFailure f;
         f.kind = HalCallKind::AudioUnitSetProperty;
         f.unitProperty = kAudioOutputUnitProperty_EnableIO;
         return f;
       }()},
      {"input callback", [] {
         VirtualFailure f;
         f.kind = HalCallKind::AudioUnitSetProperty;
         f.unitProperty = kAudioOutputUnitProperty_SetInputCallback;
         return f;
       }()},
  };
  for (const Row& row : rows) {
    // Without this the failure of the previous row would still be installed.
    backend_->clearFailures();
    VirtualFailure f = row.failure;
    f.status = -4242;
    backend_->injectFailure(f);
    Capture capture;
    AudioUnit u = unit();
    // The injected status has to come back unchanged through the early returns of
    // configureCapture.
    EXPECT_EQ(configureCapture(u, mic, &capture), -4242) << row.name;
  }
  backend_->clearFailures();
  VirtualFailure start;
  start.kind = HalCallKind::AudioOutputUnitStart;
  start.status = -1;
  // Aimed at the start call only, so the whole set-up below still succeeds.
  backend_->injectFailure(start);
  Capture capture;
  AudioUnit u = unit();
  ASSERT_EQ(configureCapture(u, mic, &capture), 0);
  EXPECT_EQ(AudioOutputUnitStart(u), -1);
  // Begins at 7, so a 0 afterwards proves that the property was really written.
  UInt32 running = 7, size = 4;
  EXPECT_EQ(AudioUnitGetProperty(u, kAudioOutputUnitProperty_IsRunning, kAudioUnitScope_Global, 0, &running, &size), 0);
  EXPECT_EQ(running, 0u);
  // A failed start must not leave cycles running behind it.
  backend_->stepIo(1);
  EXPECT_TRUE(capture.frames.empty());
}

TEST_F(AudioUnitTest, OperationLogShowsTheUnitSequence) {
  const AudioDeviceID mic = backend_->addDevice(VirtualDeviceSpec::microphone("mic", "Mic"));
  // Drops what adding the device may have logged, so that the list begins with the unit lookup.
  backend_->clearOperations();
  Capture capture;
  AudioUnit u = unit();
  ASSERT_EQ(configureCapture(u, mic, &capture), 0);
  ASSERT_EQ(AudioOutputUnitStart(u), 0);
  backend_->stepIo(2);
  ASSERT_EQ(AudioOutputUnitStop(u), 0);
  ASSERT_EQ(AudioUnitUninitialize(u), 0);
  // Disposed by hand so that the call appears in the log; units_ is then emptied so that the
  // fixture does not dispose the same handle again.
  ASSERT_EQ(AudioComponentInstanceDispose(u), 0);
  units_.clear();
  const std::string m = std::to_string(mic);
  // Each property line ends in property/scope/element and the status: 8/2/1 is the stream format
  // on the output scope of element 1, and a four-character property prints as its characters. Two
  // cycles ran, yet no AudioUnitRender line is expected, because renders are logged only on
  // request. Changing the order in configureCapture means changing this list.
  const std::vector<std::string> expected{
      "AudioComponentFindNext -> 0",
      "AudioComponentInstanceNew unit1 -> 0",
      "AudioObjectGetPropertyData " + m + " sfmt/inpt/0 -> 0",
      "AudioUnitSetProperty unit1 8/2/1 -> 0",
      "AudioUnitSetProperty unit1 fsiz/0/0 -> 0",
      "AudioUnitSetProperty unit1 2005/0/1 -> 0",
      "AudioUnitSetProperty unit1 2003/1/1 -> 0",
      "AudioUnitSetProperty unit1 2003/2/0 -> 0",
      "AudioUnitSetProperty unit1 2000/0/0 -> 0",
      "AudioUnitInitialize unit1 -> 0",
      "AudioOutputUnitStart unit1 -> 0",
      "AudioOutputUnitStop unit1 -> 0",
      "AudioUnitUninitialize unit1 -> 0",
      "AudioComponentInstanceDispose unit1 -> 0",
  };
  EXPECT_EQ(backend_->operationLines(), expected);

  // With renders logged, each cycle shows its AudioUnitRender.
  backend_->setLogRender(true);
  backend_->clearOperations();
  AudioUnit v = unit();
  ASSERT_EQ(configureCapture(v, mic, &capture), 0);
  ASSERT_EQ(AudioOutputUnitStart(v), 0);
  backend_->stepIo(2);
  const auto lines = backend_->operationLines();
  // Two cycles with one render each. The exact text also pins the numbering: the second unit of
  // this backend is unit2, even though the first is gone.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "AudioUnitRender unit2 -> 0"), 2);
}

TEST_F(AudioUnitTest, HalCallsWorkFromInsideTheIoCallback) {
  const AudioDeviceID mic = backend_->addDevice(VirtualDeviceSpec::microphone("mic", "Mic"));
  Capture capture;
  std::vector<Float32> volumes;
  // Calls the HAL from the unit's thread in the middle of a cycle. Each cycle reads the volume and
  // writes half of it, so every read after the first shows that the previous write took effect.
  capture.inside = [&] {
    const AudioObjectPropertyAddress volm{kAudioDevicePropertyVolumeScalar, kAudioDevicePropertyScopeInput, 0};
    Float32 v = 0;
    UInt32 size = sizeof v;
    AudioObjectGetPropertyData(mic, &volm, 0, nullptr, &size, &v);
    volumes.push_back(v);
    v = v / 2;
    AudioObjectSetPropertyData(mic, &volm, 0, nullptr, sizeof v, &v);
  };
  AudioUnit u = unit();
  ASSERT_EQ(configureCapture(u, mic, &capture), 0);
  ASSERT_EQ(AudioOutputUnitStart(u), 0);
  backend_->stepIo(3);
  ASSERT_EQ(AudioOutputUnitStop(u), 0);
  // Halving is exact in floating point, so plain equality works. The third cycle writes 0.125,
  // which nobody reads.
  EXPECT_EQ(volumes, (std::vector<Float32>{1.0f, 0.5f, 0.25f}));
}

TEST_F(AudioUnitTest, StopFromInsideTheCallbackEndsTheCycles) {
  const AudioDeviceID mic = backend_->addDevice(VirtualDeviceSpec::microphone("mic", "Mic"));
  Capture capture;
  AudioUnit u = unit();
  // Stops the unit from its own callback. The stop cannot wait for that callback without hanging,
  // so it returns and lets the running one finish.
  capture.inside = [&] { AudioOutputUnitStop(u); };
  ASSERT_EQ(configureCapture(u, mic, &capture), 0);
  ASSERT_EQ(AudioOutputUnitStart(u), 0);
  backend_->stepIo(3);
  // The stopping cycle is still recorded, because captureCallback appends after inside returns;
  // the other two steps add nothing.
  EXPECT_EQ(capture.frames.size(), 1u);
  // And it starts again.
  capture.inside = nullptr;
  // Neither the properties nor the initialisation are lost by a stop, so start alone resumes: 1
  // cycle before plus 2 now makes 3.
  ASSERT_EQ(AudioOutputUnitStart(u), 0);
  backend_->stepIo(2);
  EXPECT_EQ(capture.frames.size(), 3u);
}

TEST_F(AudioUnitTest, StopFromAnotherThreadWaitsForTheCycleUnderWay) {
  backend_->setPacing(VirtualBackend::Pacing::Clock);
  auto clock = std::make_shared<dispatch::ManualClock>();
  dispatch::ScopedClock scopedClock(clock);
  const AudioDeviceID mic = backend_->addDevice(VirtualDeviceSpec::microphone("mic", "Mic"));
  Capture capture;
  std::atomic<bool> inCallback{false};
  std::atomic<bool> release{false};
  std::atomic<int> callsAfterStop{0};
  std::atomic<bool> stopped{false};
  // Holds the first cycle open until the test sets release; later cycles pass straight through
  // because release stays true. A call that begins after the stop has returned is counted.
  capture.inside = [&] {
    if (stopped) ++callsAfterStop;
    inCallback = true;
    while (!release) std::this_thread::yield();
  };
  AudioUnit u = unit();
  ASSERT_EQ(configureCapture(u, mic, &capture), 0);
  ASSERT_EQ(AudioOutputUnitStart(u), 0);
  // Makes five cycles of 10 ms due at once, so more are waiting behind the one being held.
  clock->advance(std::chrono::milliseconds(50));
  while (!inCallback) std::this_thread::yield();
  std::atomic<bool> stopReturned{false};
  // The stop waits for the held callback, so it needs a thread of its own; on the test thread
  // nobody would be left to set release.
  std::thread stopper([&] {
    AudioOutputUnitStop(u);
    // Set only after the stop has returned, which is the moment from which no callback may begin.
    stopped = true;
    stopReturned = true;
  });
  // The stop cannot return while the callback runs; let it go.
  EXPECT_FALSE(stopReturned.load());
  release = true;
  stopper.join();
  backend_->waitIoIdle();
  EXPECT_EQ(callsAfterStop.load(), 0);
  std::lock_guard<std::mutex> lock(capture.mutex);
  // How many of the five due cycles run depends on when the stop gets in, so only the bounds are
  // fixed: the held one at least, all five at most.
  EXPECT_GE(capture.frames.size(), 1u);
  EXPECT_LE(capture.frames.size(), 5u);
}

// Runs a probe inside each input cycle of the unit it is set on.
struct CycleProbe {
  AudioUnit unit = nullptr;
  // Has to be set before the first cycle: probeCallback calls it unchecked, and an empty
  // std::function throws.
  std::function<void(const AudioTimeStamp*, UInt32 frames)> inside;
};

OSStatus probeCallback(void* ref, AudioUnitRenderActionFlags*, const AudioTimeStamp* stamp, UInt32, UInt32 frames,
                       AudioBufferList*) {
  static_cast<CycleProbe*>(ref)->inside(stamp, frames);
  return 0;
}

// Takes the place of the callback configureCapture installed, so the Capture records nothing from
// then on. It works on an initialised unit because callback changes apply at once.
OSStatus setProbe(AudioUnit unit, CycleProbe* probe) {
  AURenderCallbackStruct cb{probeCallback, probe};
  return AudioUnitSetProperty(unit, kAudioOutputUnitProperty_SetInputCallback, kAudioUnitScope_Global, 1, &cb,
                              sizeof cb);
}

// The list only points at data, so that memory has to outlive the list. Null with 0 bytes asks
// AudioUnitRender to supply the buffer.
AudioBufferList oneBuffer(void* data, UInt32 bytes) {
  AudioBufferList list;
  list.mNumberBuffers = 1;
  list.mBuffers[0] = AudioBuffer{1, bytes, data};
  return list;
}

TEST_F(AudioUnitTest, RenderWithoutABufferHandsOutTheCycleInput) {
  const AudioDeviceID mic = backend_->addDevice(VirtualDeviceSpec::microphone("mic", "Mic"));
  backend_->setInputSine(mic, 1100, -6.0);
  Capture capture;
  AudioUnit u = unit();
  ASSERT_EQ(configureCapture(u, mic, &capture), 0);
  const UInt32 ch = capture.channels;
  CycleProbe probe;
  std::vector<std::vector<float>> inPlace, copied;
  probe.inside = [&](const AudioTimeStamp* stamp, UInt32 frames) {
    AudioUnitRenderActionFlags flags = 0;
    AudioBufferList none = oneBuffer(nullptr, 0);
    // With a null mData the unit points the buffer at memory of its own and fills in the byte
    // size.
    ASSERT_EQ(AudioUnitRender(u, &flags, stamp, 1, frames, &none), 0);
    ASSERT_NE(none.mBuffers[0].mData, nullptr);
    ASSERT_EQ(none.mBuffers[0].mDataByteSize, frames * ch * sizeof(float));
    const auto* data = static_cast<const float*>(none.mBuffers[0].mData);
    // Copied while the cycle is still running, so the comparison later does not depend on how long
    // the unit keeps that memory.
    inPlace.emplace_back(data, data + frames * ch);
    // -9 lies far outside the tone's range, so any sample the render left unwritten would stand
    // out.
    std::vector<float> own(frames * ch, -9.0f);
    AudioBufferList list = oneBuffer(own.data(), UInt32(own.size() * sizeof(float)));
    // A second render in the same cycle delivers the same input again: reading does not use it up.
    ASSERT_EQ(AudioUnitRender(u, &flags, stamp, 1, frames, &list), 0);
    EXPECT_EQ(list.mBuffers[0].mData, own.data());  // a caller's buffer stays the caller's
    copied.push_back(own);
  };
  ASSERT_EQ(setProbe(u, &probe), 0);
  ASSERT_EQ(AudioOutputUnitStart(u), 0);
  backend_->stepIo(3);
  ASSERT_EQ(AudioOutputUnitStop(u), 0);
  ASSERT_EQ(inPlace.size(), 3u);
  EXPECT_EQ(inPlace, copied);
  // Each cycle's own input, the tone going on across them.
  const double amplitude = std::pow(10.0, -6.0 / 20);
  for (size_t cycle = 0; cycle < inPlace.size(); ++cycle) {
    for (size_t i = 0; i < 480; ++i) {
      const double n = double(cycle * 480 + i);
      ASSERT_NEAR(inPlace[cycle][i * ch], amplitude * std::sin(2 * M_PI * 1100.0 * n / 48000), 1e-5)
          << "cycle " << cycle << " frame " << i;
    }
  }
}

TEST_F(AudioUnitTest, RenderInsideTheCycleChecksLikeEveryCall) {
  const AudioDeviceID mic = backend_->addDevice(VirtualDeviceSpec::microphone("mic", "Mic"));
  struct Row {
    const char* name;
    OSStatus status;
    // self is the unit whose cycle is running, other one that was created but never set up. The
    // rows pass null for flags and time stamp, which the render accepts, so the status comes from
    // the condition named in the row.
    std::function<OSStatus(AudioUnit self, AudioUnit other, UInt32 frames)> call;
  } rows[] = {
      {"caller's buffer too small", kAudioUnitErr_TooManyFramesToProcess,
       [](AudioUnit self, AudioUnit, UInt32 frames) {
         // 64 bytes, against at least 480 * 4 = 1920 for the cycle.
         float small[16];
         AudioBufferList list = oneBuffer(small, sizeof small);
         return AudioUnitRender(self, nullptr, nullptr, 1, frames, &list);
       }},
      {"more frames than the cycle, no buffer", kAudioUnitErr_TooManyFramesToProcess,
       [](AudioUnit self, AudioUnit, UInt32 frames) {
         AudioBufferList list = oneBuffer(nullptr, 0);
         // One frame more than the cycle holds; with no caller's buffer involved, the cycle itself
         // sets the limit.
         return AudioUnitRender(self, nullptr, nullptr, 1, frames + 1, &list);
       }},
      {"output bus", kAudioUnitErr_InvalidElement,
       [](AudioUnit self, AudioUnit, UInt32 frames) {
         AudioBufferList list = oneBuffer(nullptr, 0);
         return AudioUnitRender(self, nullptr, nullptr, 0, frames, &list);
       }},
      {"no buffer list", kAudio_ParamError,
       [](AudioUnit self, AudioUnit, UInt32 frames) {
         return AudioUnitRender(self, nullptr, nullptr, 1, frames, nullptr);
       }},
      {"another unit from inside this cycle", kAudioUnitErr_CannotDoInCurrentContext,
       [](AudioUnit, AudioUnit other, UInt32 frames) {
         AudioBufferList list = oneBuffer(nullptr, 0);
         // Being on a cycle's thread is not enough: the unit asked has to be the one whose cycle
         // it is.
         return AudioUnitRender(other, nullptr, nullptr, 1, frames, &list);
       }},
      {"disposed inside its own cycle is stale", kAudio_ParamError,
       [](AudioUnit self, AudioUnit, UInt32 frames) {
         // The handle goes stale at once, although the callback of that unit is still on the
         // stack.
         AudioComponentInstanceDispose(self);
         AudioBufferList list = oneBuffer(nullptr, 0);
         return AudioUnitRender(self, nullptr, nullptr, 1, frames, &list);
       }},
  };
  for (const Row& row : rows) {
    Capture capture;
    // Created outside units_ because one row disposes it; other is left to the fixture.
    AudioUnit self = newUnit();
    AudioUnit other = unit();
    ASSERT_EQ(configureCapture(self, mic, &capture), 0) << row.name;
    CycleProbe probe;
    std::vector<OSStatus> seen;
    probe.inside = [&](const AudioTimeStamp*, UInt32 frames) { seen.push_back(row.call(self, other, frames)); };
    ASSERT_EQ(setProbe(self, &probe), 0);
    ASSERT_EQ(AudioOutputUnitStart(self), 0);
    backend_->stepIo(1);
    // A single entry also confirms that the probe ran exactly once.
    EXPECT_EQ(seen, std::vector<OSStatus>{row.status}) << row.name;
    AudioComponentInstanceDispose(self);
  }

  // An injected render failure reaches renders inside the cycle too.
  VirtualFailure f;
  f.kind = HalCallKind::AudioUnitRender;
  f.status = -4242;
  backend_->injectFailure(f);
  Capture capture;
  AudioUnit u = unit();
  ASSERT_EQ(configureCapture(u, mic, &capture), 0);
  ASSERT_EQ(AudioOutputUnitStart(u), 0);
  backend_->stepIo(1);
  // The failure arrives through captureCallback, which stores the render's status without ending
  // the cycle.
  EXPECT_EQ(capture.renders, std::vector<OSStatus>{-4242});
}

TEST_F(AudioUnitTest, CycleStampsCarryTheInstalledClock) {
  // Starts at 5 s rather than 0, so a stamp that ignored the installed clock would not match by
  // chance.
  auto clock = std::make_shared<dispatch::ManualClock>(dispatch::TimePoint{std::chrono::seconds(5)});
  dispatch::ScopedClock scopedClock(clock);
  const AudioDeviceID mic = backend_->addDevice(VirtualDeviceSpec::microphone("mic", "Mic"));
  Capture capture;
  AudioUnit u = unit();
  ASSERT_EQ(configureCapture(u, mic, &capture), 0);
  CycleProbe probe;
  std::vector<UInt64> hostTimes;
  std::vector<Float64> sampleTimes;
  probe.inside = [&](const AudioTimeStamp* stamp, UInt32) {
    EXPECT_TRUE(stamp->mFlags & kAudioTimeStampHostTimeValid);
    hostTimes.push_back(stamp->mHostTime);
    sampleTimes.push_back(stamp->mSampleTime);
  };
  ASSERT_EQ(setProbe(u, &probe), 0);
  ASSERT_EQ(AudioOutputUnitStart(u), 0);
  backend_->stepIo(1);
  clock->advance(std::chrono::milliseconds(20));
  backend_->stepIo(1);
  ASSERT_EQ(AudioOutputUnitStop(u), 0);
  const UInt64 ns5s = 5'000'000'000ull;
  // Host time follows the clock, not the audio: a cycle lasts 10 ms, but the stamps lie 20 ms
  // apart because the test advanced the clock by that much.
  EXPECT_EQ(hostTimes, (std::vector<UInt64>{ns5s, ns5s + 20'000'000ull}));
  // Sample time counts delivered frames from the start and takes no notice of the clock.
  EXPECT_EQ(sampleTimes, (std::vector<Float64>{0, 480}));
}

TEST_F(AudioUnitTest, BenchmarkCyclesRunOnTheCallingThread) {
  const AudioDeviceID mic = backend_->addDevice(VirtualDeviceSpec::microphone("mic", "Mic"));
  Capture capture;
  AudioUnit u = unit();
  ASSERT_EQ(configureCapture(u, mic, &capture), 0);
  ASSERT_EQ(AudioOutputUnitStart(u), 0);
  backend_->runIoOnThisThread(2);
  // The opposite of stepIo: no cycle thread is involved, which suits measuring.
  EXPECT_EQ(capture.threads, std::vector<std::thread::id>(2, std::this_thread::get_id()));
  EXPECT_EQ(capture.renders, std::vector<OSStatus>(2, 0));
}

TEST_F(AudioUnitTest, RemovedDeviceDeliversNothingAndItsReturnIsANewDevice) {
  const AudioDeviceID mic = backend_->addDevice(VirtualDeviceSpec::microphone("usb", "USB"));
  Capture capture;
  AudioUnit u = unit();
  ASSERT_EQ(configureCapture(u, mic, &capture), 0);
  ASSERT_EQ(AudioOutputUnitStart(u), 0);
  backend_->stepIo(1);
  // Removed while the unit is still started; the steps that follow must neither fail nor call
  // back.
  backend_->removeDevice(mic);
  backend_->stepIo(2);
  // Same uid, but a new device id. The unit stays bound to the old id, so the returning device
  // does not revive it.
  const AudioDeviceID again = backend_->addDevice(VirtualDeviceSpec::microphone("usb", "USB"));
  backend_->stepIo(2);
  EXPECT_NE(again, mic);
  EXPECT_EQ(capture.frames.size(), 1u);
}

}  // namespace
}  // namespace platform::audio

namespace platform::audio {
namespace {

OSStatus countCalls(AudioObjectID, UInt32, const AudioObjectPropertyAddress*, void* data) {
  // Atomic because notifications may arrive on a thread other than the one reading the count.
  ++*static_cast<std::atomic<int>*>(data);
  return 0;
}

// Start, stop, property writes, device churn and listeners from several
// threads while the clock drives the cycles; run under ThreadSanitizer.
TEST_F(AudioUnitTest, ConcurrentControlWhileCyclesRun) {
  backend_->setPacing(VirtualBackend::Pacing::Clock);
  auto clock = std::make_shared<dispatch::ManualClock>();
  dispatch::ScopedClock scopedClock(clock);
  const AudioDeviceID mic = backend_->addDevice(VirtualDeviceSpec::microphone("mic", "Mic"));
  backend_->setInputSine(mic, 440, -20);
  std::atomic<int> notified{0};
  const AudioObjectPropertyAddress volm{kAudioDevicePropertyVolumeScalar, kAudioDevicePropertyScopeInput, 0};
  ASSERT_EQ(AudioObjectAddPropertyListener(mic, &volm, countCalls, &notified), 0);
  Capture capture;
  AudioUnit u = unit();
  ASSERT_EQ(configureCapture(u, mic, &capture), 0);

  std::atomic<bool> done{false};
  std::thread ticker([&] {
    // Each turn makes one more 10 ms cycle due and keeps going until both control threads are
    // finished.
    while (!done) {
      clock->advance(std::chrono::milliseconds(10));
      std::this_thread::yield();
    }
  });
  auto control = [&](int seed) {
    for (int i = 0; i < 200; ++i) {
      // With seeds 0 and 1 the threads are out of phase: at the same i one starts the unit while
      // the other stops it. Start and stop results are ignored, since either may find the unit
      // already in that state.
      if ((i + seed) % 2 == 0) {
        AudioOutputUnitStart(u);
      } else {
        AudioOutputUnitStop(u);
      }
      Float32 v = float(i % 10) / 10;
      AudioObjectSetPropertyData(mic, &volm, 0, nullptr, sizeof v, &v);
      // One uid per thread, so neither removes the other's device. In the first round there is
      // nothing to remove yet, and that result is ignored too.
      const std::string uid = "churn" + std::to_string(seed);
      backend_->removeDevice(backend_->deviceId(uid));
      backend_->addDevice(VirtualDeviceSpec::speaker(uid, uid));
    }
  };
  std::thread a(control, 0), b(control, 1);
  a.join();
  b.join();
  done = true;
  ticker.join();
  // The thread with seed 1 ends on a start (199 + 1 is even), so the unit may still be running
  // here.
  AudioOutputUnitStop(u);
  // Waits for notifications still on their way; counting before this could come up short.
  AudioHardwareFlushListeners();
  // Removed with the same address, function and pointer it was added with, before notified goes
  // out of scope.
  AudioObjectRemovePropertyListener(mic, &volm, countCalls, &notified);
  // Two threads of 200 writes. Both can write the same value in a row, so the count holds only if
  // each write notifies, whether or not the value changed, and none are merged.
  EXPECT_EQ(notified.load(), 400);
  std::lock_guard<std::mutex> lock(capture.mutex);
  // However starts and stops interleave, a cycle must never be short or fail to render.
  for (UInt32 f : capture.frames) ASSERT_EQ(f, 480u);
  for (OSStatus s : capture.renders) ASSERT_EQ(s, 0);
}

}  // namespace
}  // namespace platform::audio
