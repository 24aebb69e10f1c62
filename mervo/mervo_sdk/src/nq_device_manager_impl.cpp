#include "mervo/mervo_sdk/src/nq_device_manager_impl.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/mervo_sdk/src/nq_device_info_impl.h"
#include "mervo/mervo_sdk/src/nq_rtc_core_callback.h"
#include "mervo/mervo_sdk/src/nq_rtc_video_render_callback_sink.h"
#include "mervo/mervo_sdk/src/type_convert.h"
#include "mervo/modules/media_consumer/mervo_video_consumer.h"
#include "mervo/modules/device_manager/mac/audio_detection.h"
#include "mervo/modules/device_manager/mac/camera_detection.h"
#include "mervo/modules/device_manager/mac/mac_device_manager.h"
#include "mervo/modules/device_manager/mac/nq_mac_microphone_tester.h"
#include "mervo/modules/device_manager/mac/speaker_test.h"
#include "mervo/modules/media_source/mac/mac_camera_source.h"
#include "mervo/modules/media_source/mac/mac_microphone_source.h"
#include "mervo/modules/media_source/media_registry.h"
#include "mervo/modules/sink/mac/mac_render_sink.h"
#include "mervo/modules/sink/mac/mac_speaker_sink.h"

#include <cstring>
#include <string>

namespace mervo {

namespace {

constexpr int32_t kMicrophone = 0;
constexpr int32_t kSpeaker = 1;
constexpr int32_t kCamera = 2;
// The consumer's callback entry of the camera test.
constexpr const char* kCameraTestCallback = "device_manager_camera_test";
constexpr int32_t kFitMode = 1;
constexpr int32_t kMirrored = 1;
constexpr int32_t kNotMirrored = 2;

// The member, obtained from `make` on first use without the lock held:
// making a registry object hooks it into its device's delivery.
template <typename T, typename Make>
std::shared_ptr<T> lazyShare(std::mutex& mutex, std::shared_ptr<T>& member, Make make) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (member) return member;
  }
  std::shared_ptr<T> made = make();
  std::lock_guard<std::mutex> lock(mutex);
  if (!member) member = std::move(made);
  return member;
}

}  // namespace

void NqDeviceInfoImpl::copyText(const char* text, char (&buffer)[kTextBytes]) {
  if (text == nullptr) return;
  size_t length = std::strlen(text);
  if (length >= kTextBytes) {
    length = kTextBytes - 1;
    // Back up over continuation bytes to the lead byte of the cut character.
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  }
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
}

NqDeviceManagerImpl::NqDeviceManagerImpl() : deviceManager_(std::make_shared<MacDeviceManager>()) {
  MERVO_LOG_DEBUG("mervo::NqDeviceManagerImpl::NqDeviceManagerImpl");
}

NqDeviceManagerImpl::~NqDeviceManagerImpl() {
  std::shared_ptr<MERVOVideoConsumer> consumer;
  std::shared_ptr<VideoSource> camera;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    hub_ = nullptr;
    consumer = videoConsumer_;
    camera = cameraSource_;
  }
  // A running camera test ends its deliveries first, as a stop does: once
  // the manager is gone no frame is inside the application's callback or
  // view, and the consumer does not end on the capture thread.
  detachCameraTest(consumer, camera);
  std::lock_guard<std::mutex> lock(mutex_);
  renderCallbackSink_.reset();
  cameraDetection_.reset();
  audioDetection_.reset();
  microphoneTester_.reset();
  speakerTester_.reset();
  renderSink_.reset();
  speakerSink_.reset();
  videoConsumer_.reset();
  microphoneSource_.reset();
  cameraSource_.reset();
  deviceManager_.reset();
}

NqDeviceCollection* NqDeviceManagerImpl::devicesListLocked(int32_t type) {
  if (!deviceManager_) return nullptr;
  return deviceManager_->getDevicesList(type);
}

NqDeviceCollection* NqDeviceManagerImpl::getDevicesList(int32_t type) {
  std::lock_guard<std::mutex> lock(mutex_);
  return devicesListLocked(type);
}

std::shared_ptr<VideoSource> NqDeviceManagerImpl::cameraShare() {
  return lazyShare(mutex_, cameraSource_, [] { return MediaRegistry::GetInstance().getCameraSource(); });
}

std::shared_ptr<AudioSource> NqDeviceManagerImpl::microphoneShare() {
  return lazyShare(mutex_, microphoneSource_, [] { return MediaRegistry::GetInstance().getMicrophoneSource(); });
}

std::shared_ptr<AudioSink> NqDeviceManagerImpl::speakerShare() {
  return lazyShare(mutex_, speakerSink_, [] { return MediaRegistry::GetInstance().getSpeakerSink(); });
}

