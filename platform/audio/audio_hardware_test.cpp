#include "platform/audio/audio_hardware.h"

#include "platform/audio/virtual_backend.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace platform::audio {
namespace {

AudioObjectPropertyAddress at(AudioObjectPropertySelector selector,
                              AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal,
                              AudioObjectPropertyElement element = kAudioObjectPropertyElementMain) {
  return {selector, scope, element};
}

class AudioHardwareTest : public ::testing::Test {
 protected:
  AudioHardwareTest() : backend_(VirtualBackend::create()), scoped_(backend_) {}

  template <typename T>
  OSStatus get(AudioObjectID object, AudioObjectPropertyAddress address, T* out) {
    UInt32 size = sizeof(T);
    return AudioObjectGetPropertyData(object, &address, 0, nullptr, &size, out);
  }

  template <typename T>
  OSStatus set(AudioObjectID object, AudioObjectPropertyAddress address, T value) {
    return AudioObjectSetPropertyData(object, &address, 0, nullptr, sizeof(T), &value);
  }

  std::vector<AudioObjectID> deviceList() {
    const auto address = at(kAudioHardwarePropertyDevices);
    UInt32 size = 0;
    EXPECT_EQ(AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &address, 0, nullptr, &size), 0);
    std::vector<AudioObjectID> ids(size / 4);
    EXPECT_EQ(AudioObjectGetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, &size, ids.data()), 0);
    ids.resize(size / 4);
    return ids;
  }

  std::shared_ptr<VirtualBackend> backend_;
  ScopedBackend scoped_;
};

TEST_F(AudioHardwareTest, DeviceListAndDefaultsFollowTheTable) {
  const AudioObjectID mic = backend_->addDevice(VirtualDeviceSpec::microphone("mic-uid", "Mic"));
  const AudioObjectID spk = backend_->addDevice(VirtualDeviceSpec::speaker("spk-uid", "Speaker"));
  const AudioObjectID usb =
      backend_->addDevice(VirtualDeviceSpec::microphone("usb-uid", "USB Mic", 1, 48000, kAudioDeviceTransportTypeUSB));
  EXPECT_EQ(deviceList(), (std::vector<AudioObjectID>{mic, spk, usb}));

  AudioObjectID id = 0;
  // The first device of a side becomes its default.
  EXPECT_EQ(get(kAudioObjectSystemObject, at(kAudioHardwarePropertyDefaultInputDevice), &id), 0);
  EXPECT_EQ(id, mic);
  EXPECT_EQ(get(kAudioObjectSystemObject, at(kAudioHardwarePropertyDefaultOutputDevice), &id), 0);
  EXPECT_EQ(id, spk);

  EXPECT_EQ(AudioHardwareSetProperty(kAudioHardwarePropertyDefaultInputDevice, sizeof usb, &usb), 0);
  EXPECT_EQ(get(kAudioObjectSystemObject, at(kAudioHardwarePropertyDefaultInputDevice), &id), 0);
  EXPECT_EQ(id, usb);
  // A device without outputs cannot be the default output.
  EXPECT_EQ(set(kAudioObjectSystemObject, at(kAudioHardwarePropertyDefaultOutputDevice), usb),
            kAudioHardwareBadDeviceError);
  EXPECT_EQ(backend_->defaultDevice(false), spk);
}

