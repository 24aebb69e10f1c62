/*
 * Lists what can be captured and carries a stream's frames and events to its outputs and delegate.
 * Queries, starts, stops and output checks go to the one process-wide backend, which reports back
 * through deliverSampleBuffer, endWithError and setRunning. Samples and delegate calls are posted
 * to dispatch queues rather than made in place, with mutex_ released, so a receiver may call the
 * stream again. A posted call keeps the stream alive but holds the receiver only weakly, and it is
 * counted in pending_ until it has returned.
 */
#include "platform/screen/shareable_content/shareable_content.h"

#include "platform/screen/backend.h"

#include <utility>

namespace platform::screen {

namespace {

// Counts a posted call until it has returned.
class PendingCall {
 public:
  // Raised when the call is posted, not when it starts, so a queued call counts too. The counter
  // is shared, so a guard can outlive the stream.
  explicit PendingCall(std::shared_ptr<std::atomic<size_t>> count) : count_(std::move(count)) { count_->fetch_add(1); }
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;
  ~PendingCall() { count_->fetch_sub(1); }

 private:
  std::shared_ptr<std::atomic<size_t>> count_;
};

}  // namespace

// --- Content ---

SCShareableContent shareableContentOfWindowServer(bool excludeDesktopWindows, bool onScreenWindowsOnly) {
  SCShareableContent content;
  const std::shared_ptr<ScreenBackend> backend = currentBackend();
  if (!backend) return content;
  for (const ScreenDescription& screen : backend->screens()) {
    SCDisplay display;
    display.displayID = screen.displayID;
    display.frame = screen.bounds;
    // The cast drops a fraction: 1279.5 points become 1279.
    display.width = static_cast<size_t>(screen.bounds.size.width);
    display.height = static_cast<size_t>(screen.bounds.size.height);
    content.displays.push_back(display);
  }
  for (const WindowDescription& w : backend->windows()) {
    if (excludeDesktopWindows && w.desktopElement) continue;
    if (onScreenWindowsOnly && !w.onScreen) continue;
    SCWindow window;
    window.windowID = w.number;
    window.frame = w.bounds;
    window.title = w.name;
    window.owningApplication.processID = w.ownerPID;
    window.owningApplication.applicationName = w.ownerName.value_or(std::string());
    window.onScreen = w.onScreen;
    content.windows.push_back(std::move(window));
  }
  return content;
}

void SCShareableContent::getShareableContentExcludingDesktopWindows(bool excludeDesktopWindows,
                                                                    bool onScreenWindowsOnly,
                                                                    CompletionHandler completionHandler) {
  currentShareableContentBackend()->shareableContent(excludeDesktopWindows, onScreenWindowsOnly,
                                                     std::move(completionHandler));
}

// --- Filter ---

std::shared_ptr<SCContentFilter> SCContentFilter::initWithDisplay(const SCDisplay& display,
                                                                  std::vector<SCWindow> excludingWindows) {
  std::shared_ptr<SCContentFilter> filter(new SCContentFilter());
  filter->kind_ = Kind::Display;
  filter->display_ = display;
  filter->excluded_ = std::move(excludingWindows);
  return filter;
}

std::shared_ptr<SCContentFilter> SCContentFilter::initWithDesktopIndependentWindow(const SCWindow& window) {
  std::shared_ptr<SCContentFilter> filter(new SCContentFilter());
  filter->kind_ = Kind::Window;
  filter->window_ = window;
  return filter;
}

// --- Stream ---

std::shared_ptr<SCStream> SCStream::create(std::shared_ptr<SCContentFilter> filter,
                                           SCStreamConfiguration configuration,
                                           std::weak_ptr<SCStreamDelegate> delegate) {
  // make_shared cannot reach the private constructor; shared ownership is needed because the
  // stream calls shared_from_this.
  return std::shared_ptr<SCStream>(new SCStream(std::move(filter), std::move(configuration), std::move(delegate)));
}

SCStream::SCStream(std::shared_ptr<SCContentFilter> filter, SCStreamConfiguration configuration,
                   std::weak_ptr<SCStreamDelegate> delegate)
    : filter_(std::move(filter)), configuration_(std::move(configuration)), delegate_(std::move(delegate)) {}

SCStream::~SCStream() = default;

bool SCStream::addStreamOutput(std::weak_ptr<SCStreamOutput> output, SCStreamOutputType type,
                               std::shared_ptr<dispatch::Queue> queue, SCError* error) {
  std::optional<SCError> refused;
  if (output.expired()) {
    refused = SCError{SCStreamErrorInvalidParameter, "no output"};
  } else if (type == SCStreamOutputType::Audio && !configuration_.capturesAudio) {
    refused = SCError{SCStreamErrorInvalidParameter, "the stream captures no audio"};
  } else {
    // Asked before mutex_ is taken: the mutex is not recursive, and the backend gets the stream
    // and may call its locking methods.
    refused = currentShareableContentBackend()->addStreamOutput(*this, type);
  }
  if (refused) {
    if (error) *error = *refused;
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // An output added twice holds two slots and gets each sample twice. A null queue means the
  // global one.
  outputs_.push_back(OutputSlot{std::move(output), type, queue ? std::move(queue) : dispatch::globalQueue()});
  return true;
}

void SCStream::startCaptureWithCompletionHandler(CompletionHandler completionHandler) {
  currentShareableContentBackend()->startStream(shared_from_this(), std::move(completionHandler));
}

void SCStream::stopCaptureWithCompletionHandler(CompletionHandler completionHandler) {
  currentShareableContentBackend()->stopStream(shared_from_this(), std::move(completionHandler));
}

bool SCStream::isRunning() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

void SCStream::setRunning(bool running) {
  std::lock_guard<std::mutex> lock(mutex_);
  running_ = running;
}

size_t SCStream::pendingCallbacks() const { return pending_->load(); }

size_t SCStream::screenOutputCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t count = 0;
  for (const auto& slot : outputs_) count += slot.type == SCStreamOutputType::Screen ? 1 : 0;
  return count;
}

std::shared_ptr<void> SCStream::backendState() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return backendState_;
}