MicrophoneTest& NqDeviceManagerImpl::microphoneTesterLocked() {
  if (!microphoneTester_) microphoneTester_ = std::make_shared<MicrophoneTest>();
  return *microphoneTester_;
}

SpeakerTest& NqDeviceManagerImpl::speakerTesterLocked() {
  if (!speakerTester_) speakerTester_ = std::make_shared<SpeakerTest>();
  return *speakerTester_;
}

int32_t NqDeviceManagerImpl::setCurrentDevice(int32_t type, const char* deviceId) {
  if (type == kCamera) {
    // Without the lock: the switch waits for a frame under way, whose
    // application callback may call back into the manager.
    const std::shared_ptr<VideoSource> source = cameraShare();
    if (auto* camera = dynamic_cast<MacCameraSource*>(source.get())) camera->SetCurrentDevice(deviceId);
    return 0;
  }
  // The switch too goes without the lock: it restarts the device's unit,
  // which waits for a cycle under way, whose consumers (the application's
  // audio callbacks among them) may call back into the manager.
  if (type == kMicrophone) {
    const std::shared_ptr<AudioSource> source = microphoneShare();
    if (auto* microphone = dynamic_cast<MacMicrophoneSource*>(source.get())) microphone->SetCurrentDeviceId(deviceId);
    std::lock_guard<std::mutex> testLock(testMutex_);
    stopMicrophoneTester();
  } else if (type == kSpeaker) {
    const std::shared_ptr<AudioSink> sink = speakerShare();
    if (auto* speaker = dynamic_cast<MacSpeakerSink*>(sink.get())) speaker->SetCurrentDevice(deviceId);
    std::lock_guard<std::mutex> testLock(testMutex_);
    stopSpeakerTester();
  }
  return 0;
}

NqDeviceInfo* NqDeviceManagerImpl::getCurrentDevice(int32_t type) {
  NqDeviceCollection* list = getDevicesList(type);
  if (list == nullptr) {
    MERVO_LOG_INFO("cannot get device collection");
    return nullptr;
  }
  auto* record = new NqDeviceInfoImpl();
  std::string id;
  // The devices are asked without the lock: a capture or playout unit
  // holds its own lock while it restarts, waiting for a cycle under way,
  // whose consumers may call back into the manager.
  if (type == kCamera) {
    const std::shared_ptr<VideoSource> source = cameraShare();
    auto* camera = dynamic_cast<MacCameraSource*>(source.get());
    if (camera == nullptr) MERVO_LOG_INFO("Cannot get m_currentVideoSource");
    else id = camera->GetCurrentDeviceId();
  } else if (type == kMicrophone) {
    const std::shared_ptr<AudioSource> source = microphoneShare();
    if (auto* microphone = dynamic_cast<MacMicrophoneSource*>(source.get())) id = microphone->GetCurrentDeviceId();
  } else if (type == kSpeaker) {
    const std::shared_ptr<AudioSink> sink = speakerShare();
    if (auto* speaker = dynamic_cast<MacSpeakerSink*>(sink.get())) {
      const char* current = speaker->GetCurrentDeviceId();
      if (current != nullptr) id = current;
    }
  }
  const int32_t count = list->getCount();
  for (int32_t i = 0; i < count; ++i) {
    const char* entryId = list->getDevicePID(static_cast<uint32_t>(i));
    if (entryId != nullptr && id == entryId) {
      record->setDeviceName(list->getDeviceName(static_cast<uint32_t>(i)));
      record->setDevicePID(entryId);
      record->setIsDefaultDevice(list->IsDefaultDevice(static_cast<uint32_t>(i)) ? 1 : 0);
      list->release();
      return record;
    }
  }
  MERVO_LOG_ERROR("current %d deveiceId: %s cannot connect", type, id.c_str());
  list->release();
  return record;
}

int32_t NqDeviceManagerImpl::setCurrentDeviceVolume(int32_t type, int32_t volume) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (type == kMicrophone) {
    microphoneTesterLocked().SetMicVolume(volume);
  } else if (type == kSpeaker) {
    speakerTesterLocked().SetSpeakerVolume(volume);
    if (volume != 0) updateSpeakerDeviceMuteStatusLocked();
  }
  return 0;
}

int32_t NqDeviceManagerImpl::getCurrentDeviceVolume(int32_t type) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (type == kMicrophone) return microphoneTesterLocked().GetMicVolume();
  if (type == kSpeaker) return speakerTesterLocked().GetSpeakerVolume();
  return 0;
}