TEST_F(AudioHardwareTest, DevicePropertiesReadAsEachSelectorStoresThem) {
  VirtualDeviceSpec spec = VirtualDeviceSpec::microphone("uid-1", "Object Name", 2, 44100, kAudioDeviceTransportTypeUSB);
  spec.input.name = "Input Name";
  spec.output.buffers = {2};
  spec.output.transport = kAudioDeviceTransportTypeHDMI;
  spec.bufferFrameSize = 256;
  const AudioObjectID dev = backend_->addDevice(spec);

  std::string uid, objectName;
  EXPECT_EQ(get(dev, at(kAudioDevicePropertyDeviceUID), &uid), 0);
  EXPECT_EQ(uid, "uid-1");
  EXPECT_EQ(get(dev, at(kAudioObjectPropertyName), &objectName), 0);
  EXPECT_EQ(objectName, "Object Name");

  char name[128];
  UInt32 size = sizeof name;
  auto nameIn = at(kAudioDevicePropertyDeviceName, kAudioDevicePropertyScopeInput);
  EXPECT_EQ(AudioObjectGetPropertyData(dev, &nameIn, 0, nullptr, &size, name), 0);
  EXPECT_STREQ(name, "Input Name");
  EXPECT_EQ(size, 11u);
  // A C text is cut to the room given and still ends with NUL.
  size = 6;
  EXPECT_EQ(AudioObjectGetPropertyData(dev, &nameIn, 0, nullptr, &size, name), 0);
  EXPECT_STREQ(name, "Input");
  size = sizeof name;
  auto nameOut = at(kAudioDevicePropertyDeviceName, kAudioDevicePropertyScopeOutput);
  EXPECT_EQ(AudioObjectGetPropertyData(dev, &nameOut, 0, nullptr, &size, name), 0);
  EXPECT_STREQ(name, "Object Name");

  UInt32 transport = 0;
  EXPECT_EQ(get(dev, at(kAudioDevicePropertyTransportType, kAudioDevicePropertyScopeInput), &transport), 0);
  EXPECT_EQ(transport, kAudioDeviceTransportTypeUSB);
  EXPECT_EQ(get(dev, at(kAudioDevicePropertyTransportType, kAudioDevicePropertyScopeOutput), &transport), 0);
  EXPECT_EQ(transport, kAudioDeviceTransportTypeHDMI);

  AudioStreamBasicDescription format;
  EXPECT_EQ(get(dev, at(kAudioDevicePropertyStreamFormat, kAudioDevicePropertyScopeInput), &format), 0);
  EXPECT_EQ(format, floatPackedFormat(44100, 2));
  Float64 rate = 0;
  EXPECT_EQ(get(dev, at(kAudioDevicePropertyNominalSampleRate, kAudioDevicePropertyScopeInput), &rate), 0);
  EXPECT_EQ(rate, 44100);
  UInt32 frames = 0;
  EXPECT_EQ(get(dev, at(kAudioDevicePropertyBufferFrameSize), &frames), 0);
  EXPECT_EQ(frames, 256u);
  EXPECT_EQ(set(dev, at(kAudioDevicePropertyBufferFrameSize), UInt32{441}), 0);
  EXPECT_EQ(get(dev, at(kAudioDevicePropertyBufferFrameSize), &frames), 0);
  EXPECT_EQ(frames, 441u);

  auto streams = at(kAudioDevicePropertyStreams, kAudioDevicePropertyScopeInput);
  EXPECT_EQ(AudioObjectGetPropertyDataSize(dev, &streams, 0, nullptr, &size), 0);
  EXPECT_EQ(size, 4u);
}

TEST_F(AudioHardwareTest, SpeakerHasNoInputSide) {
  const AudioObjectID spk = backend_->addDevice(VirtualDeviceSpec::speaker("spk", "Speaker"));
  UInt32 size = 99;
  auto streams = at(kAudioDevicePropertyStreams, kAudioDevicePropertyScopeInput);
  EXPECT_EQ(AudioObjectGetPropertyDataSize(spk, &streams, 0, nullptr, &size), 0);
  EXPECT_EQ(size, 0u);
  AudioStreamBasicDescription format;
  EXPECT_EQ(get(spk, at(kAudioDevicePropertyStreamFormat, kAudioDevicePropertyScopeInput), &format),
            kAudioHardwareUnknownPropertyError);
}

