/*
 * Runs one camera capture for the whole process. A public start or stop takes stateMutex_, checks
 * access, session state and, for a start, the camera choice, and then runs its body on the calling
 * thread before it returns. The start body finds the device, sets its frame durations, builds a
 * new session from the stored preset, starts it and posts the ready callback to the main queue.
 * Frames come back through the delegate method and reach the sample buffer block under
 * blockMutex_, a separate lock. The chosen camera id lives outside the instance, so the class
 * operations can read or change it before an instance exists.
 */
#include "mervo/modules/media_source/mac/nq_mac_camera.h"

#include "mervo/common/foundation/log/xlog.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/system_version.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <utility>
#include <vector>

namespace mervo {

namespace pv = platform::video;
namespace pf = platform::foundation;

namespace {

constexpr const char* kInit = "-[NqMacCamera init]";
constexpr const char* kDealloc = "-[NqMacCamera dealloc]";
constexpr const char* kStartRunning = "-[NqMacCamera startRunning]";
constexpr const char* kStopRunning = "-[NqMacCamera stopRunning]";
constexpr const char* kSetPreset = "-[NqMacCamera setPreset:]";
constexpr const char* kSetFrame = "-[NqMacCamera setFrame:]";
constexpr const char* kExchangeDeviceRestart = "-[NqMacCamera exchangeDeviceRestart]";
constexpr const char* kConfigCaptureSession = "-[NqMacCamera configCaptureSession:]";
constexpr const char* kCaptureOutput = "-[NqMacCamera captureOutput:didOutputSampleBuffer:fromConnection:]";
constexpr const char* kSetCaptureDevice = "+[NqMacCamera setCaptureDeviceWithUniqueID:]";
constexpr const char* kGetCaptureDevice = "+[NqMacCamera getCaptureDeviceUniqueID]";
constexpr const char* kIsAuthorizedCamera = "+[NqMacCamera isAuthorizedCamera]";

// Below this version isAuthorizedCamera answers yes without asking for a status.
constexpr pf::OperatingSystemVersion kAuthorizationVersion{10, 14, 0};
// Below this version setPreset turns 1920x1080 and 3840x2160 into 1280x720.
constexpr pf::OperatingSystemVersion kLargePresetVersion{10, 15, 0};

// The shared instance; the slot outlives every caller at exit.
struct InstanceSlot {
  // Held while sharedInstance runs the constructor and not recursive, so the constructor must not
  // ask for the instance again.
  std::mutex mutex;
  std::shared_ptr<NqMacCamera> instance;
};

InstanceSlot& instanceSlot() {
  static InstanceSlot* slot = new InstanceSlot();
  return *slot;
}

// Gives null when no instance has been made, which lets the class operations skip the restart
// instead of creating a camera. The returned copy keeps the object alive after the slot's lock is
// released, so the caller works on it without holding that lock.
std::shared_ptr<NqMacCamera> existingInstance() {
  InstanceSlot& slot = instanceSlot();
  std::lock_guard<std::mutex> lock(slot.mutex);
  return slot.instance;
}

// The camera unique id shared by every instance and class operation.
struct CameraChoice {
  std::mutex mutex;
  // Empty means no choice; getCaptureDeviceUniqueID then puts the default camera's id here.
  std::string uniqueID;
};

CameraChoice& cameraChoice() {
  static CameraChoice* choice = new CameraChoice();
  return *choice;
}

void storeCameraUniqueID(const std::string& uniqueID) {
  CameraChoice& choice = cameraChoice();
  std::lock_guard<std::mutex> lock(choice.mutex);
  choice.uniqueID = uniqueID;
}

// Written by each start on the caller's thread, advanced on the capture queue.
std::atomic<int>& deliveredFrameCounter() {
  static std::atomic<int> counter{0};
  return counter;
}

// A size as the platform prints one: "{1280, 720}".
std::string sizeText(const NqMacCameraSize& size) {
  char text[64];
  // %g drops trailing zeros, so 1280.0 prints as 1280, the form the log lines use.
  std::snprintf(text, sizeof(text), "{%g, %g}", size.width, size.height);
  return text;
}

}  // namespace

std::shared_ptr<NqMacCamera> NqMacCamera::sharedInstance() {
  InstanceSlot& slot = instanceSlot();
  std::lock_guard<std::mutex> lock(slot.mutex);
  // The constructor is private, so std::make_shared cannot reach it. Handing the new object to a
  // shared_ptr is also what makes weak_from_this work later, for the main queue block and the
  // output's delegate.
  if (!slot.instance) slot.instance.reset(new NqMacCamera());
  return slot.instance;
}

bool NqMacCamera::isAuthorizedCamera() {
  if (!pf::isOperatingSystemAtLeastVersion(kAuthorizationVersion)) return true;
  switch (pv::CaptureDevice::authorizationStatusForMediaType(pv::kMediaTypeVideo)) {
    case pv::AuthorizationStatus::Authorized:
    case pv::AuthorizationStatus::NotDetermined:
      MERVO_LOG_INFO("[Mac] %s authorized", kIsAuthorizedCamera);
      return true;
    case pv::AuthorizationStatus::Denied:
    case pv::AuthorizationStatus::Restricted:
      // Leaves the switch for the refusal below. There is no default case, so a status not listed
      // here would be refused too.
      break;
  }
  MERVO_LOG_ERROR("[Mac] %s not authorized", kIsAuthorizedCamera);
  return false;
}

std::string NqMacCamera::getCaptureDeviceUniqueID() {
  CameraChoice& choice = cameraChoice();
  std::string uniqueID;
  {
    std::lock_guard<std::mutex> lock(choice.mutex);
    uniqueID = choice.uniqueID;
  }
  if (uniqueID.empty()) {
    // Asked outside the lock: the layer may take its own.
    const pv::CaptureDeviceRef device = pv::CaptureDevice::defaultDeviceWithMediaType(pv::kMediaTypeVideo);
    std::lock_guard<std::mutex> lock(choice.mutex);
    // Checked again because another thread may have stored a choice while the lock was open, and
    // that choice wins. If this thread found cam-1 as the default while another stored cam-2,
    // cam-2 stays and is returned. With no device the id stays empty, so the next call looks
    // again.
    if (choice.uniqueID.empty() && device) choice.uniqueID = device->uniqueID();
    uniqueID = choice.uniqueID;
  }
  MERVO_LOG_INFO("[Mac] %s Id: %s", kGetCaptureDevice, uniqueID.c_str());
  return uniqueID;
}

void NqMacCamera::setCaptureDeviceWithUniqueID(const std::string& uniqueID) {
  MERVO_LOG_INFO("[Mac] %s Id: %s", kSetCaptureDevice, uniqueID.c_str());
  // Stored before the restart below, because startRunning and startBody read the id from here.
  storeCameraUniqueID(uniqueID);
  const std::shared_ptr<NqMacCamera> instance = existingInstance();
  if (!instance) return;
  if (!uniqueID.empty()) {
    instance->exchangeDeviceRestart();
  } else {
    // The result is dropped: with nothing running, stopRunning just answers kNqCameraSessionState.
    instance->stopRunning();
  }
}

void NqMacCamera::releaseDeviceAndRestart() {
  storeCameraUniqueID(std::string());
  // Called for its side effect: the choice was just cleared, so this stores the current default
  // camera before the restart reads it.
  getCaptureDeviceUniqueID();
  if (const std::shared_ptr<NqMacCamera> instance = existingInstance()) instance->exchangeDeviceRestart();
}

NqMacCamera::NqMacCamera() {
  MERVO_LOG_INFO("[Mac] %s in", kInit);
  // Frames are delivered on this queue, and dispatchAsyncCaptureQueue also requires it to exist
  // before it runs a block.
  captureQueue_ = platform::dispatch::createSerialQueue(kMervoMacAVCaptureQueueLabel);
  MERVO_LOG_INFO("[Mac] %s out", kInit);
}

NqMacCamera::~NqMacCamera() {
  MERVO_LOG_INFO("[Mac] %s in", kDealloc);
  captureSession_.reset();
  captureInput_.reset();
  respondOutput_.reset();
  MERVO_LOG_INFO("[Mac] %s out", kDealloc);
}

int NqMacCamera::startRunning() {
  // Held through the whole body, so another thread sees the capture before or after a start, not
  // halfway. It has to be recursive, because exchangeDeviceRestart calls in here with it held and
  // the configuration methods take it again.
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  MERVO_LOG_INFO("[Mac] %s in", kStartRunning);
  // The order of the checks decides the code: with access denied and no camera attached the answer
  // is kNqCameraNotAuthorized, not kNqCameraNotFound.
  if (!isAuthorizedCamera()) {
    MERVO_LOG_INFO("[Mac] %s out failed because of not auth", kStartRunning);
    return kNqCameraNotAuthorized;
  }
  if (captureSession_ && captureSession_->isRunning()) {
    MERVO_LOG_INFO("[Mac] %s out failed because _captureSession has been started or start too frequently",
                   kStartRunning);
    return kNqCameraSessionState;
  }
  // A non-empty id does not prove that the camera is still attached, since a stored id is returned
  // unchecked; startBody looks the device up.
  if (getCaptureDeviceUniqueID().empty()) {
    MERVO_LOG_INFO("[Mac] %s out failed because not find camera", kStartRunning);
    return kNqCameraNotFound;
  }
  // The block runs to its end inside this call, so capturing the raw pointer is enough. What goes
  // wrong in the body is logged and not returned: the result is 0 even when no session was
  // started.
  dispatchAsyncCaptureQueue([this] { startBody(); });
  MERVO_LOG_INFO("[Mac] %s out", kStartRunning);
  return 0;
}

int NqMacCamera::stopRunning() {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  MERVO_LOG_INFO("[Mac] %s in", kStopRunning);
  // Asked for a stop as well, so a stop after access was withdrawn is refused and leaves the
  // session running.
  if (!isAuthorizedCamera()) {
    MERVO_LOG_INFO("[Mac] %s out failed because of not auth", kStopRunning);
    return kNqCameraNotAuthorized;
  }
  // A stopped session is kept, so a non-null pointer alone does not mean that a capture is
  // running.
  if (!captureSession_ || !captureSession_->isRunning()) {
    MERVO_LOG_INFO("[Mac] %s out failed because no capture session or session not running", kStopRunning);
    return kNqCameraSessionState;
  }
  dispatchAsyncCaptureQueue([this] { stopBody(); });
  MERVO_LOG_INFO("[Mac] %s out", kStopRunning);
  return 0;
}

int NqMacCamera::resume() { return startRunning(); }

int NqMacCamera::pause() { return stopRunning(); }

// Runs with stateMutex_ held by startRunning. The early returns come before configCaptureSession,
// so they leave captureSession_ and bRunning_ as they were and post no ready callback.
void NqMacCamera::startBody() {
  std::string uniqueID = getCaptureDeviceUniqueID();
  if (uniqueID.empty()) {
    MERVO_LOG_ERROR("[Mac] camera can not config in/out put because cannot find camera device");
    return;
  }
  pv::CaptureDeviceRef device = pv::CaptureDevice::deviceWithUniqueID(uniqueID);
  if (!device) {
    // The chosen camera is gone: use the default one, as the restart after
    // an unplug does.
    MERVO_LOG_WARN("[Mac] camera id:%s not present, use the default camera", uniqueID.c_str());
    // The id must be cleared first: getCaptureDeviceUniqueID returns a stored id as it is and
    // would hand back the missing camera again.
    storeCameraUniqueID(std::string());
    uniqueID = getCaptureDeviceUniqueID();
    if (!uniqueID.empty()) device = pv::CaptureDevice::deviceWithUniqueID(uniqueID);
    if (!device) {
      MERVO_LOG_ERROR("[Mac] camera can not config in/out put because cannot find camera device");
      return;
    }
  }
  // The optional holds the error, so true means failure here.
  if (configCaptureDevice(device)) {
    MERVO_LOG_ERROR("[Mac] camera configCaptureDevice failed id:%s", uniqueID.c_str());
    return;
  }
  // Has no result. It assigns captureSession_ before its early returns, so the start below has a
  // session to work on even when the input could not be made.
  configCaptureSession(device);

  // Reset before the session starts, so that the first frame of each start is counted as 0 and
  // logged.
  deliveredFrameCounter().store(0);
  captureSession_->startRunning();
  bRunning_ = true;
  MERVO_LOG_INFO("[Mac] camera startRunning session success");

  // A weak pointer keeps the posted block from prolonging the camera's life; if the camera is gone
  // when the main queue gets to it, nothing is called.
  std::weak_ptr<NqMacCamera> weakSelf = weak_from_this();
  platform::dispatch::mainQueue()->async([weakSelf, device] {
    const std::shared_ptr<NqMacCamera> self = weakSelf.lock();
    if (!self || !device) return;
    // The callback is read when the block runs, so one set after the start still gets the call.
    // The getter hands out a copy and releases its lock, so ready runs without this block holding
    // stateMutex_.
    if (const ReadyBlock ready = self->onCameraDidReady()) ready();
  });
}

// Needs a non-null captureSession_, which stopRunning has checked under the same lock. The emptied
// session stays in captureSession_ until the next start replaces it.
void NqMacCamera::stopBody() {
  const std::shared_ptr<pv::CaptureSession> session = captureSession_;
  for (const std::shared_ptr<pv::CaptureInput>& input : session->inputs()) session->removeInput(input);
  for (const std::shared_ptr<pv::CaptureOutput>& output : session->outputs()) session->removeOutput(output);
  session->stopRunning();
  bRunning_ = false;
  MERVO_LOG_INFO("[Mac] camera stopRunning session success");
}

void NqMacCamera::setPreset(const NqMacCameraSize& size) {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  const bool largePresets = pf::isOperatingSystemAtLeastVersion(kLargePresetVersion);
  const NqMacCameraSize hd{1280, 720};
  std::string name = pv::kCaptureSessionPreset1280x720;
  NqMacCameraSize stored = hd;
  // Sizes are compared exactly, width with width, so {1080, 1920} is not {1920, 1080}. A size that
  // matches no branch, such as {640, 480}, also keeps the 1280x720 defaults.
  if (size == hd) {
    // the defaults above
  } else if (size == NqMacCameraSize{1920, 1080}) {
    if (largePresets) {
      name = pv::kCaptureSessionPreset1920x1080;
      stored = size;
    }
  } else if (size == NqMacCameraSize{3840, 2160}) {
    if (largePresets) {
      name = pv::kCaptureSessionPreset3840x2160;
      stored = size;
    }
  } else if (size == NqMacCameraSize{960, 540}) {
    name = pv::kCaptureSessionPresetiFrame960x540;
    stored = size;
  }
  // Name and size change together under one lock: configCaptureSession gives the name to the
  // session and the size to the output's settings.
  setSessionPreset(name);
  preset_ = stored;
  MERVO_LOG_INFO("[Mac] %s %s _preset: %s", kSetPreset, sizeText(size).c_str(), sizeText(stored).c_str());
}

NqMacCameraSize NqMacCamera::preset() const {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  return preset_;
}

// Stores 0 and -5 as 15, 45 as 30, and 1 to 29 unchanged. Until the first call frame_ is 0, a
// value this method does not store, and configCaptureDevice then keeps the range's own durations.
void NqMacCamera::setFrame(int frame) {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  if (frame <= 0) {
    frame_ = kDefaultFrame;
  } else if (frame >= kMaxFrame) {
    frame_ = kMaxFrame;
  } else {
    frame_ = frame;
  }
  MERVO_LOG_INFO("[Mac] %s %d _frame:%d", kSetFrame, frame, frame_);
}

int NqMacCamera::frame() const {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  return frame_;
}

std::string NqMacCamera::sessionPreset() const {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  return sessionPreset_;
}

void NqMacCamera::setSessionPreset(const std::string& sessionPreset) {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  sessionPreset_ = sessionPreset;
}

std::shared_ptr<pv::CaptureSession> NqMacCamera::captureSession() const {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  return captureSession_;
}

void NqMacCamera::setCaptureSession(std::shared_ptr<pv::CaptureSession> session) {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  captureSession_ = std::move(session);
}

NqMacCamera::SampleBufferBlock NqMacCamera::sampleBufferBlock() const {
  std::lock_guard<std::mutex> lock(blockMutex_);
  return sampleBufferBlock_;
}

void NqMacCamera::setSampleBufferBlock(SampleBufferBlock block) {
  // The old block (and whatever it holds) is released outside the lock.
  SampleBufferBlock previous;
  // Declared after previous and so destroyed before it: the lock opens first, then the old block
  // goes. In the other order, a block whose destruction calls back into this object would wait on
  // its own thread's lock.
  std::lock_guard<std::mutex> lock(blockMutex_);
  previous = std::exchange(sampleBufferBlock_, std::move(block));
}

NqMacCamera::ReadyBlock NqMacCamera::onCameraDidReady() const {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  return onCameraDidReady_;
}

void NqMacCamera::setOnCameraDidReady(ReadyBlock block) {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  onCameraDidReady_ = std::move(block);
}

void NqMacCamera::exchangeDeviceRestart() {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  MERVO_LOG_INFO("[Mac] %s running:%d", kExchangeDeviceRestart, bRunning_ ? 1 : 0);
  if (!bRunning_) return;
  // Both calls run under the lock taken above, so no other thread can start or stop in between. If
  // the stop is refused, the start is refused as well, or finds the session still running.
  stopRunning();
  startRunning();
}

std::optional<pv::Error> NqMacCamera::configCaptureDevice(const pv::CaptureDeviceRef& device) {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  std::optional<pv::Error> error;
  if (!device->lockForConfiguration(&error)) {
    MERVO_LOG_ERROR("[Mac] camera lockForConfiguration fail");
    // The caller tests just for the presence of an error, so a refusal without details must still
    // yield one.
    if (!error) error = pv::Error{pv::kCaptureErrorDeviceLocked, pv::kCaptureErrorDomain, std::string(), std::string()};
    return error;
  }
  const std::optional<pv::FrameRateRange> range = selectedRangeForFormat(device->activeFormat(), frame_);
  // Rate and duration are inverse: a range of 1 to 25 frames per second has a minimum duration of
  // 1/25 s and a maximum of 1/1 s. Without a range both times are invalid and are passed to the
  // device like that.
  pv::MediaTime minDuration = range ? range->minFrameDuration() : pv::MediaTime::invalid();
  pv::MediaTime maxDuration = range ? range->maxFrameDuration() : pv::MediaTime::invalid();
  const double expected = frame_;
  MERVO_LOG_INFO("[Mac] camera set frame:%f minfps:%f maxfps:%f", expected, range ? range->minFrameRate() : 0.0,
                 range ? range->maxFrameRate() : 0.0);
  // A rate of 0 has no duration; the range's own then stay.
  if (range && frame_ > 0 && range->minFrameRate() <= expected && expected <= range->maxFrameRate()) {
    minDuration = pv::MediaTime::make(1, frame_);
    maxDuration = minDuration;
  }
  device->setActiveVideoMaxFrameDuration(maxDuration);
  device->setActiveVideoMinFrameDuration(minDuration);
  device->unlockForConfiguration();
  return std::nullopt;
}

void NqMacCamera::configCaptureSession(const pv::CaptureDeviceRef& device) {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  MERVO_LOG_INFO("[Mac] %s", kConfigCaptureSession);
  const std::shared_ptr<pv::CaptureSession> session = pv::CaptureSession::create();
  // Published before the configuration begins; each return below must still commit, to close the
  // beginConfiguration that follows.
  captureSession_ = session;
  session->beginConfiguration();

  std::optional<pv::Error> error;
  const std::shared_ptr<pv::CaptureDeviceInput> input = pv::CaptureDeviceInput::deviceInputWithDevice(device, &error);
  if (error || !input) {
    const std::string reason =
        error && !error->localizedFailureReason.empty() ? error->localizedFailureReason : std::string("unknow");
    MERVO_LOG_ERROR("[Mac] camera create capture input error code: %d reason:%s", error ? error->code : 0,
                    reason.c_str());
    session->commitConfiguration();
    return;
  }

  // A preset the session does not support is not fatal: it is logged, and the session keeps the
  // preset it already has.
  if (session->canSetSessionPreset(sessionPreset_)) {
    session->setSessionPreset(sessionPreset_);
    MERVO_LOG_INFO("[Mac] camera set preset width:%f height:%f sessionPreset:%s success", preset_.width,
                   preset_.height, sessionPreset_.c_str());
  } else {
    MERVO_LOG_ERROR("[Mac] camera unsupport preset width:%f height:%f sessionPreset:%s", preset_.width,
                    preset_.height, sessionPreset_.c_str());
  }

  if (!session->canAddInput(input)) {
    MERVO_LOG_ERROR("[Mac] camera captureSession can not add input");
    session->commitConfiguration();
    return;
  }
  session->addInput(input);
  captureInput_ = input;

  // Cleared so that lazyCreateOutPut makes a new output; otherwise it would return the one that
  // belonged to the previous session.
  respondOutput_.reset();
  const std::shared_ptr<pv::CaptureVideoDataOutput> output = lazyCreateOutPut();
  if (output) {
    pv::VideoSettings settings;
    settings.pixelFormatType = pv::kPixelFormatType_420YpCbCr8BiPlanarFullRange;
    settings.width = preset_.width;
    settings.height = preset_.height;
    output->setVideoSettings(settings);
    if (session->canAddOutput(output)) {
      session->addOutput(output);
    } else {
      MERVO_LOG_ERROR("[Mac] camera captureSession can not add output");
    }
  } else {
    MERVO_LOG_ERROR("[Mac] camera can not create AVCaptureVideoDataOutput");
  }
  session->commitConfiguration();
}

std::optional<pv::FrameRateRange> NqMacCamera::selectedRangeForFormat(const pv::CaptureDeviceFormat& format,
                                                                      int expectedFps) const {
  std::vector<pv::FrameRateRange> ranges = format.videoSupportedFrameRateRanges();
  if (ranges.empty()) return std::nullopt;
  // Ascending by maximum rate. The sort is stable, so ranges with the same maximum keep the
  // device's order and the first and last picks below are predictable.
  std::stable_sort(ranges.begin(), ranges.end(), [](const pv::FrameRateRange& a, const pv::FrameRateRange& b) {
    return a.maxFrameRate() < b.maxFrameRate();
  });
  const double expected = expectedFps;
  // The rate is at or above each maximum, so the fastest range is the nearest: 30 with maxima 15
  // and 30 picks the second.
  if (ranges.back().maxFrameRate() <= expected) return ranges.back();
  // Below the slowest range, where a rate of 0 also ends up: {5, 30} and {2, 15} sort to {2, 15}
  // first, and 2 >= 0 picks it.
  if (ranges.front().minFrameRate() >= expected) return ranges.front();
  for (const pv::FrameRateRange& range : ranges) {
    // The minimum is not looked at: 20 with {1, 15}, {24, 30} and {1, 60} picks {24, 30}, and
    // configCaptureDevice then finds 20 outside it.
    if (range.maxFrameRate() >= expected) return range;
  }
  return ranges.back();
}

std::shared_ptr<pv::CaptureVideoDataOutput> NqMacCamera::lazyCreateOutPut() {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  if (!respondOutput_) {
    respondOutput_ = pv::CaptureVideoDataOutput::create();
    if (respondOutput_) {
      respondOutput_->setAlwaysDiscardsLateVideoFrames(true);
      // The output gets a weak reference to this object as its delegate, so the two do not keep
      // each other alive.
      respondOutput_->setSampleBufferDelegate(weak_from_this(), captureQueue_);
    }
  }
  return respondOutput_;
}

void NqMacCamera::dispatchAsyncCaptureQueue(const Block& block) {
  if (block && captureQueue_) block();
}

void NqMacCamera::captureOutputDidOutputSampleBufferFromConnection(pv::CaptureOutput*,
                                                                   const pv::SampleBuffer& sampleBuffer,
                                                                   pv::CaptureConnection*) {
  std::atomic<int>& counter = deliveredFrameCounter();
  const int delivered = counter.load();
  // Logs counts 0, 100, 200 and so on, to keep the log readable at full frame rate.
  if (delivered % kFrameLogInterval == 0) MERVO_LOG_INFO("[Mac] %s %d", kCaptureOutput, delivered);
  counter.store(delivered >= kFrameCounterWrap ? 0 : delivered + 1);

  pv::PixelBuffer* pixelBuffer = sampleBuffer.imageBuffer().get();
  // A sample without an image skips the lock and unlock, but the block is still called, with null.
  if (pixelBuffer) pixelBuffer->lockBaseAddress(0);
  {
    std::lock_guard<std::mutex> lock(blockMutex_);
    if (sampleBufferBlock_) sampleBufferBlock_(pixelBuffer);
  }
  if (pixelBuffer) pixelBuffer->unlockBaseAddress(0);
}

}  // namespace mervo
