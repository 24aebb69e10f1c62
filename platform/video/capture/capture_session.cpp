/*
 * Carries camera frames from a backend stream to delegates on their own queues, with a session
 * that ties one device input to its video outputs. startRunning opens a stream on the input's
 * device; the stream hands frames to streamDidOutputPixelBuffer, which enqueues them for the live
 * outputs, and a block on the delegate's queue later runs deliver. Changing the inputs, outputs or
 * preset of a running session closes the stream and opens a new one, at once or at the outermost
 * commit. An epoch number in each output lets blocks queued before a stop or removal be recognised
 * and skipped. Methods ending in Locked need the session mutex held by the caller.
 */
#include "platform/video/capture/capture_session.h"

#include "platform/video/capture/capture_internal.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace platform::video {

using detail::loggedCall;

namespace {

// Which session holds an input or output: each belongs to one at a time.
struct Owners {
  std::mutex mutex;
  // Keys are the CaptureInput or CaptureOutput base pointers. Claim and release must use the same
  // pointer type, since a derived pointer may hold a different address under multiple inheritance.
  std::map<const void*, const void*> sessionOf;

  // Only a hint: the answer can be out of date once the lock is released. claim makes the binding
  // decision.
  bool isFree(const void* member) {
    std::lock_guard<std::mutex> lock(mutex);
    return sessionOf.count(member) == 0;
  }
  // emplace does not overwrite, so a member that is already held is refused, even when the same
  // session asks again.
  bool claim(const void* member, const void* session) {
    std::lock_guard<std::mutex> lock(mutex);
    return sessionOf.emplace(member, session).second;
  }
  void release(const void* member) {
    std::lock_guard<std::mutex> lock(mutex);
    sessionOf.erase(member);
  }
};

// The table is allocated once and never deleted, so a session destroyed during static destruction
// can still release its members.
Owners& owners() {
  static Owners* table = new Owners();
  return *table;
}

// Other codes, such as ones injected by the backend, get an empty reason.
std::string errorReasonOf(int code) {
  switch (code) {
    case kCaptureErrorDeviceNotConnected: return "The device is not connected.";
    case kCaptureErrorApplicationIsNotAuthorizedToUseDevice: return "The application is not authorized to use the camera.";
    default: return "";
  }
}

bool offersSize(const CaptureDevice& device, const VideoDimensions& size) {
  for (const CaptureDeviceFormat& format : device.formats()) {
    if (format.dimensions() == size) return true;
  }
  return false;
}

}  // namespace

// --- device input -----------------------------------------------------------

std::shared_ptr<CaptureDeviceInput> CaptureDeviceInput::deviceInputWithDevice(const CaptureDeviceRef& device,
                                                                              std::optional<Error>* error) {
  // Cleared first, so a caller that reuses the variable does not see an old error after a success.
  if (error) error->reset();
  // A null device fails here, before the logged call, because the backend to log to comes from the
  // device itself.
  if (!device) {
    if (error) *error = Error{-1, kCaptureErrorDomain, "No device.", ""};
    return nullptr;
  }
  CameraBackend& backend = *device->backend();
  // An injected code comes back the same way as a code from the body, so both end up in the same
  // Error below.
  const int result = loggedCall(backend, CameraCallKind::DeviceInputWithDevice, device->uniqueID(), "", [&] {
    if (!device->isConnected()) return kCaptureErrorDeviceNotConnected;
    const AuthorizationStatus status = backend.authorizationStatus(kMediaTypeVideo);
    // Only these two states refuse. A status that is still undetermined passes, so an input can be
    // made before the user has answered.
    if (status == AuthorizationStatus::Denied || status == AuthorizationStatus::Restricted)
      return kCaptureErrorApplicationIsNotAuthorizedToUseDevice;
    return 0;
  });
  if (result != 0) {
    if (error) *error = Error{result, kCaptureErrorDomain, "Cannot use " + device->localizedName(), errorReasonOf(result)};
    return nullptr;
  }
  return std::shared_ptr<CaptureDeviceInput>(new CaptureDeviceInput(device));
}