TEST_F(AudioHardwareTest, StreamConfigurationListsEveryBuffer) {
  VirtualDeviceSpec spec = VirtualDeviceSpec::speaker("multi", "Multi");
  spec.output.buffers = {2, 4, 1};
  const AudioObjectID dev = backend_->addDevice(spec);
  auto address = at(kAudioDevicePropertyStreamConfiguration, kAudioDevicePropertyScopeOutput);

  UInt32 size = 0;
  ASSERT_EQ(AudioObjectGetPropertyDataSize(dev, &address, 0, nullptr, &size), 0);
  EXPECT_EQ(size, audioBufferListSize(3));
  std::vector<unsigned char> bytes(size);
  ASSERT_EQ(AudioObjectGetPropertyData(dev, &address, 0, nullptr, &size, bytes.data()), 0);
  const auto* list = reinterpret_cast<const AudioBufferList*>(bytes.data());
  ASSERT_EQ(list->mNumberBuffers, 3u);
  EXPECT_EQ(list->mBuffers[0].mNumberChannels, 2u);
  EXPECT_EQ(list->mBuffers[1].mNumberChannels, 4u);
  EXPECT_EQ(list->mBuffers[2].mNumberChannels, 1u);

  // A reply with room for one buffer does not hold the list.
  AudioBufferList one;
  size = sizeof one;
  EXPECT_EQ(AudioObjectGetPropertyData(dev, &address, 0, nullptr, &size, &one), kAudioHardwareBadPropertySizeError);

  AudioStreamBasicDescription format;
  EXPECT_EQ(get(dev, at(kAudioDevicePropertyStreamFormat, kAudioDevicePropertyScopeOutput), &format), 0);
  EXPECT_EQ(format.mChannelsPerFrame, 7u);
}

TEST_F(AudioHardwareTest, VolumesOnMainAndChannelElements) {
  VirtualDeviceSpec spec = VirtualDeviceSpec::microphone("mic", "Mic", 2);
  spec.input.mainVolume.reset();
  spec.input.channelVolumes = {0.5f, 0.7f};
  const AudioObjectID perChannel = backend_->addDevice(spec);
  const AudioObjectID mainOnly = backend_->addDevice(VirtualDeviceSpec::microphone("mic2", "Mic 2"));
  const auto in = kAudioDevicePropertyScopeInput;

  struct Row {
    const char* name;
    AudioObjectID device;
    AudioObjectPropertyElement element;
    bool has;
    Float32 value;
  } rows[] = {
      {"per-channel device has no main volume", perChannel, 0, false, 0},
      {"channel 1", perChannel, 1, true, 0.5f},
      {"channel 2", perChannel, 2, true, 0.7f},
      {"no channel 3", perChannel, 3, false, 0},
      {"main-only device", mainOnly, 0, true, 1.0f},
      {"main-only device has no channel 1", mainOnly, 1, false, 0},
  };
  for (const Row& row : rows) {
    auto address = at(kAudioDevicePropertyVolumeScalar, in, row.element);
    EXPECT_EQ(AudioObjectHasProperty(row.device, &address), row.has) << row.name;
    Float32 v = -1;
    const OSStatus status = get(row.device, address, &v);
    EXPECT_EQ(status == 0, row.has) << row.name;
    if (row.has) {
      EXPECT_FLOAT_EQ(v, row.value) << row.name;
    }
  }

  Boolean settable = false;
  auto channel2 = at(kAudioDevicePropertyVolumeScalar, in, 2);
  EXPECT_EQ(AudioObjectIsPropertySettable(perChannel, &channel2, &settable), 0);
  EXPECT_TRUE(settable);
  EXPECT_EQ(set(perChannel, channel2, Float32{0.25f}), 0);
  EXPECT_FLOAT_EQ(*backend_->volume(perChannel, in, 2), 0.25f);
  EXPECT_FLOAT_EQ(*backend_->volume(perChannel, in, 1), 0.5f);

  backend_->setVolumeSettable(mainOnly, in, false);
  auto main = at(kAudioDevicePropertyVolumeScalar, in, 0);
  EXPECT_EQ(AudioObjectIsPropertySettable(mainOnly, &main, &settable), 0);
  EXPECT_FALSE(settable);
  EXPECT_EQ(set(mainOnly, main, Float32{0.1f}), kAudioHardwareIllegalOperationError);
}

