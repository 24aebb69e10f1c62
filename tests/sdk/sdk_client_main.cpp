// The SDK client program: the public SDK on the real engine, driven by a
// script of API calls, printing every callback as a JSON line.

#include "mervo/common/foundation/log/log_core.h"
#include "mervo/modules/core/testing/video_test_pattern.h"
#include "mervo/mervo_sdk/include/nq_rtc_cloud_impl.h"
#include "platform/audio/pulse/pulse_backend.h"
#include "platform/audio/virtual_backend.h"
#include "platform/screen/virtual_backend.h"
#include "platform/screen/x11/x11_screen_backend.h"
#include "platform/video/capture/capture_backend.h"
#include "platform/video/capture/virtual_camera_backend.h"
#include "tests/sdk/sdk_client_callback.h"
#include "tests/sdk/sdk_client_options.h"
#include "tests/sdk/sdk_client_runner.h"

#include <pthread.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using sdkclient::Options;

// The SDK's own log lines go to stderr, one write a line, so stdout holds
// only the program's JSON lines.
void writeLogLine(int, const char* data, int len) {
  // A zero or negative length gives an empty string, which goes out as a bare newline. The empty
  // test has to come first, since back() on an empty string is undefined.
  std::string line(data, static_cast<size_t>(len > 0 ? len : 0));
  if (line.empty() || line.back() != '\n') line += '\n';
  const ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}

// Holds the virtual audio backend for saveSpeakerPlayed, which the runner calls as a plain
// function with no backend argument. installBackends assigns through the returned reference before
// the command thread starts, so no lock is needed. It stays null when PulseAudio is chosen.
std::shared_ptr<platform::audio::VirtualBackend>& virtualAudio() {
  static std::shared_ptr<platform::audio::VirtualBackend> backend;
  return backend;
}

// What the virtual speaker played, its first channel as raw float32.
nlohmann::json saveSpeakerPlayed(const std::string& path) {
  const std::shared_ptr<platform::audio::VirtualBackend>& audio = virtualAudio();
  // With PulseAudio there is no recording to save: the answer is JSON null, distinct from the
  // error object of a failed write.
  if (!audio) return nullptr;
  const platform::audio::VirtualRecording played = audio->played(audio->deviceId("virtual-speaker"));
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  const size_t frames = played.frames();
  for (size_t i = 0; i < frames; ++i) {
    // Samples are interleaved, so the first channel of frame i sits at i * channels: with two
    // channels, frame 3 is read from index 6.
    const float sample = played.samples[i * played.channels];
    file.write(reinterpret_cast<const char*>(&sample), sizeof sample);
  }
  // Closing flushes the buffer, so the test after it catches a failed open, a failed write and a
  // failed flush alike.
  file.close();
  if (!file) return {{"error", "cannot write the file"}};
  return {{"sampleRate", played.sampleRate}, {"channels", played.channels}, {"frames", frames}};
}

// The numbered test pattern as the camera's NV12 picture: frame n carries n.
void paintTestPattern(uint64_t counter, int width, int height, uint8_t* luma, size_t lumaStride, uint8_t* chroma,
                      size_t chromaStride) {
  // Kept between frames so that a steady picture size allocates once; one buffer per thread means
  // concurrent callers need no lock.
  thread_local std::vector<uint8_t> i420;
  const int chromaWidth = width / 2;
  const int chromaHeight = height / 2;
  i420.resize(mervo::testing::VideoTestPattern::i420Size(width, height));
  mervo::testing::VideoTestPattern::render(static_cast<uint32_t>(counter), width, height, i420.data());
  // The rendered rows are packed, while the target's stride may be wider than the picture, so each
  // row is copied on its own.
  for (int y = 0; y < height; ++y) std::memcpy(luma + y * lumaStride, i420.data() + size_t(y) * width, size_t(width));
  // The planes lie one after another: at 640x480, U starts at byte 307200 and V at 384000, each
  // 320x240. The halving expects even sizes.
  const uint8_t* u = i420.data() + size_t(width) * height;
  const uint8_t* v = u + size_t(chromaWidth) * chromaHeight;
  for (int y = 0; y < chromaHeight; ++y) {
    uint8_t* line = chroma + y * chromaStride;
    for (int x = 0; x < chromaWidth; ++x) {
      // NV12 keeps both chroma planes in one, U before V: column 5 fills bytes 10 and 11 of the
      // row.
      line[2 * x] = u[y * chromaWidth + x];
      line[2 * x + 1] = v[y * chromaWidth + x];
    }
  }
}