// --- video data output ------------------------------------------------------

struct CaptureVideoDataOutput::State : std::enable_shared_from_this<CaptureVideoDataOutput::State> {
  // Guards the delegate, queue, discardsLate, settings and pending. The epoch and the two counters
  // are atomic and are read without it.
  std::mutex mutex;
  // Weak, so the output does not keep its delegate alive. Once the delegate is gone, enqueue
  // ignores new frames.
  std::weak_ptr<CaptureVideoDataOutputSampleBufferDelegate> delegate;
  std::shared_ptr<platform::dispatch::Queue> queue;
  bool discardsLate = true;
  VideoSettings settings;
  // Frames posted to the queue and not yet finished there.
  uint64_t pending = 0;

  // Deliveries carry the epoch they were posted in; one that no longer
  // matches (stop, removal, new delegate) is skipped.
  std::atomic<uint64_t> epoch{1};
  std::atomic<uint64_t> delivered{0};
  // Counted when a frame is turned away, so it includes frames whose notice is later skipped as
  // stale.
  std::atomic<uint64_t> dropped{0};

  // Held while a delegate runs, so the output cannot go away under it.
  std::recursive_mutex deliveryMutex;
  // Raw back pointer, set to null by the output's destructor under deliveryMutex. Queued blocks
  // hold only this State, so they can outlive the output and must check it.
  CaptureVideoDataOutput* owner = nullptr;
  CaptureConnection connection{nullptr};

  uint64_t currentEpoch() const { return epoch.load(); }
  // Epochs are compared only for equality, so ending one twice in a row does no harm. Example: a
  // stream starts in epoch 1, a stop moves it to 2, blocks posted with 1 are skipped, and the next
  // start records 2.
  void endEpoch() { epoch.fetch_add(1); }

  // Runs on the thread that delivers the stream's frames and does no delegate work there. Frames
  // that arrive without a queue or a live delegate are ignored and count as neither delivered nor
  // dropped.
  void enqueue(const PixelBufferRef& pixelBuffer, MediaTime time, uint64_t postedEpoch) {
    std::shared_ptr<platform::dispatch::Queue> target;
    bool late = false;
    {
      std::lock_guard<std::mutex> lock(mutex);
      // The epoch is checked here as well as in deliver, because the session copies its target
      // list and the epoch may end between that copy and this call.
      if (!queue || delegate.expired() || postedEpoch != currentEpoch()) return;
      target = queue;
      // With discarding on, one frame at most is outstanding. Example: A is queued and pending
      // becomes 1; B arrives and is dropped; A finishes and pending returns to 0; C is queued.
      // With discarding off, B would raise pending to 2.
      if (discardsLate && pending > 0) {
        late = true;
      } else {
        ++pending;
      }
    }
    // The blocks keep the State alive through this reference, even if the output is destroyed
    // before they run.
    auto self = shared_from_this();
    if (late) {
      dropped.fetch_add(1);
      // The notice carries the time, not the image, so dropped buffers go
      // back to their pool at once.
      target->async([self, time, postedEpoch] { self->deliver(SampleBuffer(nullptr, time), postedEpoch, true); });
      return;
    }
    // Posted after the mutex is released, since the block takes the same mutex to lower pending.
    target->async([self, sample = SampleBuffer(pixelBuffer, time), postedEpoch] {
      self->deliver(sample, postedEpoch, false);
      // Runs whether deliver called the delegate or skipped a stale frame. Without that, pending
      // would stay above 0 and later frames would be dropped as late.
      std::lock_guard<std::mutex> lock(self->mutex);
      --self->pending;
    });
  }

