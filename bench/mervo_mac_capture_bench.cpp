// One microphone capture cycle (render from the unit, float to 16-bit,
// delivery to the data block) on a 48 kHz stereo device, beside
// libswresample converting the same 10 ms float buffer to s16, alternating
// in one run.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "bench/mervo_bench_table.h"
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/modules/media_source/mac/nq_mac_audio_capture.h"
#include "mervo/modules/media_source/mac/nq_mac_capture_convert.h"
#include "platform/audio/backend.h"

namespace {

namespace pa = platform::audio;
using SteadyClock = std::chrono::steady_clock;

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr int kFrames = kRate / 100;  // 480, one cycle
constexpr int kCycles = 100;          // one second, looped
// Unsigned to match the backend's Run; the batch loop casts back to int where it mixes with the
// cycle index.
constexpr pa::UInt32 kRatioBatch = 200;
constexpr int kRatioRounds = 20;
constexpr double kNsPerSecond = 1e9;
constexpr double kPerThousand = 1e-3;
constexpr double kPi = 3.14159265358979323846;

constexpr char kCapture48k[] = "mac capture 48k st (k cyc/s)";

// Runs during static initialisation, so the row exists before the ratio benchmark adds to it under
// the same label.
const bool figuresDefined = [] {
  mervo_bench::FigureTable::instance().define(25, kCapture48k, "swresample", ">= 0.9");
  return true;
}();

// One second of a 1 kHz tone at -6 dBFS, right channel quieter.
const std::vector<float>& Tone() {
  static const std::vector<float> tone = [] {
    // 480 frames * 2 channels * 100 cycles = 96,000 floats, left at even indices and right at odd.
    // A period is 48 frames, so a cycle holds ten whole periods and the wrap from cycle 99 to 0 is
    // seamless.
    std::vector<float> samples(static_cast<size_t>(kFrames) * kChannels * kCycles);
    for (size_t n = 0; n < samples.size() / kChannels; ++n) {
      const double phase = 2 * kPi * 1000.0 * static_cast<double>(n) / kRate;
      samples[2 * n] = static_cast<float>(0.5 * std::sin(phase));
      samples[2 * n + 1] = static_cast<float>(0.3 * std::sin(phase + 1.0));
    }
    return samples;
  }();
  return tone;
}

// One 48 kHz stereo microphone whose cycles the benchmark runs on its own
// thread: a cycle is then the layer's unit, the capture's input callback
// (render, conversion, delivery) and nothing of a device model or a thread
// hand-off.
class BenchBackend final : public pa::Backend {
 public:
  // The id the device list and the default input both report. Property reads on an id other than
  // this one or the system object fail with a bad-object error.
  static constexpr pa::AudioObjectID kMic = 2;

  std::string name() const override { return "bench"; }