TEST_F(AudioHardwareTest, MuteReadsAndWrites) {
  const AudioObjectID mic = backend_->addDevice(VirtualDeviceSpec::microphone("mic", "Mic"));
  const auto mute = at(kAudioDevicePropertyMute, kAudioDevicePropertyScopeInput);
  UInt32 value = 7;
  EXPECT_EQ(get(mic, mute, &value), 0);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(set(mic, mute, UInt32{1}), 0);
  EXPECT_EQ(backend_->mute(mic, kAudioDevicePropertyScopeInput), true);
  // The output side of a microphone has no mute.
  EXPECT_EQ(get(mic, at(kAudioDevicePropertyMute, kAudioDevicePropertyScopeOutput), &value),
            kAudioHardwareUnknownPropertyError);
}

TEST_F(AudioHardwareTest, FailuresComeBackAsStatus) {
  const AudioObjectID mic = backend_->addDevice(VirtualDeviceSpec::microphone("mic", "Mic"));
  Float32 v = 0;
  UInt32 u = 0;
  struct Row {
    const char* name;
    OSStatus status;
    std::function<OSStatus()> call;
  } rows[] = {
      {"unknown object", kAudioHardwareBadObjectError,
       [&] { return get(AudioObjectID{999}, at(kAudioDevicePropertyDeviceIsAlive), &u); }},
      {"unknown selector", kAudioHardwareUnknownPropertyError, [&] { return get(mic, at(fourCC("zzzz")), &u); }},
      {"reply too small for a fixed value", kAudioHardwareBadPropertySizeError,
       [&] {
         auto a = at(kAudioDevicePropertyNominalSampleRate);
         UInt32 size = 4;
         Float64 rate;
         return AudioObjectGetPropertyData(mic, &a, 0, nullptr, &size, &rate);
       }},
      {"write of the wrong size", kAudioHardwareBadPropertySizeError,
       [&] { return set(mic, at(kAudioDevicePropertyVolumeScalar, kAudioDevicePropertyScopeInput), Float64{0.5}); }},
      {"read-only property", kAudioHardwareIllegalOperationError,
       [&] { return set(mic, at(kAudioDevicePropertyTransportType), UInt32{0}); }},
      {"null address", kAudio_ParamError,
       [&] {
         UInt32 size = 4;
         return AudioObjectGetPropertyData(mic, nullptr, 0, nullptr, &size, &u);
       }},
  };
  for (const Row& row : rows) EXPECT_EQ(row.call(), row.status) << row.name;
  (void)v;
}