  void deliver(const SampleBuffer& sample, uint64_t postedEpoch, bool droppedNotice) {
    // Recursive because a delegate may release the last reference to the output from inside its
    // callback; the destructor then takes this mutex again on the same thread.
    std::lock_guard<std::recursive_mutex> lock(deliveryMutex);
    if (owner == nullptr || postedEpoch != currentEpoch()) return;
    std::shared_ptr<CaptureVideoDataOutputSampleBufferDelegate> target;
    {
      // The delegate is pinned under the lock but called after it is released, so a callback can
      // use the output's getters and setters without deadlock.
      std::lock_guard<std::mutex> stateLock(mutex);
      target = delegate.lock();
    }
    if (!target) return;
    if (droppedNotice) {
      target->captureOutputDidDropSampleBufferFromConnection(owner, sample, &connection);
    } else {
      target->captureOutputDidOutputSampleBufferFromConnection(owner, sample, &connection);
      // Counted after the callback returns, so a delegate that reads the count during its first
      // frame sees 0.
      delivered.fetch_add(1);
    }
  }
};

CaptureVideoDataOutput::CaptureVideoDataOutput() : state_(std::make_shared<State>()) {
  state_->owner = this;
  state_->connection = CaptureConnection(this);
}

CaptureVideoDataOutput::~CaptureVideoDataOutput() {
  // Waits for a delegate running on another thread. Once the lock is held, clearing owner makes
  // later blocks return before they touch the destroyed output.
  std::lock_guard<std::recursive_mutex> lock(state_->deliveryMutex);
  state_->owner = nullptr;
  state_->endEpoch();
}

std::shared_ptr<CaptureVideoDataOutput> CaptureVideoDataOutput::create() {
  return std::shared_ptr<CaptureVideoDataOutput>(new CaptureVideoDataOutput());
}

void CaptureVideoDataOutput::setSampleBufferDelegate(std::weak_ptr<CaptureVideoDataOutputSampleBufferDelegate> delegate,
                                                     std::shared_ptr<platform::dispatch::Queue> queue) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->delegate = std::move(delegate);
  state_->queue = std::move(queue);
}

std::shared_ptr<CaptureVideoDataOutputSampleBufferDelegate> CaptureVideoDataOutput::sampleBufferDelegate() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->delegate.lock();
}

std::shared_ptr<platform::dispatch::Queue> CaptureVideoDataOutput::sampleBufferCallbackQueue() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->queue;
}

bool CaptureVideoDataOutput::alwaysDiscardsLateVideoFrames() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->discardsLate;
}

void CaptureVideoDataOutput::setAlwaysDiscardsLateVideoFrames(bool discard) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->discardsLate = discard;
}

// Rejected settings leave the previous ones in place. Accepted ones do not restart a running
// stream: the size is read when a stream is next opened.
bool CaptureVideoDataOutput::setVideoSettings(const VideoSettings& settings) {
  if (settings.pixelFormatType && *settings.pixelFormatType != kPixelFormatType_420YpCbCr8BiPlanarFullRange)
    return false;
  // Written as a negated comparison so that NaN is refused along with zero and negative values.
  if ((settings.width && !(*settings.width > 0)) || (settings.height && !(*settings.height > 0))) return false;
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->settings = settings;
  return true;
}

VideoSettings CaptureVideoDataOutput::videoSettings() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->settings;
}

std::vector<OSType> CaptureVideoDataOutput::availableVideoPixelFormatTypes() const {
  return {kPixelFormatType_420YpCbCr8BiPlanarFullRange};
}

uint64_t CaptureVideoDataOutput::deliveredFrameCount() const { return state_->delivered.load(); }

uint64_t CaptureVideoDataOutput::droppedFrameCount() const { return state_->dropped.load(); }

// --- session ------------------------------------------------------------------

struct CaptureSession::State final : StreamClient {
  std::shared_ptr<CameraBackend> backend;

