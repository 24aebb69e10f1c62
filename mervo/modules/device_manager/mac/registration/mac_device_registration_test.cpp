// A program of its own that names none of the platform's camera, microphone
// or speaker classes: what the SDK's start-up (making the device manager)
// and the public getters give it on the virtual devices.
#include "mervo/modules/device_manager/mac/mac_device_manager.h"
#include "mervo/modules/media_source/media_registry.h"
#include "mervo/modules/sink/sink.h"
#include "platform/audio/backend.h"
#include "platform/audio/virtual_backend.h"
#include "platform/video/capture/capture_backend.h"
#include "platform/video/capture/virtual_camera_backend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

namespace mervo {
namespace {

namespace pa = platform::audio;
namespace pv = platform::video;

std::vector<std::string> namesOf(NqDeviceCollection* collection) {
  std::vector<std::string> names;
  if (collection == nullptr) return names;
  for (int32_t i = 0; i < collection->getCount(); ++i) names.emplace_back(collection->getDeviceName(uint32_t(i)));
  collection->release();
  return names;
}

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  return text;
}

TEST(MacDeviceRegistrationTest, TheDeviceManagerAloneMakesEveryLocalDeviceAvailable) {
  const auto audio = pa::VirtualBackend::create();
  audio->setPacing(pa::VirtualBackend::Pacing::Test);
  const pa::ScopedBackend scopedAudio(audio);
  const auto camera = pv::VirtualCameraBackend::create();
  const pv::ScopedBackend scopedCamera(camera);
  audio->setDefaultDevice(true, audio->addDevice(pa::VirtualDeviceSpec::microphone("desk-mic", "Desk Mic")));
  audio->setDefaultDevice(false, audio->addDevice(pa::VirtualDeviceSpec::speaker("desk-speaker", "Desk Speaker")));
  camera->addCamera(pv::VirtualCameraSpec::camera("cam-1", "Desk Camera", {{1280, 720}}));

  // Before the start-up nothing is there, and nothing says why.
  MediaRegistry& registry = MediaRegistry::GetInstance();
  EXPECT_EQ(registry.getCameraSource(), nullptr);

  MacDeviceManager manager;
  EXPECT_EQ(namesOf(manager.getDevicesList(MacDeviceManager::kMicrophone)), std::vector<std::string>{"Desk Mic"});
  EXPECT_EQ(namesOf(manager.getDevicesList(MacDeviceManager::kSpeaker)), std::vector<std::string>{"Desk Speaker"});
  EXPECT_EQ(namesOf(manager.getDevicesList(MacDeviceManager::kCamera)), std::vector<std::string>{"Desk Camera"});

  const std::shared_ptr<AudioSource> microphone = registry.getMicrophoneSource();
  ASSERT_NE(microphone, nullptr);
  EXPECT_EQ(microphone->GetCurrentDeviceName(), upper("Desk Mic"));
  const std::shared_ptr<VideoSource> cameraSource = registry.getCameraSource();
  ASSERT_NE(cameraSource, nullptr);
  EXPECT_TRUE(cameraSource->SetCurrentDevice("cam-1").ok());
  EXPECT_NE(registry.getSpeakerSink(), nullptr);
  // A second device manager registers nothing new: the same objects.
  MacDeviceManager again;
  EXPECT_EQ(registry.getMicrophoneSource(), microphone);
  EXPECT_EQ(registry.getCameraSource(), cameraSource);
}

}  // namespace
}  // namespace mervo