  // Asks getProperty and discards the value, so the two cannot disagree about what exists. A
  // property added there needs no second entry here.
  bool hasProperty(pa::AudioObjectID object, const pa::AudioObjectPropertyAddress& address) override {
    pa::PropertyValue value;
    return getProperty(object, address, &value) == 0;
  }
  pa::OSStatus isPropertySettable(pa::AudioObjectID, const pa::AudioObjectPropertyAddress&, bool* settable) override {
    *settable = true;
    return 0;
  }
  pa::OSStatus getProperty(pa::AudioObjectID object, const pa::AudioObjectPropertyAddress& address,
                           pa::PropertyValue* value) override {
    // Whatever is not the output scope counts as input, so a query in the global scope also
    // reaches the input-only properties.
    const bool input = address.mScope != pa::kAudioObjectPropertyScopeOutput;
    if (object == pa::kAudioObjectSystemObject) {
      switch (address.mSelector) {
        case pa::kAudioHardwarePropertyDevices: *value = std::vector<pa::AudioObjectID>{kMic}; return 0;
        case pa::kAudioHardwarePropertyDefaultInputDevice: *value = pa::UInt32{kMic}; return 0;
        // 0 is not in the device list: this backend offers a microphone and no output device.
        case pa::kAudioHardwarePropertyDefaultOutputDevice: *value = pa::UInt32{0}; return 0;
      }
      return pa::kAudioHardwareUnknownPropertyError;
    }
    if (object != kMic) return pa::kAudioHardwareBadObjectError;
    // These describe the device as a whole and are answered in either scope. Streams, format,
    // volume and mute come after the scope check, so in the output scope they are reported as
    // unknown.
    switch (address.mSelector) {
      case pa::kAudioDevicePropertyDeviceUID: *value = std::string("bench-mic"); return 0;
      case pa::kAudioObjectPropertyName:
      case pa::kAudioDevicePropertyDeviceName: *value = std::string("Bench Mic"); return 0;
      case pa::kAudioDevicePropertyTransportType: *value = pa::UInt32{pa::kAudioDeviceTransportTypeUSB}; return 0;
      case pa::kAudioDevicePropertyDeviceIsAlive: *value = pa::UInt32{1}; return 0;
      case pa::kAudioDevicePropertyBufferFrameSize: *value = frames_; return 0;
      case pa::kAudioDevicePropertyNominalSampleRate: *value = pa::Float64{kRate}; return 0;
    }
    if (!input) return pa::kAudioHardwareUnknownPropertyError;
    switch (address.mSelector) {
      case pa::kAudioDevicePropertyStreams: *value = std::vector<pa::AudioObjectID>{3}; return 0;
      case pa::kAudioDevicePropertyStreamFormat: *value = pa::floatPackedFormat(kRate, kChannels); return 0;
      case pa::kAudioDevicePropertyVolumeScalar:
        // The volume exists on element 0 alone; asking for it per channel gives an error.
        if (address.mElement != 0) return pa::kAudioHardwareUnknownPropertyError;
        *value = pa::Float32{1.0f};
        return 0;
      case pa::kAudioDevicePropertyMute: *value = pa::UInt32{0}; return 0;
    }
    return pa::kAudioHardwareUnknownPropertyError;
  }
  pa::OSStatus setProperty(pa::AudioObjectID, const pa::AudioObjectPropertyAddress& address,
                           const pa::PropertyValue& value) override {
    // The buffer size is the one setting kept, and a later getProperty returns it. Others report
    // success and change nothing. The value must hold a UInt32, as std::get throws on another
    // alternative.
    if (address.mSelector == pa::kAudioDevicePropertyBufferFrameSize) frames_ = std::get<pa::UInt32>(value);
    return 0;
  }
  // Keeps the client and the request for Run and starts nothing. The client is held as a plain
  // pointer that is not cleared on stop, so it has to outlive the last Run.
  pa::OSStatus openIo(const pa::IoRequest& request, pa::IoClient* client,
                      std::unique_ptr<pa::IoSession>* session) override {
    client_ = client;
    request_ = request;
    *session = std::make_unique<Session>();
    return 0;
  }

  // Runs cycles on the calling thread, the tone looped as the input.
  void Run(pa::UInt32 cycles) {
    for (pa::UInt32 i = 0; i < cycles; ++i) {
      // The offset steps by kFrames while the length comes from the request, so the two must
      // agree. At cycle 99 the data starts at float 95,040 and 480 stereo frames end exactly at
      // 96,000; a 512-frame request would read past the end, which ready() rules out beforehand.
      client_->ioCycle(Tone().data() + size_t(cycle_) * kFrames * kChannels, nullptr, request_.framesPerCycle,
                       sampleTime_);
      // Sample time keeps growing (0, 480, 960, ...) while the tone index wraps, so the client
      // sees a continuous stream.
      sampleTime_ += request_.framesPerCycle;
      cycle_ = (cycle_ + 1) % kCycles;
    }
  }
  // True once a client has opened I/O with 480 frames per cycle, the size the tone is cut into.
  bool ready() const { return client_ != nullptr && request_.framesPerCycle == kFrames; }

 private:
  // No thread sits behind a session, so start and stop have nothing to do; cycles come from Run
  // alone.
  struct Session final : pa::IoSession {
    pa::OSStatus start() override { return 0; }
    pa::OSStatus stop() override { return 0; }
  };