  // Held while a stream is opened, started and stopped, so the frame callback must not take it. It
  // is also held while an output's own mutex is taken, so code holding an output's mutex must not
  // lock this one.
  mutable std::mutex mutex;
  // Number of beginConfiguration calls not yet matched by a commit. Restarts wait until it is back
  // at 0.
  int configurationDepth = 0;
  bool changedDuringConfiguration = false;
  std::string preset = kCaptureSessionPresetHigh;
  std::vector<std::shared_ptr<CaptureInput>> inputs;
  std::vector<std::shared_ptr<CaptureOutput>> outputs;
  // Can be true with no stream: a session started without an input or a video output counts as
  // running, and the stream opens once the missing part is added.
  bool running = false;
  std::unique_ptr<CameraStream> stream;
  CaptureDeviceRef streamDevice;
  VideoDimensions dimensions;

  // What the stream's thread reads: the outputs and the epoch they run in.
  std::mutex liveMutex;
  std::vector<std::pair<std::shared_ptr<CaptureVideoDataOutput::State>, uint64_t>> live;

  // Takes only liveMutex, and only long enough to copy the list, so enqueue runs without it. The
  // copied pointers keep the output states alive meanwhile.
  void streamDidOutputPixelBuffer(const PixelBufferRef& pixelBuffer, MediaTime presentationTime) override {
    std::vector<std::pair<std::shared_ptr<CaptureVideoDataOutput::State>, uint64_t>> targets;
    {
      std::lock_guard<std::mutex> lock(liveMutex);
      targets = live;
    }
    for (auto& [output, epoch] : targets) output->enqueue(pixelBuffer, presentationTime, epoch);
  }

  // Returns the first device input. addInput refuses a second one, so there is no choice to make
  // between several.
  std::shared_ptr<CaptureDeviceInput> videoInputLocked() const {
    for (const auto& input : inputs) {
      if (auto deviceInput = std::dynamic_pointer_cast<CaptureDeviceInput>(input)) return deviceInput;
    }
    return nullptr;
  }

  std::vector<std::shared_ptr<CaptureVideoDataOutput>> videoOutputsLocked() const {
    std::vector<std::shared_ptr<CaptureVideoDataOutput>> found;
    for (const auto& output : outputs) {
      if (auto video = std::dynamic_pointer_cast<CaptureVideoDataOutput>(output)) found.push_back(video);
    }
    return found;
  }

  // The output's size when the device has it, else the preset's, else the
  // active format.
  CaptureDeviceFormat chooseFormatLocked(const CaptureDevice& device,
                                         const std::vector<std::shared_ptr<CaptureVideoDataOutput>>& videoOutputs) const {
    const CaptureDeviceFormat active = device.activeFormat();
    auto formatOfSize = [&](const VideoDimensions& size) -> std::optional<CaptureDeviceFormat> {
      // The active format is tried first, so a device already at this size keeps its format
      // instead of moving to an earlier list entry of equal size.
      if (active.dimensions() == size) return active;
      for (const CaptureDeviceFormat& format : device.formats()) {
        if (format.dimensions() == size) return format;
      }
      return std::nullopt;
    };
    for (const auto& output : videoOutputs) {
      const VideoSettings settings = output->videoSettings();
      // Both sides are needed; a width alone is ignored. Sizes are rounded to whole pixels, so
      // 1279.6 by 720 looks for 1280 by 720. The first output whose size the device offers wins.
      if (!settings.width || !settings.height) continue;
      const VideoDimensions size{int32_t(std::lround(*settings.width)), int32_t(std::lround(*settings.height))};
      if (auto format = formatOfSize(size)) return *format;
    }
    if (auto size = dimensionsOfSessionPreset(preset)) {
      if (auto format = formatOfSize(*size)) return *format;
    }
    return active;
  }

