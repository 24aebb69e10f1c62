/*
 * Routes one screen or window share between a source and three interchangeable capturers. A
 * selection stores the options, chooses a capture method, records it as the tag and points that
 * method's capturer at the target; start, stop, pause and resume then act on whichever capturer
 * the tag names. Frames and state reports travel back from the capturers' threads, are filtered by
 * tag, stop count and running selections, and reach the callbacks under the adapter lock.
 * Highlight border work is queued to the main queue, so it runs after the call that asked for it.
 */
#include "mervo/modules/media_source/mac/nq_mac_share_adapter.h"

#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/modules/media_source/mac/nq_mac_full_screen_handler.h"
#include "mervo/modules/media_source/mac/nq_mac_screen_grab_util.h"
#include "mervo/modules/media_source/mac/nq_mac_share_av_session_capturer.h"
#include "mervo/modules/media_source/mac/nq_mac_share_capture_kit_capturer.h"
#include "mervo/modules/media_source/mac/nq_mac_share_cgimage_capturer.h"
#include "mervo/modules/media_source/mac/nq_mac_share_border_window.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/system_version.h"
#include "platform/screen/app_kit.h"
#include "platform/screen/window_server.h"

namespace mervo {

namespace {

namespace screen = platform::screen;
using platform::foundation::isOperatingSystemAtLeastVersion;
using platform::foundation::OperatingSystemVersion;

// Below this version getShareApiTypeWithShareId does not choose the stream capturer, whatever the
// options say.
constexpr OperatingSystemVersion kScreenKitVersion{13, 0, 0};
// From this version on, start() asks for the capture permission first; on older systems it goes
// straight ahead.
constexpr OperatingSystemVersion kPreflightVersion{11, 0, 0};

constexpr const char* kAdapterSelect = "-[NqMacShareAdapter selectShareScreenId:sharetype:params:]";
constexpr const char* kAdapterStart = "-[NqMacShareAdapter start]";
constexpr const char* kAdapterStop = "-[NqMacShareAdapter stop]";
constexpr const char* kPause = "-[NqMacShareAdapter pause]";
constexpr const char* kResume = "-[NqMacShareAdapter resume]";
constexpr const char* kReleaseCapturer = "-[NqMacShareAdapter releaseCapturer]";
constexpr const char* kClearCallback = "-[NqMacShareAdapter clearCallback]";
constexpr const char* kAdapterSetFrame = "-[NqMacShareAdapter setFrame:]";
constexpr const char* kAdapterSetPreset = "-[NqMacShareAdapter setPreset:]";
constexpr const char* kGetShareApiType = "-[NqMacShareAdapter getShareApiTypeWithShareId:]";
constexpr const char* kShowScreenShareBorder = "-[NqMacShareAdapter showScreenShareBorder]_block_invoke";
constexpr const char* kHidenShareBorder = "-[NqMacShareAdapter hidenShareBorder]_block_invoke";
constexpr const char* kVirtualDesktopChanged = "-[NqMacShareAdapter virtualDesktopChanged:]";
constexpr const char* kShareOutputImageBuffer = "-[NqMacShareAdapter shareOutputImageBuffer:inCapturer:]";

constexpr const char* kPrivilegeMayHaveProblem = "mac screen share privilege may be have problem";
constexpr const char* kPrivilegeDidDeny = "mac screen share privilege did deny";

// The markers are matched as case-sensitive substrings, so an owner name needs only to contain one
// of them.
constexpr const char* kAdapterKeynoteMarker = "Keynote";
constexpr const char* kAdapterWpsMarker = "WPS";
constexpr const char* kAdapterPowerPointMarker = "PowerPoint";

// Hides since the last of the two logged ones; main thread only.
int hideLogCounter = 0;
constexpr int kHideLogLast = 10;

// Lets log lines name the current capturer even when there is none yet.
const char* classNameOf(const NqMacShareAdapter::CapturerRef& capturer) {
  return capturer ? capturer->className() : "(null)";
}

bool adapterContains(const std::string& text, const char* marker) { return text.find(marker) != std::string::npos; }

}  // namespace

// Lock order on the share path, outermost first:
//   source state lock -> capturer lock -> adapter lock -> source push-callback
//   and screen locks (frames, reports, stop reports made under a capturer lock).
// A selection runs the other way: it holds the adapter lock while it waits on
// the display capturer's session queue, whose set-up takes the capturer lock
// and whose start and resume reports ask for the adapter lock. So while a
// selection runs, frames only try the adapter lock and are dropped, and
// reports are deferred to the selection's end. The mutexes of Impl are
// leaves; border work goes to the main queue without waiting.
struct NqMacShareAdapter::Impl {
  // Options and preset: read by capturers and the border on their threads.
  mutable std::mutex propertyMutex;
  // Replaced as a whole by each selection; createCapturer may clear enableHighPerformance in it,
  // which lasts until the next selection.
  MERVOScreenCaptureProperty captureProperty;
  screen::CGSize preset;