void SCStream::setBackendState(std::shared_ptr<void> state) {
  std::lock_guard<std::mutex> lock(mutex_);
  backendState_ = std::move(state);
}

void SCStream::deliverSampleBuffer(const video::SampleBuffer& sample) {
  std::vector<OutputSlot> outputs;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A copy, so posting happens without the lock; an output added meanwhile starts with a later
    // sample.
    outputs = outputs_;
  }
  std::shared_ptr<SCStream> self = shared_from_this();
  for (const OutputSlot& slot : outputs) {
    if (slot.type != SCStreamOutputType::Screen) continue;
    // The closure owns the stream, so the raw pointer it passes stays valid, and it looks the
    // output up only when it runs, skipping one already gone. PendingCall cannot be copied, so a
    // shared_ptr holds it and copies of the closure still count once. With two screen outputs and
    // one audio output, two calls become pending.
    slot.queue->async([self, output = slot.output, sample, pending = std::make_shared<PendingCall>(pending_)]() mutable {
      if (auto o = output.lock()) o->streamDidOutputSampleBufferOfType(self.get(), sample, SCStreamOutputType::Screen);
      // Lowers the count as soon as the output returns, not when the queue gets round to
      // destroying the closure.
      pending.reset();
    });
  }
}

void SCStream::endWithError(const SCError& error) {
  // Cleared before posting, so the delegate is not told of the end while the flag still says
  // running.
  setRunning(false);
  std::shared_ptr<SCStream> self = shared_from_this();
  dispatch::globalQueue()->async([self, error, pending = std::make_shared<PendingCall>(pending_)]() mutable {
    if (auto d = self->delegate_.lock()) d->streamDidStopWithError(self.get(), error);
    pending.reset();
  });
}

// Posted and counted like the call in endWithError, but the running state does not change.
void SCStream::reportVideoEffectDidStart() {
  std::shared_ptr<SCStream> self = shared_from_this();
  dispatch::globalQueue()->async([self, pending = std::make_shared<PendingCall>(pending_)]() mutable {
    if (auto d = self->delegate_.lock()) d->outputVideoEffectDidStartForStream(self.get());
    pending.reset();
  });
}

void SCStream::reportVideoEffectDidStop() {
  std::shared_ptr<SCStream> self = shared_from_this();
  dispatch::globalQueue()->async([self, pending = std::make_shared<PendingCall>(pending_)]() mutable {
    if (auto d = self->delegate_.lock()) d->outputVideoEffectDidStopForStream(self.get());
    pending.reset();
  });
}

// --- Backend in use ---

std::optional<SCError> ShareableContentBackend::addStreamOutput(SCStream&, SCStreamOutputType) {
  return std::nullopt;
}

namespace {

std::mutex& backendMutex() {
  static std::mutex mutex;
  return mutex;
}

// Touch the slot only with backendMutex held.
std::shared_ptr<ShareableContentBackend>& backendSlot() {
  static std::shared_ptr<ShareableContentBackend> backend;
  return backend;
}

}  // namespace

std::shared_ptr<ShareableContentBackend> currentShareableContentBackend() {
  std::lock_guard<std::mutex> lock(backendMutex());
  auto& slot = backendSlot();
  // Created under the lock, so two first callers share one backend; the factory must not ask for
  // the current backend, or it would block on this mutex.
  if (!slot) slot = createSystemShareableContentBackend();
  // A copy goes out, so a caller's backend stays alive even if another is installed during its
  // call.
  return slot;
}

std::shared_ptr<ShareableContentBackend> setShareableContentBackend(std::shared_ptr<ShareableContentBackend> backend) {
  std::lock_guard<std::mutex> lock(backendMutex());
  // The old backend is handed out rather than destroyed under the lock. It is null if none was in
  // use yet, and setting null again leaves the next lookup to create the system backend.
  return std::exchange(backendSlot(), std::move(backend));
}

}  // namespace platform::screen