TEST_F(AudioHardwareTest, InjectedFailuresHitOnlyTheMatchingCall) {
  VirtualDeviceSpec spec = VirtualDeviceSpec::microphone("mic", "Mic", 2);
  spec.input.channelVolumes = {0.5f, 0.5f};
  const AudioObjectID mic = backend_->addDevice(spec);
  const auto in = kAudioDevicePropertyScopeInput;
  VirtualFailure failure;
  failure.kind = HalCallKind::AudioObjectSetPropertyData;
  failure.object = mic;
  failure.selector = kAudioDevicePropertyVolumeScalar;
  failure.element = 2;
  failure.status = fourCC("fail");
  backend_->injectFailure(failure);

  EXPECT_EQ(set(mic, at(kAudioDevicePropertyVolumeScalar, in, 1), Float32{0.9f}), 0);
  EXPECT_EQ(set(mic, at(kAudioDevicePropertyVolumeScalar, in, 2), Float32{0.9f}), OSStatus(fourCC("fail")));
  EXPECT_FLOAT_EQ(*backend_->volume(mic, in, 1), 0.9f);
  EXPECT_FLOAT_EQ(*backend_->volume(mic, in, 2), 0.5f);
  EXPECT_EQ(statusText(OSStatus(fourCC("fail"))), "fail");

  // Once, after one matching call passed.
  VirtualFailure once;
  once.kind = HalCallKind::AudioObjectGetPropertyData;
  once.selector = kAudioHardwarePropertyDevices;
  once.skip = 1;
  once.count = 1;
  backend_->injectFailure(once);
  auto devices = at(kAudioHardwarePropertyDevices);
  AudioObjectID ids[4];
  UInt32 size = sizeof ids;
  EXPECT_EQ(AudioObjectGetPropertyData(kAudioObjectSystemObject, &devices, 0, nullptr, &size, ids), 0);
  size = sizeof ids;
  EXPECT_EQ(AudioObjectGetPropertyData(kAudioObjectSystemObject, &devices, 0, nullptr, &size, ids),
            kAudioHardwareUnspecifiedError);
  size = sizeof ids;
  EXPECT_EQ(AudioObjectGetPropertyData(kAudioObjectSystemObject, &devices, 0, nullptr, &size, ids), 0);

  // A failed has-question answers no.
  VirtualFailure has;
  has.kind = HalCallKind::AudioObjectHasProperty;
  backend_->injectFailure(has);
  auto alive = at(kAudioDevicePropertyDeviceIsAlive);
  EXPECT_FALSE(AudioObjectHasProperty(mic, &alive));
  backend_->clearFailures();
  EXPECT_TRUE(AudioObjectHasProperty(mic, &alive));
}

TEST_F(AudioHardwareTest, ReAddedDeviceGetsANewIdUnderTheSameUid) {
  const AudioObjectID first = backend_->addDevice(VirtualDeviceSpec::microphone("usb-mic", "USB Mic"));
  ASSERT_TRUE(backend_->removeDevice(first));
  EXPECT_EQ(backend_->deviceId("usb-mic"), kAudioObjectUnknown);
  std::string uid;
  EXPECT_EQ(get(first, at(kAudioDevicePropertyDeviceUID), &uid), kAudioHardwareBadObjectError);

  const AudioObjectID second = backend_->addDevice(VirtualDeviceSpec::microphone("usb-mic", "USB Mic"));
  EXPECT_NE(second, first);
  EXPECT_EQ(backend_->deviceId("usb-mic"), second);
  EXPECT_EQ(get(second, at(kAudioDevicePropertyDeviceUID), &uid), 0);
  EXPECT_EQ(uid, "usb-mic");
}

TEST_F(AudioHardwareTest, RemovedDefaultFallsToTheFirstRemainingDevice) {
  const AudioObjectID a = backend_->addDevice(VirtualDeviceSpec::microphone("a", "A"));
  const AudioObjectID b = backend_->addDevice(VirtualDeviceSpec::microphone("b", "B"));
  const AudioObjectID c = backend_->addDevice(VirtualDeviceSpec::microphone("c", "C"));
  backend_->setDefaultDevice(true, c);
  backend_->removeDevice(c);
  EXPECT_EQ(backend_->defaultDevice(true), a);
  backend_->removeDevice(a);
  backend_->removeDevice(b);
  EXPECT_EQ(backend_->defaultDevice(true), kAudioObjectUnknown);
}

TEST_F(AudioHardwareTest, OperationLogRecordsEveryCallWithItsResult) {
  const AudioObjectID mic = backend_->addDevice(VirtualDeviceSpec::microphone("mic", "Mic"));
  backend_->clearOperations();
  UInt32 u;
  get(mic, at(kAudioDevicePropertyMute, kAudioDevicePropertyScopeInput), &u);
  get(mic, at(fourCC("zzzz")), &u);
  const std::vector<std::string> expected{
      "AudioObjectGetPropertyData " + std::to_string(mic) + " mute/inpt/0 -> 0",
      "AudioObjectGetPropertyData " + std::to_string(mic) + " zzzz/glob/0 -> who?",
  };
  EXPECT_EQ(backend_->operationLines(), expected);
}

}  // namespace
}  // namespace platform::audio