  // Starts at a size other than the bench's 480, until setProperty replaces it.
  pa::UInt32 frames_ = 512;
  pa::IoClient* client_ = nullptr;
  pa::IoRequest request_;
  double sampleTime_ = 0;
  int cycle_ = 0;
};

// The capture object bound to the bench microphone.
class CaptureSide {
 public:
  // The initialiser list sets up the scoped backend before the body asks for the shared capture
  // object, so the capture starts with the bench microphone in place. This relies on backend_ and
  // scoped_ being declared first, in that order.
  CaptureSide() : backend_(std::make_shared<BenchBackend>()), scoped_(backend_) {
    capture_ = mervo::NqMacAudioCapture::sharedInstance();
    // The block captures this, which is why the class cannot be copied and why the destructor
    // stops the capture first.
    capture_->setAudioDataBlock([this](mervo::NqMacCaptureAudioData* data) {
      // Length is taken as bytes of 16-bit samples: a full stereo cycle has 1,920 bytes, so the
      // index is 959, the right channel of the last frame. Convert on the reference side reads the
      // same position.
      sink_ += data->data[data->length / 2 - 1];
      // Deliveries of another length are not counted, so they surface as a mismatch between the
      // two sides.
      frames_ += data->frames == static_cast<uint32_t>(kFrames) ? 1 : 0;
    });
    // The backend is asked only after a successful start, as openIo is what fills in its client
    // and request.
    ok_ = capture_->startAudioCapture() == 0 && backend_->ready();
  }
  // Order matters: stop so that the block is no longer needed, drop this reference, then destroy
  // the shared instance. The members go after the body, so the bench backend is still in place
  // during all of it.
  ~CaptureSide() {
    capture_->stopAudioCapture();
    capture_.reset();
    mervo::NqMacAudioCapture::destroySharedIntance();
  }
  CaptureSide(const CaptureSide&) = delete;
  CaptureSide& operator=(const CaptureSide&) = delete;

  bool ok() const { return ok_; }
  void Run(pa::UInt32 cycles) { backend_->Run(cycles); }
  int64_t frames() const { return frames_; }
  int64_t sink() const { return sink_; }

 private:
  std::shared_ptr<BenchBackend> backend_;
  pa::ScopedBackend scoped_;
  std::shared_ptr<mervo::NqMacAudioCapture> capture_;
  bool ok_ = false;
  int64_t sink_ = 0;
  int64_t frames_ = 0;
};

// libswresample set up for the same conversion: no resampling, flt to s16.
class SwresampleSide {
 public:
  SwresampleSide() {
    AVChannelLayout layout;
    av_channel_layout_default(&layout, kChannels);
    // Layout and rate are the same on both ends, leaving the sample format as the only difference.
    // A failed allocation skips swr_init; swr_free accepts the null context that remains.
    ok_ = swr_alloc_set_opts2(&swr_, &layout, AV_SAMPLE_FMT_S16, kRate, &layout, AV_SAMPLE_FMT_FLT, kRate, 0,
                              nullptr) == 0 &&
          swr_init(swr_) == 0;
    output_.resize(static_cast<size_t>(kFrames) * kChannels);
  }
  ~SwresampleSide() { swr_free(&swr_); }
  SwresampleSide(const SwresampleSide&) = delete;
  SwresampleSide& operator=(const SwresampleSide&) = delete;

  bool ok() const { return ok_; }
  // The cycle must be in 0..99. Both formats are interleaved, so one pointer per direction covers
  // both channels.
  void Convert(int cycle) {
    const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(Tone().data() + cycle * kFrames * kChannels)};
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(output_.data())};
    // swr_convert returns samples per channel, or a negative value on error. With equal rates a
    // full conversion gives back 480, and anything else goes uncounted.
    if (swr_convert(swr_, out, kFrames, in, kFrames) == kFrames) {
      sink_ += output_.back();
      ++frames_;
    }
  }
  int64_t frames() const { return frames_; }
  int64_t sink() const { return sink_; }

 private:
  SwrContext* swr_ = nullptr;
  std::vector<int16_t> output_;
  bool ok_ = false;
  int64_t sink_ = 0;
  int64_t frames_ = 0;
};

void QuietLog() { mervo::logSetLevel(mervo::kLogError); }

void BM_SwresampleFloatToS16Stereo48k(benchmark::State& state) {
  QuietLog();
  SwresampleSide side;
  if (!side.ok()) state.SkipWithError("swresample set-up failed");
  int cycle = 0;
  for (auto _ : state) {
    side.Convert(cycle);
    cycle = (cycle + 1) % kCycles;
  }
  benchmark::DoNotOptimize(side.sink());
  state.SetItemsProcessed(side.frames());
}
BENCHMARK(BM_SwresampleFloatToS16Stereo48k);