// The audio commands on the virtual backend's microphone and speaker.
class VirtualDevices final : public sdkclient::VirtualAudio {
 public:
  explicit VirtualDevices(std::shared_ptr<platform::audio::VirtualBackend> backend) : backend_(std::move(backend)) {}
  void inputSine(double frequency, double dbfs) override { backend_->setInputSine(mic(), frequency, dbfs); }
  bool inputWav(const std::string& path) override { return backend_->setInputWav(mic(), path); }
  void inputSilence() override { backend_->setInputSilence(mic()); }
  std::optional<Played> writePlayed(const std::string& path) override {
    const platform::audio::VirtualRecording recording = backend_->played(backend_->deviceId(kSpeaker));
    Played played;
    // Taken right after the recording is fetched and before the WAV is written, so the time spent
    // on the file does not shift it.
    played.unixMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    played.frames = static_cast<int64_t>(recording.frames());
    played.channels = recording.channels;
    played.sampleRate = static_cast<int64_t>(recording.sampleRate);
    if (!writeWav(path, recording)) return std::nullopt;
    return played;
  }

  static constexpr const char* kMicrophone = "virtual-mic";
  static constexpr const char* kSpeaker = "virtual-speaker";

 private:
  platform::audio::AudioObjectID mic() const { return backend_->deviceId(kMicrophone); }
  // Float samples as 16-bit PCM, clipped.
  static bool writeWav(const std::string& path, const platform::audio::VirtualRecording& recording) {
    // Appends the low bytes of a value, lowest first, as WAV wants on any host: 48000 (0xBB80) in
    // four bytes becomes 80 BB 00 00.
    const auto le = [](std::string& out, uint32_t value, int bytes) {
      for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    };
    // An empty recording may carry no channels or rate; these fallbacks keep zeros out of the
    // header and leave the samples untouched.
    const uint32_t channels = std::max<uint32_t>(recording.channels, 1);
    const uint32_t rate = static_cast<uint32_t>(recording.sampleRate > 0 ? recording.sampleRate : 48000);
    // The sample count already covers all channels, two bytes each: one second of stereo at 48000
    // Hz is 96000 samples, 192000 bytes.
    const uint32_t dataBytes = static_cast<uint32_t>(recording.samples.size() * 2);
    std::string out = "RIFF";
    // The RIFF size leaves out its own first 8 bytes: 36 bytes of header remain, so 192000 bytes
    // of data give 192036.
    le(out, 36 + dataBytes, 4);
    out += "WAVEfmt ";
    le(out, 16, 4);
    le(out, 1, 2);
    le(out, channels, 2);
    le(out, rate, 4);
    le(out, rate * channels * 2, 4);
    le(out, channels * 2, 2);
    le(out, 16, 2);
    out += "data";
    le(out, dataBytes, 4);
    out.reserve(out.size() + dataBytes);
    for (const float sample : recording.samples) {
      // Clamped before scaling, because 1.5 would otherwise become about 49151 and wrap to a
      // negative 16-bit value. 0.5 gives 16384 and -1.0 gives -32767.
      const long value = std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767.0f);
      le(out, static_cast<uint32_t>(static_cast<uint16_t>(static_cast<int16_t>(value))), 2);
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    return static_cast<bool>(file);
  }

  std::shared_ptr<platform::audio::VirtualBackend> backend_;
};

