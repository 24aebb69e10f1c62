/*
 * Captures one display through a screen capture session and hands its frames and state reports to
 * the adapter. Session work runs on a serial session queue, while frames arrive on a separate
 * buffer queue. callbackType_ holds the last requested state; it decides which report is sent and
 * whether frames pass. A display must be selected first, since that builds the session that
 * start() runs. Two locks are used: lock_ keeps frames, set-up, start and stop apart, and
 * fieldsMutex_ guards only the pointers and the preset. Code holding lock_ must never wait for the
 * session queue, because set-up takes lock_ on that queue.
 */
#include "mervo/modules/media_source/mac/nq_mac_share_av_session_capturer.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/modules/media_source/mac/nq_mac_share_adapter.h"
#include "platform/foundation/system_version.h"
#include "platform/screen/app_kit.h"
#include "platform/screen/window_server.h"
#include "platform/video/capture/capture_types.h"

#include <utility>
#include <vector>

namespace mervo {

namespace ps = platform::screen;
namespace pv = platform::video;

namespace {

constexpr const char* kSetUpCaptureSession = "-[NqMacShareAVSessionCapturer setUpCaptureSession]";
constexpr const char* kStartSession = "-[NqMacShareAVSessionCapturer startSession]";
constexpr const char* kStopSession = "-[NqMacShareAVSessionCapturer stopSession]";
constexpr const char* kScreenCaptureCallBack = "-[NqMacShareAVSessionCapturer screenCaptureCallBack:]";

// Shared by all capturers in the process and never reset once a frame with an image buffer has
// been seen.
std::atomic<bool> gFormatDescriptionSeen{false};

// NSScreenNumber of a screen, 0 when it has none.
uint32_t screenNumber(const ps::NSScreen& screen) {
  const auto& number = screen.deviceDescription()[ps::kNSScreenNumber];
  return number.is_number_unsigned() ? number.get<uint32_t>() : 0;
}

}  // namespace

// Only exact sizes match. 1920x1080 gives its own preset from 10.15 on and 1280x720 before that; a
// size not listed, such as 1600x900, also gets 1280x720.
std::string nqMacShareSessionPresetForSize(const ps::CGSize& size) {
  const bool atLeast1015 = platform::foundation::isOperatingSystemAtLeastVersion({10, 15, 0});
  if (size.width == 1920 && size.height == 1080)
    return atLeast1015 ? pv::kCaptureSessionPreset1920x1080 : pv::kCaptureSessionPreset1280x720;
  if (size.width == 1280 && size.height == 720) return pv::kCaptureSessionPreset1280x720;
  if (size.width == 3840 && size.height == 2160)
    return atLeast1015 ? pv::kCaptureSessionPreset3840x2160 : pv::kCaptureSessionPreset1280x720;
  if (size.width == 960 && size.height == 540) return pv::kCaptureSessionPresetiFrame960x540;
  return pv::kCaptureSessionPreset1280x720;
}

// The object must be owned by a shared_ptr: the queued blocks and the frame delegate use
// weak_from_this(), which would be empty otherwise, and starts would silently do nothing.
std::shared_ptr<NqMacShareAVSessionCapturer> NqMacShareAVSessionCapturer::create(AdapterCalls calls) {
  return std::shared_ptr<NqMacShareAVSessionCapturer>(new NqMacShareAVSessionCapturer(std::move(calls)));
}

NqMacShareAVSessionCapturer::NqMacShareAVSessionCapturer(AdapterCalls calls)
    : calls_(std::move(calls)),
      sessionQueue_(platform::dispatch::createSerialQueue(kNqMacScreenSessionQueueLabel)),
      bufferQueue_(platform::dispatch::createSerialQueue(kNqMacScreenBufferQueueLabel)),
      displayID_(ps::CGMainDisplayID()) {}

// Queued blocks hold weak pointers and lock them while they run, so the last owner may be a block
// on the session queue. A sync on that queue from here could then wait for itself, so the session
// is stopped directly.
NqMacShareAVSessionCapturer::~NqMacShareAVSessionCapturer() {
  std::shared_ptr<pv::ScreenCaptureSession> session;
  {
    std::lock_guard<std::mutex> fields(fieldsMutex_);
    session = std::move(session_);
  }
  if (session) session->stopRunning();
}

bool NqMacShareAVSessionCapturer::formatDescriptionSeen() { return gFormatDescriptionSeen.load(); }

// Returns a copy of the pointer, so the caller's session stays alive even if set-up swaps in
// another one meanwhile. No other lock is taken while fieldsMutex_ is held, so it can be used with
// or without lock_.
std::shared_ptr<pv::ScreenCaptureSession> NqMacShareAVSessionCapturer::session() const {
  std::lock_guard<std::mutex> fields(fieldsMutex_);
  return session_;
}

std::shared_ptr<pv::CaptureScreenInput> NqMacShareAVSessionCapturer::input() const {
  std::lock_guard<std::mutex> fields(fieldsMutex_);
  return input_;
}

std::shared_ptr<pv::ScreenCaptureVideoDataOutput> NqMacShareAVSessionCapturer::output() const {
  std::lock_guard<std::mutex> fields(fieldsMutex_);
  return output_;
}

std::string NqMacShareAVSessionCapturer::sessionPreset() const {
  std::lock_guard<std::mutex> fields(fieldsMutex_);
  return sessionPreset_;
}

// ---------------------------------------------------------------------------
// Protocol

int32_t NqMacShareAVSessionCapturer::selectCaptureWindowWithId(uint32_t windowId) {
  MERVO_LOG_INFO("[Mac] [Share]  select id:%d", static_cast<int>(windowId));
  displayID_.store(windowId);
  // Both ids are set alike before set-up, so the first frame sees no difference between them and
  // does not trigger a restart.
  realUsingDisplayID_.store(windowId);
  setUpCaptureSession();
  return 0;
}

uint32_t NqMacShareAVSessionCapturer::getCaptureWindowId() { return displayID_.load(); }

void NqMacShareAVSessionCapturer::setPreset(const ps::CGSize& preset) {
  const std::string chosen = nqMacShareSessionPresetForSize(preset);
  {
    std::lock_guard<std::mutex> fields(fieldsMutex_);
    sessionPreset_ = chosen;
  }
  const int width = static_cast<int>(preset.width);
  const int height = static_cast<int>(preset.height);
  // Waits for the session queue, so it must not be called from that queue or with lock_ held. With
  // no session yet, it ends in the error log below.
  sessionQueue_->sync([this, chosen, width, height] {
    auto current = session();
    auto out = output();
    if (current && current->canSetSessionPreset(chosen)) {
      current->setSessionPreset(chosen);
      if (out) {
        pv::VideoSettings settings;
        settings.pixelFormatType = pv::kPixelFormatType_420YpCbCr8BiPlanarFullRange;
        // The output gets the requested size even when the preset is a fallback: 1600x900 uses the
        // 1280x720 preset with 1600x900 output settings.
        settings.width = width;
        settings.height = height;
        out->setVideoSettings(settings);
      }
      return;
    }
    MERVO_LOG_ERROR("[Mac] [Share] AVSessionCapturer canSetSessionPreset w:%d h:%d", width, height);
  });
}

void NqMacShareAVSessionCapturer::setFrame(int32_t frame) {
  sessionQueue_->sync([this, frame] {
    // The rate becomes a shortest frame time, so 30 means at least 1/30 second between frames.
    if (auto in = input()) in->setMinFrameDuration(pv::MediaTime::make(1, frame));
  });
}

void NqMacShareAVSessionCapturer::start() {
  std::lock_guard<std::mutex> guard(lock_);
  // Set before the start is queued, because the block reads the type only when it reports. The
  // start report comes from the session queue once the session runs, not from this call.
  callbackType_.store(kNqMacShareReportStart);
  startSession();
}

void NqMacShareAVSessionCapturer::stop() {
  // Waits until a frame being handed over is done. Once this returns, the state check in the frame
  // callback drops further frames, even if the queued session stop has not run yet. The report is
  // sent with lock_ held, so the adapter must not wait there for a thread that needs lock_.
  std::lock_guard<std::mutex> guard(lock_);
  callbackType_.store(kNqMacShareReportStop);
  stopSession();
}

void NqMacShareAVSessionCapturer::pause() {
  // Stops the session just as stop() does; only the reported type differs. resume() starts the
  // same session again without a new set-up.
  callbackType_.store(kNqMacShareReportPause);
  stopSession();
}

void NqMacShareAVSessionCapturer::resume() {
  callbackType_.store(kNqMacShareReportResume);
  startSession();
}

void NqMacShareAVSessionCapturer::releaseCapturer() {
  // With this type screenCaptureCallBack() returns early, so a release stops the session without a
  // report.
  callbackType_.store(kNqMacShareReportNone);
  stopSession();
}

// ---------------------------------------------------------------------------
// Session

void NqMacShareAVSessionCapturer::setUpCaptureSession() {
  MERVO_LOG_INFO("[Mac] [Share] AVSessionCapturer %s", kSetUpCaptureSession);
  // The caller waits here, possibly holding the adapter's lock, so nothing in this block may wait
  // for that lock. lock_ is taken inside the block and keeps frames out while the session is
  // replaced.
  sessionQueue_->sync([this] {
    std::lock_guard<std::mutex> guard(lock_);
    MERVO_LOG_INFO("[Mac] [Share] AVSessionCapturer beginConfiguration");
    auto newInput = pv::CaptureScreenInput::create(displayID_.load());
    if (newInput) {
      // Asks the adapter while a selection may be holding the adapter lock and waiting for this
      // block, so the answer must come without that lock.
      newInput->setCapturesMouseClicks(calls_.adapterEnableCaptureMouse());
      newInput->setCropRect(ps::CGRectZero);
      newInput->setMinFrameDuration(pv::MediaTime::make(1, kSetUpFrameRate));
    }
    auto newSession = pv::ScreenCaptureSession::create();
    std::shared_ptr<pv::ScreenCaptureSession> previous;
    {
      std::lock_guard<std::mutex> fields(fieldsMutex_);
      input_ = newInput;
      // The new session is published and the old one taken in one step, so a reader gets one or
      // the other. The old one is stopped after fieldsMutex_ is released.
      previous = std::exchange(session_, newSession);
    }
    // The dropped session stops with its last owner; stop it now so it
    // cannot deliver beside the new one.
    if (previous) previous->stopRunning();
    newSession->beginConfiguration();
    // A missing input counts as failure too. The configuration begun above is still committed
    // before leaving, and bReady_ keeps startSession() from running this session.
    if (!newInput || !newSession->canAddInput(newInput)) {
      newSession->commitConfiguration();
      MERVO_LOG_ERROR("[Mac] [Share] AVSessionCapturer error can not addInput");
      bReady_.store(false);
      return;
    }
    newSession->addInput(newInput);
    auto newOutput = pv::ScreenCaptureVideoDataOutput::create();
    {
      std::lock_guard<std::mutex> fields(fieldsMutex_);
      output_ = newOutput;
    }
    pv::VideoSettings settings;
    // Only the pixel format is set here; setPreset() adds a size.
    settings.pixelFormatType = pv::kPixelFormatType_420YpCbCr8BiPlanarFullRange;
    newOutput->setVideoSettings(settings);
    // The delegate is weak, so the output does not keep the capturer alive. Frames come on
    // bufferQueue_, which lets the frame callback wait for the session queue during a restart.
    newOutput->setSampleBufferDelegate(weak_from_this(), bufferQueue_);
    if (newSession->canAddOutput(newOutput)) {
      newSession->addOutput(newOutput);
      bReady_.store(true);
    } else {
      MERVO_LOG_ERROR("[Mac] [Share] AVSessionCapturer error  can not addOutput error %s", kSetUpCaptureSession);
      bReady_.store(false);
    }
    newSession->commitConfiguration();
    MERVO_LOG_INFO("[Mac] [Share] AVSessionCapturer commitConfiguration");
  });
}

void NqMacShareAVSessionCapturer::startSession() {
  MERVO_LOG_INFO("[Mac] [Share] AVSessionCapturer %s", kStartSession);
  std::weak_ptr<NqMacShareAVSessionCapturer> weak = weak_from_this();
  // The checks run on the queue, so they see the result of any set-up or stop queued earlier. Only
  // a session that was not running is started and reported: a second start in a row logs an error
  // and sends nothing.
  sessionQueue_->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    if (!self->bReady_.load()) {
      MERVO_LOG_ERROR("[Mac] [Share] AVSessionCapturer startSession error after start");
      return;
    }
    auto current = self->session();
    if (!current) return;
    if (current->isRunning()) {
      MERVO_LOG_ERROR("[Mac] [Share] AVSessionCapturer startSession when running");
      return;
    }
    current->startRunning();
    self->screenCaptureCallBack(kNqMacShareReasonRequested);
  });
}