  // Returns 0 without opening anything when the input or the video outputs are missing. stream,
  // streamDevice and dimensions are set only after a successful start, so a failure leaves them
  // empty.
  int startStreamLocked() {
    const auto input = videoInputLocked();
    const auto videoOutputs = videoOutputsLocked();
    if (!input || videoOutputs.empty()) return 0;
    const CaptureDeviceRef& device = input->device();
    if (!device->isConnected()) return kCaptureErrorDeviceNotConnected;

    const CaptureDeviceFormat format = chooseFormatLocked(*device, videoOutputs);
    device->adoptFormatForSession(format);
    // Read after the format is adopted, so the request describes the device as it stands with that
    // format.
    const CaptureDevice::Configuration configuration = device->configuration();

    StreamRequest request;
    request.uniqueID = device->uniqueID();
    request.format = configuration.format;
    request.minFrameDuration = configuration.minFrameDuration;
    request.maxFrameDuration = configuration.maxFrameDuration;
    request.label = "platform.video.stream." + device->uniqueID();

    CameraBackend& deviceBackend = *device->backend();
    std::unique_ptr<CameraStream> opened;
    int result = loggedCall(deviceBackend, CameraCallKind::OpenStream, device->uniqueID(),
                            detail::sizeText(format.dimensions()),
                            [&] { return deviceBackend.openStream(request, this, &opened); });
    // An injected failure skips openStream and leaves opened null. A call that reports success but
    // yields no stream is turned into -1.
    if (result != 0 || !opened) return result != 0 ? result : -1;

    {
      std::lock_guard<std::mutex> lock(liveMutex);
      live.clear();
      // Filled before start(), because frames may arrive as soon as the stream runs and would
      // otherwise find no targets. The epoch is recorded with each output so that a later stop or
      // removal invalidates this entry.
      for (const auto& output : videoOutputs) live.emplace_back(output->state_, output->state_->currentEpoch());
    }
    result = loggedCall(deviceBackend, CameraCallKind::StartStream, device->uniqueID(), "",
                        [&] { return opened->start(); });
    if (result != 0) {
      std::lock_guard<std::mutex> lock(liveMutex);
      live.clear();
      opened->stop();
      return result;
    }
    stream = std::move(opened);
    streamDevice = device;
    dimensions = format.dimensions();
    // The listener keeps this raw pointer, so stopStreamLocked clears the listener before it
    // destroys the stream. The local name hides the running flag of the session.
    CameraStream* running = stream.get();
    device->setConfigurationListener([running](const CaptureDevice::Configuration& changed) {
      running->setFrameDurations(changed.minFrameDuration, changed.maxFrameDuration);
    });
    return 0;
  }

  void stopStreamLocked() {
    if (!stream) return;
    streamDevice->setConfigurationListener(nullptr);
    CameraStream* ending = stream.get();
    // The result is not used: even when an injected failure skips ending->stop(), the steps below
    // still end the epochs and destroy the stream.
    loggedCall(*streamDevice->backend(), CameraCallKind::StopStream, streamDevice->uniqueID(), "", [&] {
      ending->stop();
      return 0;
    });
    {
      std::lock_guard<std::mutex> lock(liveMutex);
      // Done after the stream is stopped, so frames that came in during the stop also carry the
      // old epoch and are skipped on their queues.
      for (auto& entry : live) entry.first->endEpoch();
      live.clear();
    }
    stream.reset();
    streamDevice.reset();
    dimensions = {};
  }

  // Inputs, outputs or the preset changed: a running session picks the
  // change up now, or at the commit of the configuration under way.
  void applyChangeLocked() {
    // Nothing is recorded for a stopped session, since startRunning reads the inputs, outputs and
    // preset afresh.
    if (!running) return;
    if (configurationDepth > 0) {
      changedDuringConfiguration = true;
      return;
    }
    stopStreamLocked();
    // A failed restart leaves the session stopped. The calls that lead here do not return the
    // error, so isRunning is where it shows.
    if (startStreamLocked() != 0) running = false;
  }
};

CaptureSession::CaptureSession() : state_(std::make_shared<State>()) { state_->backend = currentBackend(); }

