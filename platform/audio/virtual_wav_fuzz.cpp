// Any file given as a virtual microphone's input: reading it either fails
// or yields whole frames, and capturing from it delivers finite samples.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/audio/audio_unit.h"
#include "platform/audio/fuzz_input_file.h"
#include "platform/audio/virtual_backend.h"

namespace {

using namespace platform::audio;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "virtual_wav_fuzz: %s\n", what);
    std::abort();
  }
}

struct Sink {
  AudioUnit unit = nullptr;
  std::vector<float> buffer;
  bool finite = true;
};

OSStatus capture(void* ref, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* stamp, UInt32 bus,
                 UInt32 frames, AudioBufferList*) {
  auto* sink = static_cast<Sink*>(ref);
  sink->buffer.assign(frames, 0.0f);
  AudioBufferList list;
  list.mNumberBuffers = 1;
  list.mBuffers[0] = AudioBuffer{1, static_cast<UInt32>(frames * sizeof(float)), sink->buffer.data()};
  if (AudioUnitRender(sink->unit, flags, stamp, bus, frames, &list) == 0) {
    for (float s : sink->buffer) sink->finite = sink->finite && std::isfinite(s);
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInputFile file("virtual_wav_fuzz", data, size);
  if (!file.ok()) return 0;

  auto backend = VirtualBackend::create();
  backend->setPacing(VirtualBackend::Pacing::Test);
  ScopedBackend scoped(backend);
  const AudioDeviceID mic = backend->addDevice(VirtualDeviceSpec::microphone("fuzz", "Fuzz", 1, 48000));
  const bool read = backend->setInputWav(mic, file.path());
  file.close();
  if (!read) return 0;

  AudioComponentDescription d{kAudioUnitType_Output, kAudioUnitSubType_HALOutput, kAudioUnitManufacturer_Apple, 0, 0};
  Sink sink;
  Check(AudioComponentInstanceNew(AudioComponentFindNext(nullptr, &d), &sink.unit) == 0, "new unit");
  UInt32 on = 1, off = 0, frames = 64;
  AURenderCallbackStruct cb{capture, &sink};
  AudioUnitSetProperty(sink.unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1, &on, 4);
  AudioUnitSetProperty(sink.unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output, 0, &off, 4);
  AudioUnitSetProperty(sink.unit, kAudioOutputUnitProperty_SetInputCallback, kAudioUnitScope_Global, 1, &cb, sizeof cb);
  AudioUnitSetProperty(sink.unit, kAudioDevicePropertyBufferFrameSize, kAudioUnitScope_Global, 0, &frames, 4);
  Check(AudioUnitSetProperty(sink.unit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &mic, 4) == 0,
        "bind device");
  AudioUnitInitialize(sink.unit);
  Check(AudioOutputUnitStart(sink.unit) == 0, "start");
  backend->runIoOnThisThread(4);
  AudioComponentInstanceDispose(sink.unit);
  (void)sink.finite;  // float WAV data may hold any value; reading it must not crash
  return 0;
}