// Runs behind any start queued earlier, so a start followed at once by a stop ends stopped. The
// frame callback passes false because it may queue several stops for one lost display, and the
// later ones find the session already stopped.
void NqMacShareAVSessionCapturer::queueSessionStop(bool logWhenNotRunning) {
  std::weak_ptr<NqMacShareAVSessionCapturer> weak = weak_from_this();
  sessionQueue_->async([weak, logWhenNotRunning] {
    auto self = weak.lock();
    if (!self) return;
    auto current = self->session();
    if (current && current->isRunning()) {
      current->stopRunning();
    } else if (logWhenNotRunning) {
      MERVO_LOG_ERROR("[Mac] [Share] AVSessionCapturer stopSession when not running");
    }
  });
}

void NqMacShareAVSessionCapturer::stopSession() {
  MERVO_LOG_INFO("[Mac] [Share] AVSessionCapturer %s", kStopSession);
  queueSessionStop(true);
  // Reports on the caller's thread without waiting for the queued stop to run.
  screenCaptureCallBack(kNqMacShareReasonRequested);
}

// callbackType_ is left alone, so in state 1 both the stop and the new start are reported as type
// 1 and no stop is announced. It waits for the session queue and, through set-up, for lock_, so
// the caller must be on another queue and must not hold lock_.
void NqMacShareAVSessionCapturer::restart() {
  stopSession();
  setUpCaptureSession();
  startSession();
}