void BM_MacCaptureCycleStereo48k(benchmark::State& state) {
  QuietLog();
  CaptureSide side;
  if (!side.ok()) state.SkipWithError("capture did not start");
  // The backend keeps its own place in the tone, so no cycle index is needed here.
  for (auto _ : state) side.Run(1);
  benchmark::DoNotOptimize(side.sink());
  state.SetItemsProcessed(side.frames());
}
BENCHMARK(BM_MacCaptureCycleStereo48k);  // items: cycles

// The conversion of the cycle alone, on the same buffers swresample reads:
// what is left of the cycle beside it is the unit's render and the delivery.
void BM_MacCaptureConversionStereo48k(benchmark::State& state) {
  std::vector<int16_t> output(static_cast<size_t>(kFrames) * kChannels);
  int64_t sink = 0;
  int cycle = 0;
  for (auto _ : state) {
    // The last argument counts samples over both channels, 960, not frames.
    mervo::capture_convert::convert(Tone().data() + cycle * kFrames * kChannels, output.data(), output.size());
    sink += output.back();
    cycle = (cycle + 1) % kCycles;
  }
  benchmark::DoNotOptimize(sink);
  // One call converts one whole cycle, so iterations and cycles are the same number.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MacCaptureConversionStereo48k);  // items: cycles

// Both in alternating batches, so drift hits them alike; the ratio is the
// capture cycle's throughput over swresample's conversion alone.
void BM_MacCaptureOverSwresampleRatio(benchmark::State& state) {
  QuietLog();
  SwresampleSide reference;
  CaptureSide capture;
  if (!reference.ok() || !capture.ok()) state.SkipWithError("set-up failed");
  mervo_bench::PinnedScope pinned(mervo_bench::kLoopCpu);
  double captureNs = 0, referenceNs = 0;
  int64_t cycles = 0;
  int cycle = 0;
  for (auto _ : state) {
    for (int round = 0; round < kRatioRounds; ++round) {
      auto start = SteadyClock::now();
      // The reference takes its position from cycle, while the capture side follows the backend's
      // own index. Both start at 0 and advance by 200 a round, so they convert the same buffers.
      for (pa::UInt32 i = 0; i < kRatioBatch; ++i) reference.Convert((cycle + static_cast<int>(i)) % kCycles);
      referenceNs += std::chrono::duration<double, std::nano>(SteadyClock::now() - start).count();
      start = SteadyClock::now();
      capture.Run(kRatioBatch);
      captureNs += std::chrono::duration<double, std::nano>(SteadyClock::now() - start).count();
      cycle = (cycle + static_cast<int>(kRatioBatch)) % kCycles;
      cycles += kRatioBatch;
    }
  }
  // Each side should have completed 20 * 200 = 4,000 buffers per iteration. If the counts differ,
  // nothing is reported or added to the table.
  if (!mervo_bench::SameWork(state, kCapture48k,
                             {{"10 ms buffers", double(capture.frames()), double(reference.frames())}})) {
    return;
  }
  benchmark::DoNotOptimize(capture.sink() + reference.sink());
  const double referencePerCycle = referenceNs / static_cast<double>(cycles);
  const double capturePerCycle = captureNs / static_cast<double>(cycles);
  state.counters["swresample_ns_per_cycle"] = referencePerCycle;
  state.counters["capture_ns_per_cycle"] = capturePerCycle;
  // Time per cycle is inverse to throughput, so the reference goes on top: 900 ns against 1,000 ns
  // gives 0.9.
  state.counters["ratio"] = referencePerCycle / capturePerCycle;
  std::fprintf(stdout, "\nmac capture 48 kHz stereo 10 ms: swresample %.1f ns, capture cycle %.1f ns, ratio %.3f\n",
               referencePerCycle, capturePerCycle, referencePerCycle / capturePerCycle);
  mervo_bench::FigureTable& table = mervo_bench::FigureTable::instance();
  // 2,500 ns per cycle is 400,000 cycles per second, entered as 400.
  table.addOurs(kCapture48k, kNsPerSecond / capturePerCycle * kPerThousand);
  table.addReference(kCapture48k, kNsPerSecond / referencePerCycle * kPerThousand);
}
// The rounds inside a single iteration do the averaging; each repetition sets up both sides again
// and adds one more pair of figures.
BENCHMARK(BM_MacCaptureOverSwresampleRatio)->Iterations(1)->Repetitions(mervo_bench::kRepetitions);

}  // namespace
