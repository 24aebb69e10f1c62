#pragma once

// The SDK's device manager: drives the platform's device lists, testers and
// detection reporters and the media registry's local devices.

#include "mervo/mervo_sdk/include/nq_device_manager.h"

#include <memory>
#include <mutex>

namespace mervo {

class AudioDetection;
class AudioSink;
class AudioSource;
class CameraDetection;
class DeviceManager;
class MacCameraSource;
class MacMicrophoneSource;
class MacRenderSink;
class MacSpeakerSink;
class MERVOVideoConsumer;
class MicrophoneTest;
class NqRTCVideoRenderCallbackSink;
class NqRTCCoreCallback;
class SpeakerTest;
class VideoSource;

class NqDeviceManagerImpl final : public NqDeviceManager {
 public:
  NqDeviceManagerImpl();
  ~NqDeviceManagerImpl() override;
  NqDeviceManagerImpl(const NqDeviceManagerImpl&) = delete;
  NqDeviceManagerImpl& operator=(const NqDeviceManagerImpl&) = delete;

  NqDeviceCollection* getDevicesList(int32_t type) override;
  int32_t setCurrentDevice(int32_t type, const char* deviceId) override;
  NqDeviceInfo* getCurrentDevice(int32_t type) override;
  int32_t setCurrentDeviceVolume(int32_t type, int32_t volume) override;
  int32_t getCurrentDeviceVolume(int32_t type) override;
  int32_t setCurrentDeviceMute(int32_t type, bool mute) override;
  bool getCurrentDeviceMute(int32_t type) override;
  int32_t startCameraDeviceTest(void* view) override;
  int32_t startCameraDeviceTest(const MERVOVideoRenderFormat* format, NqRTCVideoRenderCallback* callback) override;
  int32_t stopCameraDeviceTest() override;
  int32_t startMicDeviceTest(int32_t value) override;
  int32_t stopMicDeviceTest() override;
  int32_t startSpeakerDeviceTest(const char* filePath) override;
  int32_t stopSpeakerDeviceTest() override;
  int32_t reservedOperation() override;

  // Not owned; null is ignored. Installs the hub into the detection
  // objects, made on the first call.
  void setDeviceCallback(NqRTCCoreCallback* hub);
  // From the message loop; a running camera test view mirrors the same way
  // at once.
  void setVideoEncoderMirror(bool mirror);

 private:
  friend struct NqDeviceManagerImplTestPeer;

  // How the camera test view draws: fitted, mirrored with the encoder.
  static MERVORenderParams cameraTestRenderParams(bool encoderMirror);

  // All with mutex_ held.
  NqDeviceCollection* devicesListLocked(int32_t type);
  int32_t setMuteLocked(int32_t type, bool mute);
  void updateSpeakerDeviceMuteStatusLocked();
  MicrophoneTest& microphoneTesterLocked();
  SpeakerTest& speakerTesterLocked();
  // With testMutex_ held; take mutex_ themselves and call the tester without it.
  void stopMicrophoneTester();
  void stopSpeakerTester();
  // Take the lock themselves and call the registry without it.
  std::shared_ptr<VideoSource> cameraShare();
  std::shared_ptr<AudioSource> microphoneShare();
  std::shared_ptr<AudioSink> speakerShare();
  // The camera source started and the consumer over it attached.
  std::shared_ptr<MERVOVideoConsumer> startCamera();
  // Without the lock: waits for a frame under way, whose application
  // callback may call back into the manager.
  static void detachCameraTest(const std::shared_ptr<MERVOVideoConsumer>& consumer,
                               const std::shared_ptr<VideoSource>& camera);

  // The application's threads and the message loop call in at once.
  std::mutex mutex_;
  // Keeps the testers' starts and stops apart; taken before mutex_, never
  // under it.
  std::mutex testMutex_;
  std::shared_ptr<DeviceManager> deviceManager_;
  std::shared_ptr<VideoSource> cameraSource_;
  std::shared_ptr<AudioSource> microphoneSource_;
  std::shared_ptr<MERVOVideoConsumer> videoConsumer_;
  std::shared_ptr<AudioSink> speakerSink_;
  std::shared_ptr<MacRenderSink> renderSink_;
  NqRTCCoreCallback* hub_ = nullptr;
  bool encoderMirror_ = false;
  std::shared_ptr<SpeakerTest> speakerTester_;
  std::shared_ptr<MicrophoneTest> microphoneTester_;
  std::shared_ptr<AudioDetection> audioDetection_;
  std::shared_ptr<CameraDetection> cameraDetection_;
  std::shared_ptr<NqRTCVideoRenderCallbackSink> renderCallbackSink_;
};

}  // namespace mervo