void NqMacShareAVSessionCapturer::screenCaptureCallBack(int32_t reason) {
  const int64_t type = callbackType_.load();
  MERVO_LOG_INFO("[Mac] [Share] %s callbackType:%d(1:start 2:stop 3:pause 4:resume 0:nocallback) reason:%ld",
                 kScreenCaptureCallBack, static_cast<int>(type), static_cast<long>(reason));
  if (type == kNqMacShareReportNone) return;
  calls_.adapterScreenCaptureCallback(type, reason);
}

// ---------------------------------------------------------------------------
// Frames

void NqMacShareAVSessionCapturer::captureOutputDidOutputSampleBufferFromConnection(
    pv::CaptureOutput* /*output*/, const pv::SampleBuffer& sampleBuffer, pv::CaptureConnection* /*connection*/) {
  // 1. Is the display still there?
  const uint32_t display = displayID_.load();
  // Read anew for each frame, so a display that is unplugged or comes back is noticed with the
  // next frame.
  const std::vector<ps::NSScreen> screens = ps::NSScreen::screens();
  bool found = false;
  for (const ps::NSScreen& screen : screens) {
    if (screenNumber(screen) == display) {
      found = true;
      break;
    }
  }
  if (found) {
    // The ids differ after the main screen stood in for the selected display. Now that the display
    // is back, the session is rebuilt for it. This comes before lock_ is taken below, because
    // set-up needs that lock on the session queue.
    if (realUsingDisplayID_.load() != display) {
      realUsingDisplayID_.store(display);
      restart();
    }
  } else {
    ps::CGDirectDisplayID online[kMaxOnlineDisplays] = {};
    uint32_t onlineCount = 0;
    // A failed query counts as zero displays online, which leads to the branch for a display that
    // is gone.
    if (ps::CGGetOnlineDisplayList(kMaxOnlineDisplays, online, &onlineCount) != ps::kCGErrorSuccess) onlineCount = 0;
    // With two displays online but one screen listed, the selected one may be mirrored, so capture
    // goes on. With one online and one listed, it is really gone.
    if (onlineCount > screens.size()) {
      // A mirrored or changing display set: stand in with the main screen.
      auto main = ps::NSScreen::mainScreen();
      realUsingDisplayID_.store(main ? screenNumber(*main) : 0);
    } else {
      MERVO_LOG_INFO("[Mac] [Share] screen id:%d is not exist", static_cast<int>(display));
      // Frames of the gone display keep coming until the queued stop has
      // run: only the first reports.
      const int64_t previous = callbackType_.exchange(kNqMacShareReportStop);
      MERVO_LOG_INFO("[Mac] [Share] AVSessionCapturer stopSession by inner");
      queueSessionStop(false);
      if (previous != kNqMacShareReportStop)
        calls_.adapterScreenCaptureCallback(kNqMacShareReportStop, kNqMacShareReasonCapturerStopped);
      return;
    }
  }

  // 2. Frames flow in states 0, 1 and 4 only.
  std::lock_guard<std::mutex> guard(lock_);
  const int64_t type = callbackType_.load();
  if (type == kNqMacShareReportStop || type == kNqMacShareReportPause) return;

  // 3-4. The image buffer carries the format description here.
  const pv::PixelBufferRef& imageBuffer = sampleBuffer.imageBuffer();
  // Decides only which error is logged: a frame without an image buffer is dropped either way.
  if (!gFormatDescriptionSeen.load()) {
    if (!imageBuffer) {
      MERVO_LOG_ERROR("[Mac] [Share] AVSessionCapturer CMSampleBuffer getFormatDescription nil");
      return;
    }
    gFormatDescriptionSeen.store(true);
  }
  if (!imageBuffer) {
    MERVO_LOG_ERROR("[Mac] [Share] AVSessionCapturer CMSampleBuffer getImageBuffer null");
    return;
  }

  // 5. Handed over in place, base address locked for the call.
  imageBuffer->lockBaseAddress(0);
  calls_.adapterShareOutputImageBuffer(imageBuffer, tag_.load());
  imageBuffer->unlockBaseAddress(0);
}

}  // namespace mervo