// The stream holds a raw pointer to the State as its client, so it is ended before the State can
// go. The owner entries are then erased; a leftover one would make a later object at the same
// address look taken.
CaptureSession::~CaptureSession() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stopStreamLocked();
    state_->running = false;
  }
  for (const auto& input : state_->inputs) owners().release(input.get());
  for (const auto& output : state_->outputs) owners().release(output.get());
}

std::shared_ptr<CaptureSession> CaptureSession::create() { return std::shared_ptr<CaptureSession>(new CaptureSession()); }

void CaptureSession::beginConfiguration() {
  loggedCall(*state_->backend, CameraCallKind::BeginConfiguration, "", "", [&] {
    std::lock_guard<std::mutex> lock(state_->mutex);
    ++state_->configurationDepth;
    return 0;
  });
}

void CaptureSession::commitConfiguration() {
  loggedCall(*state_->backend, CameraCallKind::CommitConfiguration, "", "", [&] {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // A commit without a matching begin is logged as -1 and changes nothing.
    if (state_->configurationDepth == 0) return -1;
    // Only the outermost commit applies changes, and several changes cost one restart. Example:
    // begin, begin, addOutput, commit takes the depth from 2 to 1 and does nothing more; the
    // second commit reaches 0 and restarts the stream once.
    if (--state_->configurationDepth == 0 && state_->changedDuringConfiguration) {
      state_->changedDuringConfiguration = false;
      state_->applyChangeLocked();
    }
    return 0;
  });
}

// The high preset is accepted whatever the devices offer. Others need known dimensions that match
// a device format exactly: on the session's own devices if it has inputs, else on at least one
// video device.
bool CaptureSession::canSetSessionPreset(const std::string& preset) const {
  if (preset == kCaptureSessionPresetHigh) return true;
  const std::optional<VideoDimensions> size = dimensionsOfSessionPreset(preset);
  if (!size) return false;
  // The devices are copied under the lock so that their formats can be searched after it is
  // released.
  std::vector<CaptureDeviceRef> devices;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    for (const auto& input : state_->inputs) {
      if (auto deviceInput = std::dynamic_pointer_cast<CaptureDeviceInput>(input)) devices.push_back(deviceInput->device());
    }
  }
  if (!devices.empty()) {
    return std::all_of(devices.begin(), devices.end(),
                       [&](const CaptureDeviceRef& device) { return offersSize(*device, *size); });
  }
  for (const CaptureDeviceRef& device : CaptureDevice::devicesWithMediaType(kMediaTypeVideo)) {
    if (offersSize(*device, *size)) return true;
  }
  return false;
}

std::string CaptureSession::sessionPreset() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->preset;
}

bool CaptureSession::setSessionPreset(const std::string& preset) {
  // Checked before the body takes the session mutex, because canSetSessionPreset locks that same
  // non-recursive mutex.
  const bool allowed = canSetSessionPreset(preset);
  const int result = loggedCall(*state_->backend, CameraCallKind::SetSessionPreset, "", preset, [&] {
    if (!allowed) return -1;
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Setting the current preset again succeeds without restarting the stream.
    if (state_->preset == preset) return 0;
    state_->preset = preset;
    state_->applyChangeLocked();
    return 0;
  });
  return result == 0;
}

bool CaptureSession::canAddInput(const std::shared_ptr<CaptureInput>& input) const {
  auto deviceInput = std::dynamic_pointer_cast<CaptureDeviceInput>(input);
  if (!deviceInput || !deviceInput->device()->isConnected() || !owners().isFree(input.get())) return false;
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->videoInputLocked() == nullptr;
}

void CaptureSession::addInput(const std::shared_ptr<CaptureInput>& input) {
  auto deviceInput = std::dynamic_pointer_cast<CaptureDeviceInput>(input);
  const std::string id = deviceInput ? deviceInput->device()->uniqueID() : "";
  const bool allowed = canAddInput(input);
  loggedCall(*state_->backend, CameraCallKind::AddInput, id, "", [&] {
    // The earlier check may be out of date by now, so the claim settles which session gets the
    // input.
    if (!allowed || !owners().claim(input.get(), state_.get())) return -1;
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Two threads adding different inputs can both pass canAddInput. The second finds the slot
    // taken here and must give its claim back, or that input could not be added to a session
    // again.
    if (state_->videoInputLocked() != nullptr) {
      owners().release(input.get());
      return -1;
    }
    state_->inputs.push_back(input);
    state_->applyChangeLocked();
    return 0;
  });
}