void NqDeviceManagerImpl::updateSpeakerDeviceMuteStatusLocked() {
  if (NqDeviceCollection* list = devicesListLocked(kSpeaker)) {
    list->release();
    setMuteLocked(kSpeaker, false);
  }
  MERVO_LOG_INFO("mervo::NqDeviceManagerImpl::updateSpeakerDeviceMuteStatus");
}

int32_t NqDeviceManagerImpl::setMuteLocked(int32_t type, bool mute) {
  if (!audioDetection_) return 0;
  return audioDetection_->setCurrentDeviceMute(type, mute);
}

int32_t NqDeviceManagerImpl::setCurrentDeviceMute(int32_t type, bool mute) {
  std::lock_guard<std::mutex> lock(mutex_);
  return setMuteLocked(type, mute);
}

bool NqDeviceManagerImpl::getCurrentDeviceMute(int32_t type) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!audioDetection_) return false;
  return audioDetection_->getCurrentDeviceMute(type);
}

std::shared_ptr<MERVOVideoConsumer> NqDeviceManagerImpl::startCamera() {
  const std::shared_ptr<VideoSource> source = cameraShare();
  std::shared_ptr<MERVOVideoConsumer> consumer;
  bool made = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!videoConsumer_ && source) {
      videoConsumer_ = std::make_shared<MERVOVideoConsumer>(std::weak_ptr<VideoSource>(source), false);
      made = true;
    }
    consumer = videoConsumer_;
  }
  // Outside the lock: attaching and starting wait on the camera's delivery.
  if (made) consumer->ConnectSource();
  if (auto* camera = dynamic_cast<MacCameraSource*>(source.get())) camera->Start();
  return consumer;
}

MERVORenderParams NqDeviceManagerImpl::cameraTestRenderParams(bool encoderMirror) {
  return MERVORenderParams{MERVOVideoRotation_0, kFitMode, encoderMirror ? kMirrored : kNotMirrored,
                           MERVOColorSpace_BT709_LIMITED};
}

int32_t NqDeviceManagerImpl::startCameraDeviceTest(void* view) {
  const std::shared_ptr<MERVOVideoConsumer> consumer = startCamera();
  std::shared_ptr<MacRenderSink> sink;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!renderSink_) renderSink_ = std::make_shared<MacRenderSink>();
    if (view == nullptr || !consumer) return -1;
    sink = renderSink_;
  }
  // Outside the lock: installing waits for a frame under way, whose
  // application callback may call back into the manager.
  consumer->AddCallback(
      [weakSink = std::weak_ptr<MacRenderSink>(sink)](const VideoFrame* frame) {
        if (const auto held = weakSink.lock()) held->OnFrame(frame);
      },
      kCameraTestCallback);
  // The parameters go out under the lock, so a mirror change from the
  // message loop cannot be overtaken by the flag read here.
  std::lock_guard<std::mutex> lock(mutex_);
  // Stopped meanwhile: the sink is no longer the test's.
  if (renderSink_ != sink) return 0;
  sink->SetRenderWindow(view);
  sink->SetRenderParams(cameraTestRenderParams(encoderMirror_));
  (void)sink->Start();
  return 0;
}

int32_t NqDeviceManagerImpl::startCameraDeviceTest(const MERVOVideoRenderFormat* format,
                                                   NqRTCVideoRenderCallback* callback) {
  const std::shared_ptr<MERVOVideoConsumer> consumer = startCamera();
  std::shared_ptr<NqRTCVideoRenderCallbackSink> sink;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const MERVOVideoRenderFormat wanted = format != nullptr ? *format : MERVOVideoRenderFormat{};
    int32_t pixelFormat = 0;
    int32_t bufferType = 0;
    TypeConvert::convertVideoPixelFormat(static_cast<int32_t>(wanted.pixelFormat), pixelFormat, false);
    TypeConvert::convertVideoBufferType(static_cast<int32_t>(wanted.bufferType), bufferType);
    if (!renderCallbackSink_) {
      renderCallbackSink_ = std::make_shared<NqRTCVideoRenderCallbackSink>("", 0, callback, pixelFormat, bufferType);
    }
    renderCallbackSink_->setFps(wanted.maxFps);
    sink = renderCallbackSink_;
  }
  // Outside the lock: installing waits for a frame under way, whose
  // application callback may call back into the manager.
  if (consumer) {
    const std::weak_ptr<NqRTCVideoRenderCallbackSink> weakSink = sink;
    consumer->AddCallback(
        [weakSink](const VideoFrame* frame) {
          if (const auto held = weakSink.lock()) held->OnFrame(frame);
        },
        kCameraTestCallback);
    sink->Start();
  }
  return 0;
}