  // Callbacks; the state and frame ones are called under the adapter lock.
  ScreenShareCallback onScreenShareCallback;
  OutputVideoBufferCallback onOutputVideoBuffer;
  // Separate from the adapter lock, so an error can be reported or its callback replaced without
  // waiting for a frame or a selection.
  std::mutex errorMutex;
  ShareErrorCallback onShareError;

  // Capturers and their factories. Never held while a capturer runs.
  std::mutex capturerMutex;
  // A slot stays filled after a stop or release, so a later selection of the same method reuses
  // the object.
  CapturerRef sessionCapturer;
  CapturerRef cgImageCapturer;
  CapturerRef screenKitCapturer;
  CapturerFactory sessionFactory;
  CapturerFactory cgImageFactory;
  CapturerFactory screenKitFactory;

  // Main thread only.
  BorderRef borderWindow;
  BorderFactory borderFactory;

  std::mutex observerMutex;
  platform::foundation::ObserverToken spaceObserver;

  // State reports that came while a selection ran, relayed by that
  // selection under the adapter lock before it ends. Guards selecting_'s
  // changes too, so that no report is left behind.
  std::mutex deferredMutex;
  // Pairs of report type and reason, in order of arrival.
  std::vector<std::pair<int64_t, int32_t>> deferredReports;
};

std::shared_ptr<NqMacShareAdapter> NqMacShareAdapter::sharedInstance() {
  static std::once_flag once;
  // Never destroyed: capture threads may still ask for it at exit.
  static std::shared_ptr<NqMacShareAdapter>* instance = nullptr;
  // Other callers wait here until the factories below are set, so none of them gets an adapter
  // without its capturers. The factories are only stored at this point; a capturer is made when a
  // selection first needs it.
  std::call_once(once, [] {
    instance = new std::shared_ptr<NqMacShareAdapter>(new NqMacShareAdapter());
    // The process-wide adapter shares displays through the session capturer
    // and frames them with the border window.
    (*instance)->setCapturerFactory(kNqMacShareApiAVSession, [] { return NqMacShareAVSessionCapturer::create(); });
    (*instance)->setCapturerFactory(kNqMacShareApiCGImage, [] { return NqMacShareCGImageCapturer::create(); });
    (*instance)->setCapturerFactory(kNqMacShareApiScreenKit, [] { return NqMacShareCaptureKitCapturer::create(); });
    (*instance)->setBorderFactory(NqMacShareBorderWindow::factoryFor(*instance));
  });
  return *instance;
}

std::shared_ptr<NqMacShareAdapter> NqMacShareAdapter::create() {
  // The constructor is private, so std::make_shared cannot reach it. The object must still be
  // owned by a shared_ptr, because the border methods call shared_from_this().
  return std::shared_ptr<NqMacShareAdapter>(new NqMacShareAdapter());
}

NqMacShareAdapter::NqMacShareAdapter() : impl_(std::make_unique<Impl>()) {
  // This default holds until the first selection, which overwrites the whole property.
  impl_->captureProperty.enablesendborder = true;
}

// Drops the space observer if one is still registered. hidenShareBorder() cannot be used here:
// shared_from_this() throws once the last owner is gone.
NqMacShareAdapter::~NqMacShareAdapter() { removeNotification(); }

// --- Method choice and capturers ---

uint64_t NqMacShareAdapter::getShareApiTypeWithShareId(uint32_t shareId) {
  // Besides choosing the method, this call updates pid(), which topPostSharingWindow() uses later.
  // It reads the share type and options stored in the adapter, so both must be set before it is
  // called.
  const int64_t type = shareType();
  if (type == kNqMacShareTypeDisplay) {
    // A whole display has no owning application; 0 makes topPostSharingWindow() do nothing.
    setPid(0);
  } else {
    int32_t owner = 0;
    const nlohmann::json windows = NqMacScreenGrabUtil::getOnScreenWindowList();
    if (windows.is_array()) {
      for (const auto& entry : windows) {
        if (!entry.is_object()) continue;
        const auto number = entry.find(screen::kCGWindowNumber);
        if (number == entry.end() || !number->is_number()) continue;
        // Both sides are compared as 64-bit values, so a window id above 2147483647 does not turn
        // negative and miss its entry.
        if (number->get<int64_t>() != static_cast<int64_t>(shareId)) continue;
        const auto ownerPid = entry.find(screen::kCGWindowOwnerPID);
        if (ownerPid != entry.end() && ownerPid->is_number()) owner = ownerPid->get<int32_t>();
        break;
      }
    }
    // Stored even when the window was not found: the 0 then clears the owner left by an earlier
    // selection.
    setPid(owner);
  }

  // The stream capturer needs both the system version and the high performance option. With either
  // missing, a display goes to the session capturer and anything else to the image capturer.
  if (!isOperatingSystemAtLeastVersion(kScreenKitVersion) || !captureProperty().enableHighPerformance) {
    return type == kNqMacShareTypeDisplay ? kNqMacShareApiAVSession : kNqMacShareApiCGImage;
  }
  if (type != kNqMacShareTypeWindow) return kNqMacShareApiScreenKit;

  // Windows of the marked presentation and office applications go to the image capturer even in
  // high performance mode. For example, an owner name containing "Keynote" gives
  // kNqMacShareApiCGImage, while an unmarked owner gives kNqMacShareApiScreenKit.
  const std::string ownerName = NqMacFullScreenHandler::getWindowStringNameById(shareId, screen::kCGWindowOwnerName);
  if (adapterContains(ownerName, kAdapterKeynoteMarker) || adapterContains(ownerName, kAdapterWpsMarker) ||
      adapterContains(ownerName, kAdapterPowerPointMarker)) {
    MERVO_LOG_INFO("[share] %s ownerName:%s", kGetShareApiType, ownerName.c_str());
    return kNqMacShareApiCGImage;
  }
  // A known owner without a marker settles the choice. The window title is looked up only when the
  // owner name is empty, and there only the WPS marker counts.
  if (!ownerName.empty()) return kNqMacShareApiScreenKit;
  const std::string title = NqMacFullScreenHandler::getWindowStringNameById(shareId, screen::kCGWindowName);
  MERVO_LOG_INFO("[share] %s windowName:%s", kGetShareApiType, title.c_str());
  return adapterContains(title, kAdapterWpsMarker) ? kNqMacShareApiCGImage : kNqMacShareApiScreenKit;
}

void NqMacShareAdapter::createCapturer(uint32_t shareId) {
  // Expects apiTag() to hold the choice already. The stream capturer is tried first because it can
  // refuse a target: any result but 0 leads to the fallback below, whereas the result of the other
  // two is not examined.
  if (apiTag() == kNqMacShareApiScreenKit) {
    if (isOperatingSystemAtLeastVersion(kScreenKitVersion)) {
      // Without a stream capturer at all, fall back as for a refusal.
      if (auto capturer = screenKitCapturer(); capturer && capturer->selectCaptureWindowWithId(shareId) == 0) return;
    }
    {
      // With the option off, the next call of getShareApiTypeWithShareId cannot return the stream
      // method again. A refused display then ends with the session capturer and a refused window
      // with the image capturer.
      std::lock_guard<std::mutex> guard(impl_->propertyMutex);
      impl_->captureProperty.enableHighPerformance = false;
    }
    setApiTag(getShareApiTypeWithShareId(shareId));
  }
  CapturerRef capturer;
  if (apiTag() == kNqMacShareApiAVSession) {
    capturer = sessionCapturer();
  } else if (apiTag() == kNqMacShareApiCGImage) {
    capturer = cgImageCapturer();
  }
  // The tag may have changed above, so callers that need the capturer in use must ask
  // getCapturer() again afterwards.
  if (capturer) capturer->selectCaptureWindowWithId(shareId);
}

NqMacShareAdapter::CapturerRef NqMacShareAdapter::getCapturer() {
  const uint64_t tag = apiTag();
  std::lock_guard<std::mutex> guard(impl_->capturerMutex);
  if (tag == kNqMacShareApiAVSession) return impl_->sessionCapturer;
  if (tag == kNqMacShareApiCGImage) return impl_->cgImageCapturer;
  if (tag == kNqMacShareApiScreenKit && isOperatingSystemAtLeastVersion(kScreenKitVersion)) {
    return impl_->screenKitCapturer;
  }
  // No method matched the tag, so the share type decides. The slot may be empty, and callers have
  // to check for null.
  return shareType() == kNqMacShareTypeDisplay ? impl_->sessionCapturer : impl_->cgImageCapturer;
}

namespace {

// Made outside the capturer mutex: a new capturer's setters may take its own
// lock, which its frame step holds while it asks for getCapturer.
NqMacShareAdapter::CapturerRef makeCapturer(std::mutex& mutex, NqMacShareAdapter::CapturerRef& slot,
                                            const NqMacShareAdapter::CapturerFactory& factorySlot, uint64_t tag,
                                            int32_t frame) {
  // Works on a copy of the factory, so a concurrent setCapturerFactory cannot change it in the
  // middle of the call.
  NqMacShareAdapter::CapturerFactory factory;
  {
    std::lock_guard<std::mutex> guard(mutex);
    if (slot) return slot;
    factory = factorySlot;
  }
  if (!factory) return nullptr;
  NqMacShareAdapter::CapturerRef made = factory();
  if (!made) return nullptr;
  made->setTag(tag);
  made->setFrame(frame);
  std::lock_guard<std::mutex> guard(mutex);
  // Two threads may both have found the slot empty and both run the factory. The first to get here
  // fills the slot; the other drops its own object and returns the stored one, so all callers
  // share one capturer per method.
  if (!slot) slot = std::move(made);
  return slot;
}

}  // namespace

NqMacShareAdapter::CapturerRef NqMacShareAdapter::sessionCapturer() {
  return makeCapturer(impl_->capturerMutex, impl_->sessionCapturer, impl_->sessionFactory, kNqMacShareApiAVSession,
                      frame());
}

NqMacShareAdapter::CapturerRef NqMacShareAdapter::cgImageCapturer() {
  return makeCapturer(impl_->capturerMutex, impl_->cgImageCapturer, impl_->cgImageFactory, kNqMacShareApiCGImage,
                      frame());
}

NqMacShareAdapter::CapturerRef NqMacShareAdapter::screenKitCapturer() {
  return makeCapturer(impl_->capturerMutex, impl_->screenKitCapturer, impl_->screenKitFactory,
                      kNqMacShareApiScreenKit, frame());
}

// Swaps the slot without stopping or releasing the capturer that was in it. A non-null value also
// keeps the factory from running; null lets the next sessionCapturer() call make a new one.
void NqMacShareAdapter::setSessionCapturer(CapturerRef capturer) {
  std::lock_guard<std::mutex> guard(impl_->capturerMutex);
  impl_->sessionCapturer = std::move(capturer);
}

void NqMacShareAdapter::setCgImageCapturer(CapturerRef capturer) {
  std::lock_guard<std::mutex> guard(impl_->capturerMutex);
  impl_->cgImageCapturer = std::move(capturer);
}

void NqMacShareAdapter::setScreenKitCapturer(CapturerRef capturer) {
  std::lock_guard<std::mutex> guard(impl_->capturerMutex);
  impl_->screenKitCapturer = std::move(capturer);
}

// Affects only capturers made later: one that already fills its slot stays. A tag that names none
// of the three methods is ignored.
void NqMacShareAdapter::setCapturerFactory(uint64_t tag, CapturerFactory factory) {
  std::lock_guard<std::mutex> guard(impl_->capturerMutex);
  if (tag == kNqMacShareApiAVSession) {
    impl_->sessionFactory = std::move(factory);
  } else if (tag == kNqMacShareApiCGImage) {
    impl_->cgImageFactory = std::move(factory);
  } else if (tag == kNqMacShareApiScreenKit) {
    impl_->screenKitFactory = std::move(factory);
  }
}

// --- Selection and control ---

void NqMacShareAdapter::selectShareScreenId(uint32_t shareId, int64_t sharetype, MERVOScreenCaptureProperty params) {
  // Announced before the lock is asked for, so that a frame step holding its
  // capturer's lock drops its frame, and a state report (from the session
  // queue the set-up below waits for, or under a capturer lock the set-up
  // needs) is deferred, instead of waiting for this selection.
  {
    std::lock_guard<std::mutex> deferred(impl_->deferredMutex);
    selecting_.fetch_add(1);
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    MERVO_LOG_INFO("[Mac] [Share] %s Id:%d type:%d IN", kAdapterSelect, static_cast<int>(shareId),
                   static_cast<int>(sharetype));
    // Type and options go in before anything else, since the method choice and createCapturer read
    // them back through the adapter instead of taking them as arguments.
    setShareType(sharetype);
    {
      std::lock_guard<std::mutex> propertyGuard(impl_->propertyMutex);
      impl_->captureProperty = params;
    }
    // While nothing is shared the selection only prepares a capturer, and start() sets it running.
    // When a share is live, the new target has to take over at once.
    if (!bSharing()) {
      setApiTag(getShareApiTypeWithShareId(shareId));
      createCapturer(shareId);
      MERVO_LOG_INFO("[Mac] [Share] %s Id:%d type:%d OUT api:%s ", kAdapterSelect, static_cast<int>(shareId),
                     static_cast<int>(sharetype), classNameOf(getCapturer()));
    } else {
      // Must be read before the tag changes: getCapturer() answers by tag and would otherwise
      // return the new method's capturer.
      const CapturerRef previous = getCapturer();
      const uint64_t previousTag = previous ? previous->tag() : 0;
      setApiTag(getShareApiTypeWithShareId(shareId));
      // Image capturer to image capturer is the one switch done in place: the running capturer is
      // just given the new window. Every other pair, even stream to stream, goes through release,
      // selection and a fresh start.
      const bool autoChange = previousTag == kNqMacShareApiCGImage && apiTag() == kNqMacShareApiCGImage;
      if (autoChange) {
        createCapturer(shareId);
      } else {
        // Releases all existing capturers, not just the previous one, before the new target is
        // selected, so the old capture does not run beside the new one.
        releaseCapturer();
        createCapturer(shareId);
        if (CapturerRef next = getCapturer()) {
          // A capturer kept from an earlier selection may have missed rate changes, because
          // setFrame() passes the rate to the current capturer only.
          next->setFrame(frame());
          // Starts the capturer directly, not through the adapter's start(), so the privilege
          // checks and the observer registration are not repeated.
          next->start();
        }
      }
      if (sharetype == kNqMacShareTypeWindow) {
        topPostSharingWindow();
      } else if (sharetype == kNqMacShareTypeDisplay) {
        showScreenShareBorder();
      }
      MERVO_LOG_INFO("[Mac] [Share] %s Id:%d type:%d OUT api:%s autoChange:%d ", kAdapterSelect, static_cast<int>(shareId),
                     static_cast<int>(sharetype), classNameOf(getCapturer()), autoChange ? 1 : 0);
    }
    // Reports deferred during the selection, in their order, still under the
    // lock: to the source they come right after it.
    for (;;) {
      // Each pass takes the whole batch and relays it with deferredMutex free, so capturer threads
      // can go on adding. If a pause arrives while a start is being relayed, the second pass
      // relays the pause and the third finds the list empty and leaves.
      std::vector<std::pair<int64_t, int32_t>> reports;
      {
        std::lock_guard<std::mutex> deferred(impl_->deferredMutex);
        if (impl_->deferredReports.empty()) {
          // Lowered under the same mutex hold as the empty test, so no report can slip in between
          // and stay behind. If another selection is already waiting, the count goes from 2 to 1
          // and reports keep being deferred, now for that one.
          selecting_.fetch_sub(1);
          break;
        }
        reports.swap(impl_->deferredReports);
      }
      for (const auto& [type, reason] : reports) relayScreenCaptureReportLocked(type, reason);
    }
  }
}

void NqMacShareAdapter::start() {
  const CapturerRef capturer = getCapturer();
  MERVO_LOG_INFO("[Mac] [Share] %s type:%s ", kAdapterStart, classNameOf(capturer));

  const nlohmann::json windows = screen::CGWindowListCopyWindowInfo(screen::kCGWindowListOptionOnScreenOnly,
                                                                    screen::kCGNullWindowID);
  if (windows.is_array()) {
    // Looks for signs of a missing privilege: a window counts as readable if it has a non-empty
    // title or a non-zero sharing state.
    size_t readable = 0;
    for (const auto& entry : windows) {
      if (!entry.is_object()) continue;
      const auto name = entry.find(screen::kCGWindowName);
      const auto sharing = entry.find(screen::kCGWindowSharingState);
      const bool titled = name != entry.end() && name->is_string() && !name->get<std::string>().empty();
      const bool shared = sharing != entry.end() && sharing->is_number() && sharing->get<double>() != 0;
      if (titled || shared) ++readable;
    }
    // One unreadable entry is enough: with 12 windows and 11 readable, the error callback gets
    // -1308. It is a warning only, and the start continues to the permission test below.
    if (readable < windows.size()) {
      reportError(kPrivilegeErrorCode, kPrivilegeMayHaveProblem);
      MERVO_LOG_ERROR("[Mac] [Share] %s privilege may be have problem", kAdapterStart);
    }
  }

  // The version test comes first so that the preflight function is not called on systems older
  // than 11.
  if (!isOperatingSystemAtLeastVersion(kPreflightVersion) || screen::CGPreflightScreenCaptureAccess()) {
    setSampleCount(0);
    if (capturer) capturer->start();
    if (shareType() == kNqMacShareTypeWindow) topPostSharingWindow();
    // The notification center keeps the observer block, so the block holds a weak reference; a
    // strong one would keep the adapter alive for as long as it is registered.
    std::weak_ptr<NqMacShareAdapter> weak = weak_from_this();
    auto token = screen::NSWorkspace::sharedWorkspace().notificationCenter().addObserver(
        screen::NSWorkspaceActiveSpaceDidChangeNotification,
        [weak](const platform::foundation::Notification& notification) {
          if (auto self = weak.lock()) self->virtualDesktopChanged(notification);
        });
    platform::foundation::ObserverToken previous;
    {
      std::lock_guard<std::mutex> guard(impl_->observerMutex);
      // The old token is taken out under the mutex but unregistered after it is released, which
      // keeps the mutex a leaf in the lock order.
      previous = std::exchange(impl_->spaceObserver, token);
    }
    // One registration at a time: a second start must not hide twice.
    screen::NSWorkspace::sharedWorkspace().notificationCenter().removeObserver(previous);
  } else {
    // After a denial no capturer is started and no observer is registered; the caller learns of it
    // through the error callback alone.
    reportError(kPrivilegeErrorCode, kPrivilegeDidDeny);
    MERVO_LOG_INFO("[Mac] [Share] %s type:%s, user did deny share privilege", kAdapterStart, classNameOf(capturer));
  }
}

void NqMacShareAdapter::reportError(int32_t code, const std::string& text) {
  ShareErrorCallback callback;
  {
    std::lock_guard<std::mutex> guard(impl_->errorMutex);
    // The callback is copied and then called without the mutex, so it may itself call
    // setOnShareError() without deadlocking.
    callback = impl_->onShareError;
  }
  if (callback) callback(code, text);
}

void NqMacShareAdapter::stop() {
  // Counted before anything else, so a start or resume report still waiting for the adapter lock
  // sees a changed count and is dropped. Without it, such a report could set bSharing again after
  // the reset below.
  stops_.fetch_add(1);
  MERVO_LOG_INFO("[Mac] [Share] %s", kAdapterStop);
  setSampleCount(0);
  removeNotification();
  setBSharing(false);
  // The tag and the capturer stay as they are, so a later start() can run the same selection
  // again.
  if (CapturerRef capturer = getCapturer()) capturer->stop();
  hidenShareBorder();
}

// Leaves bSharing alone: that flag falls when a pause report is relayed. From then on a new
// selection only prepares its capturer, as it does before a start.
void NqMacShareAdapter::pause() {
  MERVO_LOG_INFO("[Mac] [Share] %s", kPause);
  setSampleCount(0);
  if (CapturerRef capturer = getCapturer()) capturer->pause();
  hidenShareBorder();
}

void NqMacShareAdapter::resume() {
  MERVO_LOG_INFO("[Mac] [Share] %s", kResume);
  setSampleCount(0);
  if (CapturerRef capturer = getCapturer()) capturer->resume();
  // A shared window is brought forward again. For a display share, the border comes back with the
  // resume report.
  if (shareType() == kNqMacShareTypeWindow) topPostSharingWindow();
}

void NqMacShareAdapter::releaseCapturer() {
  MERVO_LOG_INFO("[Mac] [Share] %s", kReleaseCapturer);
  // The references are copied so that the capturers are released with capturerMutex free; a
  // capturer may hold its own lock while it asks for getCapturer().
  CapturerRef capturers[3];
  {
    std::lock_guard<std::mutex> guard(impl_->capturerMutex);
    capturers[0] = impl_->sessionCapturer;
    capturers[1] = impl_->cgImageCapturer;
    capturers[2] = impl_->screenKitCapturer;
  }
  for (const auto& capturer : capturers) {
    if (capturer) capturer->releaseCapturer();
  }
  hidenShareBorder();
}

void NqMacShareAdapter::clearCallback() {
  MERVO_LOG_INFO("[Mac] [Share] %s", kClearCallback);
  setBSharing(false);
  // Waits for a state or frame callback in progress, so neither runs once this returns. The mutex
  // is not recursive: calling this from inside one of those callbacks would deadlock.
  std::lock_guard<std::mutex> guard(lock_);
  impl_->onOutputVideoBuffer = nullptr;
  impl_->onScreenShareCallback = nullptr;
}

void NqMacShareAdapter::setFrame(int32_t rate) {
  // For example, 0 becomes 15, 1 stays 1 and 45 becomes 30. The corrected value is stored and
  // passed on, while the log shows the requested one.
  const int32_t stored = rate <= 0 ? kMinFrameFallback : (rate >= kMaxFrame ? kMaxFrame : rate);
  frame_.store(stored);
  if (CapturerRef capturer = getCapturer()) {
    MERVO_LOG_INFO("[Mac] [Share] %s frame:%d type:%s", kAdapterSetFrame, rate, capturer->className());
    capturer->setFrame(stored);
  } else {
    MERVO_LOG_INFO("[Mac] [Share] %s frame:%d", kAdapterSetFrame, rate);
  }
}

void NqMacShareAdapter::setPreset(const screen::CGSize& size) {
  {
    std::lock_guard<std::mutex> guard(impl_->propertyMutex);
    // Stored first, so a capturer that is not the current one can still read the size through
    // preset().
    impl_->preset = size;
  }
  const CapturerRef capturer = getCapturer();
  if (capturer) capturer->setPreset(size);
  MERVO_LOG_INFO("[Mac] [Share] %s width:%d  height:%d type:%s", kAdapterSetPreset, static_cast<int>(size.width),
                 static_cast<int>(size.height), classNameOf(capturer));
}

void NqMacShareAdapter::topPostSharingWindow() {
  const int32_t owner = pid();
  // No known owner: a display share, or a window that was not in the on-screen list.
  if (owner == 0) return;
  if (auto application = screen::NSRunningApplication::runningApplicationWithProcessIdentifier(owner)) {
    application->activateWithOptions(screen::NSApplicationActivateAllWindows |
                                     screen::NSApplicationActivateIgnoringOtherApps);
  }
}

// --- Reports and frames ---

void NqMacShareAdapter::screenCaptureCallback(int64_t type, int32_t reason) {
  // Read first: a stop that comes at any later point makes this report stale.
  const uint64_t stopsBefore = stops_.load();
  MERVO_LOG_INFO("[Mac] [Share] onScreenShareCallback %ld (1:start 2:stop 3:pause 4:resume 0:nocallback) reson:%d",
                 static_cast<long>(type), reason);
  // A repeated start is dropped early, before any lock. Other repeated reports, such as a second
  // pause, are passed on.
  if (type == kNqMacShareReportStart && bSharing()) return;
  // A selection may hold the lock while it waits for the queue or the
  // capturer lock this report comes from: hand the report to it instead.
  for (;;) {
    {
      // The test and the append share one hold of the mutex, so the selection cannot end between
      // them and leave this report unsent.
      std::lock_guard<std::mutex> deferred(impl_->deferredMutex);
      if (selecting_.load() > 0) {
        impl_->deferredReports.emplace_back(type, reason);
        return;
      }
    }
    // A blocking lock would hang if a selection began just after the test above. Trying, yielding
    // and testing again lets the report be deferred on the next turn instead.
    if (lock_.try_lock()) break;
    std::this_thread::yield();
  }
  std::lock_guard<std::mutex> guard(lock_, std::adopt_lock);
  // If the count was 3 on entry and a stop raised it to 4 during the wait, a start or resume is
  // dropped here. Stop and pause still go through, since they only switch sharing off.
  if ((type == kNqMacShareReportStart || type == kNqMacShareReportResume) && stops_.load() != stopsBefore) return;
  relayScreenCaptureReportLocked(type, reason);
}

void NqMacShareAdapter::relayScreenCaptureReportLocked(int64_t type, int32_t reason) {
  // Set before the callback runs, so the source already sees the new state. Any type other than
  // start or resume, 0 included, clears it.
  setBSharing(type == kNqMacShareReportStart || type == kNqMacShareReportResume);
  if (impl_->onScreenShareCallback) {
    // Runs under the adapter lock, so the callback must not call methods that take it, such as
    // selectShareScreenId, clearCallback or the setters of the state and frame callbacks. The
    // capturer's own stop reason is translated into the one meant for the source; other reasons
    // pass unchanged.
    impl_->onScreenShareCallback(type,
                                 reason == kNqMacShareReasonCapturerStopped ? kNqMacShareReasonStoppedForSource : reason);
  } else {
    MERVO_LOG_INFO("[Mac] [Share] no call back type:%ld (1:start 2:stop 3:pause 4:resume 0:nocallback) ",
                   static_cast<long>(type));
  }
  if (type == kNqMacShareReportStop || type == kNqMacShareReportPause) {
    // A pause keeps the observer registered, because the share is expected to go on; a stop ends
    // it.
    if (type == kNqMacShareReportStop) removeNotification();
    hidenShareBorder();
  } else if (shareType() == kNqMacShareTypeDisplay) {
    // The border of a window share is not drawn here, as it needs the window's position:
    // showWindowShareBorderUpdateRect() brings it.
    showScreenShareBorder();
  }
}

void NqMacShareAdapter::shareOutputImageBuffer(const platform::video::PixelBufferRef& buffer, uint64_t tag) {
  {
    // Turns away frames of a replaced capturer without touching the adapter lock.
    const CapturerRef current = getCapturer();
    if (!current || current->tag() != tag) return;
  }
  // The sender may hold its own lock, which a running selection waits for
  // while it holds ours: only try, and drop the frame during a selection.
  while (!lock_.try_lock()) {
    if (selecting_.load() > 0) return;
    std::this_thread::yield();
  }
  std::lock_guard<std::mutex> guard(lock_, std::adopt_lock);
  // Tested again under the lock: a selection may have switched capturers since the first test, and
  // a late frame of the old target must not reach the source.
  const CapturerRef current = getCapturer();
  if (!current || current->tag() != tag) return;
  if (impl_->onOutputVideoBuffer) impl_->onOutputVideoBuffer(buffer);
  const int32_t count = sampleCount();
  if (count % kSampleLogEvery == 0) MERVO_LOG_INFO("[Mac] %s %d", kShareOutputImageBuffer, count);
  // The count is 0 for the first frame, so frames 0, 100, 200 and so on are logged. At 200000000
  // it returns to 0, well before a 32-bit value could overflow.
  setSampleCount(count >= kSampleCountWrap ? 0 : count + 1);
}

// --- Border ---

void NqMacShareAdapter::showScreenShareBorder() {
  // The block holds a strong reference, so the adapter outlives the queued work. The same holds
  // for the other border methods.
  auto self = shared_from_this();
  platform::dispatch::mainQueue()->async([self] {
    // Option, capturer and display id are read when the block runs, so it follows the latest
    // selection rather than the one in force when it was queued.
    if (!self->captureProperty().enableHighLight) return;
    const CapturerRef capturer = self->getCapturer();
    if (!capturer) return;
    const uint32_t displayId = capturer->getCaptureWindowId();
    if (BorderRef border = self->borderWindow()) border->showShareScreenBorder(static_cast<int32_t>(displayId));
    MERVO_LOG_INFO("[Mac] [Share] %s", kShowScreenShareBorder);
  });
}

void NqMacShareAdapter::hidenShareBorder() {
  auto self = shared_from_this();
  platform::dispatch::mainQueue()->async([self] {
    // Hides come often, so two in every eleven are logged: the counter logs at 0 and 1, stays
    // silent from 2 to 10, then returns to 0.
    if (hideLogCounter <= 1) MERVO_LOG_INFO("[Mac] [Share] %s", kHidenShareBorder);
    hideLogCounter = hideLogCounter >= kHideLogLast ? 0 : hideLogCounter + 1;
    // The slot is emptied together with the hide, so a second hide in a row finds nothing to do
    // and the next show makes a new border through the factory.
    if (BorderRef border = std::exchange(self->impl_->borderWindow, nullptr)) border->hidenGreenBorder();
  });
}

void NqMacShareAdapter::showWindowShareBorderUpdateRect(const screen::CGRect& rect) {
  // Filtered on the calling thread, so updates that would draw nothing do not load the main queue.
  if (!captureProperty().enableHighLight || !bSharing() || rect == screen::CGRectZero) return;
  auto self = shared_from_this();
  platform::dispatch::mainQueue()->async([self, rect] {
    const auto screens = screen::NSScreen::screens();
    if (screens.empty()) return;
    const CapturerRef capturer = self->getCapturer();
    if (!capturer) return;
    const uint32_t windowId = capturer->getCaptureWindowId();
    const screen::CGRect primary = screens.front().frame();
    const double primaryMaxY = primary.origin.y + primary.size.height;
    const double rectMaxY = rect.origin.y + rect.size.height;
    // Turns the top-left based rectangle into AppKit's bottom-left coordinates and widens it by 5
    // on each side. On a primary screen 900 high, a window at (100, 200) sized 400 x 300 ends at
    // 500, which gives y = 900 - 500 - 5 = 395, x = 95 and a size of 410 x 310.
    const screen::CGRect frame = screen::CGRectMake(rect.origin.x - kBorderMargin, primaryMaxY - rectMaxY - kBorderMargin,
                                                    rect.size.width + 2 * kBorderMargin,
                                                    rect.size.height + 2 * kBorderMargin);
    if (BorderRef border = self->borderWindow()) border->showShareWindowBorder(static_cast<int32_t>(windowId), frame);
  });
}

void NqMacShareAdapter::virtualDesktopChanged(const platform::foundation::Notification&) {
  MERVO_LOG_INFO("[Mac] [Share] %s", kVirtualDesktopChanged);
  // After a change of desktop the window may no longer be in view, so its border goes until the
  // next rectangle update. A display's border stays.
  if (shareType() == kNqMacShareTypeWindow) hidenShareBorder();
}

void NqMacShareAdapter::removeNotification() {
  platform::foundation::ObserverToken token;
  {
    std::lock_guard<std::mutex> guard(impl_->observerMutex);
    // Taking the token out under the mutex means that overlapping calls, say a stop() and a
    // relayed stop report, cannot both remove the same registration.
    token = std::exchange(impl_->spaceObserver, platform::foundation::ObserverToken());
  }
  screen::NSWorkspace::sharedWorkspace().notificationCenter().removeObserver(token);
}

NqMacShareAdapter::BorderRef NqMacShareAdapter::borderWindow() {
  // Returns null while no factory is set. The slot has no mutex, which is why callers have to be
  // on the main thread.
  if (!impl_->borderWindow && impl_->borderFactory) impl_->borderWindow = impl_->borderFactory();
  return impl_->borderWindow;
}

void NqMacShareAdapter::setBorderWindow(BorderRef borderWindow) { impl_->borderWindow = std::move(borderWindow); }

void NqMacShareAdapter::setBorderFactory(BorderFactory factory) { impl_->borderFactory = std::move(factory); }

// --- Options ---

bool NqMacShareAdapter::enableCaptureMouse() const { return captureProperty().enableCaptureMouse; }

int32_t NqMacShareAdapter::getHighLightWidth() const {
  const int32_t width = captureProperty().highLightWidth;
  // A width out of range is replaced by the default and not moved to the nearest limit: 50 stays
  // 50, but 60 becomes 5.
  return width >= kMinHighLightWidth && width <= kMaxHighLightWidth ? width : kDefaultHighLightWidth;
}

int32_t NqMacShareAdapter::getHighLightColor() const {
  const int32_t color = captureProperty().highLightColor;
  // 0 stands for "not set", so pure black cannot be chosen as the highlight colour.
  return color != 0 ? color : kDefaultHighLightColor;
}

screen::CGSize NqMacShareAdapter::preset() const {
  std::lock_guard<std::mutex> guard(impl_->propertyMutex);
  return impl_->preset;
}

MERVOScreenCaptureProperty NqMacShareAdapter::captureProperty() const {
  std::lock_guard<std::mutex> guard(impl_->propertyMutex);
  // Returns a copy, so a caller that needs several options from the same selection should read
  // them from one call.
  return impl_->captureProperty;
}

void NqMacShareAdapter::setOnScreenShareCallback(ScreenShareCallback callback) {
  // Waits for a callback in progress, so once this returns the old one is no longer running. The
  // same goes for the frame callback's setter.
  std::lock_guard<std::mutex> guard(lock_);
  impl_->onScreenShareCallback = std::move(callback);
}

void NqMacShareAdapter::setOnOutputVideoBuffer(OutputVideoBufferCallback callback) {
  std::lock_guard<std::mutex> guard(lock_);
  impl_->onOutputVideoBuffer = std::move(callback);
}

void NqMacShareAdapter::setOnShareError(ShareErrorCallback callback) {
  std::lock_guard<std::mutex> guard(impl_->errorMutex);
  impl_->onShareError = std::move(callback);
}

NqMacShareAdapter::ScreenShareCallback NqMacShareAdapter::onScreenShareCallback() {
  // Takes the adapter lock, so it must not be called from a state or frame callback, which already
  // runs under it.
  std::lock_guard<std::mutex> guard(lock_);
  return impl_->onScreenShareCallback;
}

NqMacShareAdapter::OutputVideoBufferCallback NqMacShareAdapter::onOutputVideoBuffer() {
  std::lock_guard<std::mutex> guard(lock_);
  return impl_->onOutputVideoBuffer;
}

NqMacShareAdapter::ShareErrorCallback NqMacShareAdapter::onShareError() {
  std::lock_guard<std::mutex> guard(impl_->errorMutex);
  return impl_->onShareError;
}

}  // namespace mervo