// One microphone, one speaker, one camera and one screen, so the device
// layers have what a machine has.
// False, with the reason, when a backend asked for cannot be had.
bool installBackends(const Options& options, std::unique_ptr<VirtualDevices>* devices, std::string* why) {
  // In this branch devices and virtualAudio() both stay empty, which the runner and
  // saveSpeakerPlayed see as null.
  if (options.audio == Options::Audio::Pulse) {
    platform::audio::PulseAudioBackendOptions pulse;
    pulse.server = options.pulseServer;
    pulse.applicationName = "corandel_sdk_client";
    platform::audio::setBackend(platform::audio::createPulseAudioBackend(pulse));
  } else {
    auto audio = platform::audio::VirtualBackend::create();
    // One backend is shared by this holder, the VirtualDevices wrapper and the platform layer, so
    // a tone set by a command reaches the microphone the SDK opens.
    virtualAudio() = audio;
    audio->addDevice(platform::audio::VirtualDeviceSpec::microphone(VirtualDevices::kMicrophone, "Virtual Microphone"));
    audio->addDevice(platform::audio::VirtualDeviceSpec::speaker(VirtualDevices::kSpeaker, "Virtual Speaker"));
    platform::audio::setBackend(audio);
    *devices = std::make_unique<VirtualDevices>(audio);
  }
  if (options.video == Options::Video::System) {
    platform::video::setBackend(platform::video::createSystemCameraBackend());
  } else {
    auto cameras = platform::video::VirtualCameraBackend::create();
    cameras->addCamera(platform::video::VirtualCameraSpec::camera("virtual-camera", "Virtual Camera",
                                                                  {{640, 480}, {1280, 720}}));
    if (options.cameraPattern) {
      std::shared_ptr<std::FILE> stamps;
      if (!options.cameraStamps.empty()) {
        // A shared_ptr given a null pointer with a deleter still calls that deleter, hence the
        // null test after a failed fopen.
        stamps.reset(std::fopen(options.cameraStamps.c_str(), "w"), [](std::FILE* f) {
          if (f != nullptr) std::fclose(f);
        });
        if (!stamps) {
          *why = "cannot write the camera stamps";
          return false;
        }
      }
      // The lambda holds its own reference to the stamps file, so the file stays open for as long
      // as the frame source exists.
      cameras->setSyntheticFrames("virtual-camera", [stamps](uint64_t counter, int width, int height, uint8_t* luma,
                                                             size_t lumaStride, uint8_t* chroma, size_t chromaStride) {
        paintTestPattern(counter, width, height, luma, lumaStride, chroma, chromaStride);
        if (!stamps) return;
        const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
        // One line a frame, its counter and the Unix time in milliseconds after painting; the
        // flush lets a reader follow along while the program runs.
        std::fprintf(stamps.get(), "%llu %lld\n", static_cast<unsigned long long>(counter), now);
        std::fflush(stamps.get());
      });
    }
    platform::video::setBackend(cameras);
  }
  if (options.screen == Options::Screen::X11) {
    auto x11 = platform::screen::x11::createX11ScreenBackend(options.display);
    // A failure here leaves the audio and camera backends already set; main ends the program on
    // false, so nothing is rolled back.
    if (!x11) {
      *why = "no X display";
      return false;
    }
    platform::screen::setBackend(std::move(x11));
  } else {
    auto screens = platform::screen::VirtualScreenBackend::create();
    platform::screen::VirtualScreenSpec screen;
    screen.bounds = {{0, 0}, {1920, 1080}};
    screen.localizedName = "Virtual Screen";
    screens->addScreen(screen);
    platform::screen::setBackend(screens);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  sdkclient::LineWriter out(STDOUT_FILENO);
  std::string error;
  const std::optional<Options> options =
      sdkclient::parseOptions(std::vector<std::string>(argv + 1, argv + argc), &error);
  if (!options) {
    out.write({{"type", "error"}, {"error", error}});
    return 2;
  }
  std::ifstream script;
  // Opened before Qt and the SDK start, so an unreadable script ends the run early with code 2.
  // Without the option the stream stays closed, which the command thread tests later.
  if (!options->script.empty()) {
    script.open(options->script);
    if (!script) {
      out.write({{"type", "error"}, {"error", "cannot read the script"}});
      return 2;
    }
  }
  QCoreApplication app(argc, argv);
  // The log writer and the backends are set before getInstance, so the SDK has both from its
  // creation on.
  mervo::logSetWriter(&writeLogLine);
  std::unique_ptr<VirtualDevices> devices;
  if (!installBackends(*options, &devices, &error)) {
    out.write({{"type", "error"}, {"error", error}});
    return 2;
  }

  sdkclient::CallbackLog log;
  sdkclient::PrintingCallback callback(out, log);
  mervo::NqRTCCloud* cloud = mervo::NqRTCCloudImpl::getInstance();
  if (cloud == nullptr) {
    out.write({{"type", "error"}, {"error", "no SDK instance"}});
    return 1;
  }
  // Otherwise the script registers the callback itself. Either way "ready" is printed only after
  // this choice is carried out.
  if (options->callbackAtStart) cloud->addCallback(&callback);
  out.write({{"type", "ready"}, {"pid", static_cast<int64_t>(::getpid())}});

  // Commands run beside the main thread, whose event loop the SDK's
  // main-queue work needs.
  std::thread commands([&] {
    pthread_setname_np(pthread_self(), "sdk_script");
    sdkclient::ScriptRunner runner(cloud, &callback, out, log, [] { mervo::NqRTCCloudImpl::destroyInstance(); });
    runner.setScenarioHooks({[](uint32_t number, int width, int height, uint8_t* i420) {
                               mervo::testing::VideoTestPattern::render(number, width, height, i420);
                             },
                             saveSpeakerPlayed});
    // Null with PulseAudio. The runner only borrows the pointer; devices belongs to main and
    // outlives the thread, which is joined before main returns.
    runner.setVirtualAudio(devices.get());
    // runAll returns false on a quit. The script runs first, then standard input; a quit in the
    // script means standard input is never read, and finish is called only when the input runs out
    // without one.
    const bool quit = (script.is_open() && !runner.runAll(script)) || !runner.runAll(std::cin);
    if (!quit) runner.finish("end of input");
    // Queued, so the exit runs on the main thread inside its event loop. If the commands end
    // before exec() begins, the event waits for it, whereas a direct exit() call then would have
    // no effect.
    QMetaObject::invokeMethod(&app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
  });
  const int code = app.exec();
  // Joined only after the loop ends: waiting earlier would block the main-queue work that the
  // commands may depend on. The thread uses main's locals by reference, so they must live until
  // here.
  commands.join();
  return code;
}