void NqDeviceManagerImpl::detachCameraTest(const std::shared_ptr<MERVOVideoConsumer>& consumer,
                                           const std::shared_ptr<VideoSource>& camera) {
  if (!consumer) return;
  consumer->RemoveCallback(kCameraTestCallback);
  // Detached here, the consumer is released on the caller's thread: a frame
  // under way holds it, and its destructor on the capture thread would stop
  // the camera inside the camera's own delivery, against the lock order of a
  // camera start.
  if (camera) camera->RemovePushMediaDataCb(consumer->id());
}

int32_t NqDeviceManagerImpl::stopCameraDeviceTest() {
  std::shared_ptr<MERVOVideoConsumer> consumer;
  std::shared_ptr<MacRenderSink> renderSink;
  std::shared_ptr<NqRTCVideoRenderCallbackSink> sink;
  std::shared_ptr<VideoSource> camera;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    consumer = std::move(videoConsumer_);
    renderSink = std::move(renderSink_);
    sink = std::move(renderCallbackSink_);
    camera = std::move(cameraSource_);
  }
  // Outside the lock: removing the callback waits for a frame under way,
  // whose application callback may call back into the manager.
  detachCameraTest(consumer, camera);
  consumer.reset();
  if (renderSink) {
    (void)renderSink->Stop();
    renderSink.reset();
  }
  if (sink) {
    sink->setRenderCallback(nullptr);
    sink->Stop();
    sink.reset();
  }
  camera.reset();
  return 0;
}

// The testers run outside the manager's lock: a start reads the device the
// capture or playout unit uses, which waits while that unit restarts, and a
// restart waits for a cycle whose consumers may call back into the manager.

int32_t NqDeviceManagerImpl::startMicDeviceTest(int32_t value) {
  std::lock_guard<std::mutex> testLock(testMutex_);
  std::shared_ptr<MicrophoneTest> tester;
  NqRTCCoreCallback* hub = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    microphoneTesterLocked();
    tester = microphoneTester_;
    hub = hub_;
  }
  if (hub != nullptr) tester->SetVolumeCallback([hub](int level) { hub->onTestMicVolume(level); });
  tester->Start(value, 0, 0);
  return 0;
}

int32_t NqDeviceManagerImpl::stopMicDeviceTest() {
  std::lock_guard<std::mutex> testLock(testMutex_);
  stopMicrophoneTester();
  return 0;
}

int32_t NqDeviceManagerImpl::startSpeakerDeviceTest(const char* filePath) {
  std::lock_guard<std::mutex> testLock(testMutex_);
  std::shared_ptr<SpeakerTest> tester;
  NqRTCCoreCallback* hub = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    speakerTesterLocked();
    tester = speakerTester_;
    hub = hub_;
  }
  if (hub != nullptr) tester->SetVolumeCallback([hub](int level) { hub->onTestSpeakerVolume(level); });
  tester->StartSpeakerDeviceTest(filePath, 1000, 0);
  return 0;
}

int32_t NqDeviceManagerImpl::stopSpeakerDeviceTest() {
  std::lock_guard<std::mutex> testLock(testMutex_);
  stopSpeakerTester();
  return 0;
}

void NqDeviceManagerImpl::stopMicrophoneTester() {
  std::shared_ptr<MicrophoneTest> tester;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tester = microphoneTester_;
  }
  if (tester) {
    tester->SetVolumeCallback({});
    tester->Stop();
  }
}

void NqDeviceManagerImpl::stopSpeakerTester() {
  std::shared_ptr<SpeakerTest> tester;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tester = speakerTester_;
  }
  if (tester) {
    tester->SetVolumeCallback({});
    tester->Stop();
  }
}

int32_t NqDeviceManagerImpl::reservedOperation() { return 1; }

void NqDeviceManagerImpl::setDeviceCallback(NqRTCCoreCallback* hub) {
  if (hub == nullptr) return;
  std::lock_guard<std::mutex> lock(mutex_);
  hub_ = hub;
  if (!audioDetection_) audioDetection_ = std::make_shared<AudioDetection>();
  audioDetection_->SetDeviceCallback(hub);
  if (!cameraDetection_) cameraDetection_ = std::make_shared<CameraDetection>();
  cameraDetection_->SetDeviceCallback(hub);
}

void NqDeviceManagerImpl::setVideoEncoderMirror(bool mirror) {
  std::lock_guard<std::mutex> lock(mutex_);
  encoderMirror_ = mirror;
  if (renderSink_) renderSink_->SetRenderParams(cameraTestRenderParams(mirror));
}

}  // namespace mervo