void CaptureSession::removeInput(const std::shared_ptr<CaptureInput>& input) {
  auto deviceInput = std::dynamic_pointer_cast<CaptureDeviceInput>(input);
  const std::string id = deviceInput ? deviceInput->device()->uniqueID() : "";
  loggedCall(*state_->backend, CameraCallKind::RemoveInput, id, "", [&] {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto found = std::find(state_->inputs.begin(), state_->inputs.end(), input);
    if (found == state_->inputs.end()) return -1;
    state_->inputs.erase(found);
    // Released as soon as it leaves the list, so another session can claim it even if the restart
    // waits for a commit.
    owners().release(input.get());
    state_->applyChangeLocked();
    return 0;
  });
}

std::vector<std::shared_ptr<CaptureInput>> CaptureSession::inputs() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->inputs;
}

bool CaptureSession::canAddOutput(const std::shared_ptr<CaptureOutput>& output) const {
  // A null output fails the cast and is refused. There is no limit on the number of outputs,
  // unlike inputs.
  return std::dynamic_pointer_cast<CaptureVideoDataOutput>(output) != nullptr && owners().isFree(output.get());
}

void CaptureSession::addOutput(const std::shared_ptr<CaptureOutput>& output) {
  const bool allowed = canAddOutput(output);
  loggedCall(*state_->backend, CameraCallKind::AddOutput, "", "", [&] {
    if (!allowed || !owners().claim(output.get(), state_.get())) return -1;
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->outputs.push_back(output);
    state_->applyChangeLocked();
    return 0;
  });
}

void CaptureSession::removeOutput(const std::shared_ptr<CaptureOutput>& output) {
  loggedCall(*state_->backend, CameraCallKind::RemoveOutput, "", "", [&] {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto found = std::find(state_->outputs.begin(), state_->outputs.end(), output);
    if (found == state_->outputs.end()) return -1;
    state_->outputs.erase(found);
    owners().release(output.get());
    // Ended here because a restart may be deferred by an open configuration. The old stream then
    // keeps running for the other outputs, while this one's entry carries an outdated epoch and
    // gets no more frames.
    if (auto video = std::dynamic_pointer_cast<CaptureVideoDataOutput>(output)) video->state_->endEpoch();
    state_->applyChangeLocked();
    return 0;
  });
}

std::vector<std::shared_ptr<CaptureOutput>> CaptureSession::outputs() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->outputs;
}

void CaptureSession::startRunning() {
  std::string id;
  {
    // Locked only to read the device id for the log and released before the logged call, whose
    // body locks the same mutex again.
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (auto input = state_->videoInputLocked()) id = input->device()->uniqueID();
  }
  loggedCall(*state_->backend, CameraCallKind::StartRunning, id, "", [&] {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Starting twice is a logged success and leaves the current stream alone.
    if (state_->running) return 0;
    const int result = state_->startStreamLocked();
    state_->running = result == 0;
    return result;
  });
}

void CaptureSession::stopRunning() {
  loggedCall(*state_->backend, CameraCallKind::StopRunning, "", "", [&] {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->running) return 0;
    state_->stopStreamLocked();
    state_->running = false;
    return 0;
  });
}

// Can turn false without stopRunning, when a restart after a change fails.
bool CaptureSession::isRunning() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->running;
}

// The size of the format the stream was opened with. It is a default value when no stream is open,
// even if isRunning is true.
VideoDimensions CaptureSession::runningDimensions() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->dimensions;
}

}  // namespace platform::video
