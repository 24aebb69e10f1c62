/*
 * Simulates cameras in memory and produces their NV12 frames at the pace of the installed dispatch
 * clock. The backend's State holds the cameras, failures and call log under one mutex; openStream
 * copies the camera's frame source into a stream core, whose timer, once started, fires on the
 * stream's own serial queue. A timer event works out how many frames have fallen due, fills pooled
 * buffers from a file, a painter or a gradient, and hands them to the client while the core's
 * mutex is held. The state knows cores only through weak pointers, so closing a stream frees its
 * core. Where both mutexes are needed, the state's is taken before the core's.
 */
#include "platform/video/capture/virtual_camera_backend.h"

#include "platform/dispatch/clock.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/timer_source.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

namespace platform::video {

namespace {

// Written right after the counter in a gradient frame; frameCounterOf accepts a buffer as stamped
// only when these bytes match.
constexpr char kCounterMagic[8] = {'V', 'C', 'A', 'M', 'F', 'R', 'M', '1'};
// Eight counter bytes plus the eight marker bytes, all in the first luma row, which is why
// narrower frames go unstamped.
constexpr size_t kStampBytes = 16;
// 33,333,333 ns, used when neither the request nor the format gives a usable duration.
constexpr std::chrono::nanoseconds kDefaultFrameInterval = std::chrono::nanoseconds(1'000'000'000 / 30);

// What a stream draws its frames from: the file if fromFile is set, else the painter if there is
// one, else the gradient. The path, size and frame count matter only for a file. setRawNv12File
// fills this by position, so the order of the fields must stay.
struct FrameSource {
  bool fromFile = false;
  std::string path;
  int width = 0;
  int height = 0;
  uint64_t frameCount = 0;
  VirtualCameraBackend::FramePainter painter{};
};

// Bytes of one packed NV12 frame. Odd sizes round the chroma plane up: 5x3 has 15 luma bytes and 3
// pairs x 2 rows = 12 chroma bytes, 27 in all.
size_t nv12FrameBytes(int width, int height) {
  const size_t cw = size_t(width + 1) / 2;
  const size_t ch = size_t(height + 1) / 2;
  return size_t(width) * size_t(height) + cw * 2 * ch;
}

// Zero stands for "no usable duration", for an invalid time as well as for a zero or negative one.
// Fractions of a nanosecond are cut off: 1/30 s becomes 33,333,333 ns.
std::chrono::nanoseconds durationOf(const MediaTime& time) {
  if (!time.isValid() || time.value <= 0) return std::chrono::nanoseconds(0);
  return std::chrono::nanoseconds(int64_t(double(time.value) * 1e9 / double(time.timescale)));
}

// The stream's frame interval: its minimum duration, or the format's
// fastest range.
std::chrono::nanoseconds frameInterval(const CaptureDeviceFormat& format, const MediaTime& minFrameDuration) {
  // The result is always positive, which produceDue relies on when it divides by it.
  std::chrono::nanoseconds interval = durationOf(minFrameDuration);
  if (interval.count() > 0) return interval;
  // The shortest minimum duration over the ranges wins: with ranges up to 30 and 60 fps the
  // interval is 16,666,666 ns.
  for (const FrameRateRange& range : format.videoSupportedFrameRateRanges()) {
    const std::chrono::nanoseconds fastest = durationOf(range.minFrameDuration());
    if (fastest.count() > 0 && (interval.count() == 0 || fastest < interval)) interval = fastest;
  }
  return interval.count() > 0 ? interval : kDefaultFrameInterval;
}

}  // namespace

// The single range makes maxFps the pace of a stream that sets no frame duration of its own,
// because frameInterval takes the range's minimum duration.
VirtualCameraSpec VirtualCameraSpec::camera(std::string uniqueID, std::string localizedName,
                                            std::vector<VideoDimensions> sizes, double minFps, double maxFps) {
  VirtualCameraSpec spec;
  spec.uniqueID = std::move(uniqueID);
  spec.localizedName = std::move(localizedName);
  for (const VideoDimensions& size : sizes)
    spec.formats.emplace_back(size, std::vector<FrameRateRange>{FrameRateRange::fromRates(minFps, maxFps)});
  return spec;
}

// One added camera. The spec stays unchanged once the camera is in the list, so streams read it
// without the state's mutex; the source is replaced under that mutex and copied by openStream.
struct VirtualCamera {
  VirtualCameraSpec spec;
  FrameSource source;
  // Shared by the camera's streams and read by framesProduced, which hold different mutexes, hence
  // atomic.
  std::atomic<uint64_t> produced{0};

  CameraDescription description() const {
    CameraDescription d;
    d.uniqueID = spec.uniqueID;
    d.localizedName = spec.localizedName;
    d.deviceType = spec.deviceType;
    d.position = spec.position;
    d.formats = spec.formats;
    d.activeFormatIndex = spec.activeFormatIndex;
    return d;
  }
};

// One open stream: a timer on the stream's own serial queue produces the
// frames that fell due on the installed clock.
struct VirtualStreamCore : std::enable_shared_from_this<VirtualStreamCore> {
  StreamRequest request;
  // Not owned. Set to null by stop(), after which no frame is handed over.
  StreamClient* client = nullptr;
  std::shared_ptr<VirtualCamera> camera;
  FrameSource source;
  std::shared_ptr<platform::dispatch::Queue> queue;

  // Guards the fields below and is held through the frame callbacks, so a stop() from another
  // thread returns only after a callback in progress has ended.
  std::mutex mutex;
  // The thread now inside the frame loop, or the empty id. Atomic because stop() reads it before
  // deciding whether to lock.
  std::atomic<std::thread::id> producer{};
  bool started = false;
  // Final: start() refuses a core that was stopped, even one that never ran.
  bool stopped = false;
  std::shared_ptr<platform::dispatch::TimerSource> timer;
  std::chrono::nanoseconds interval{kDefaultFrameInterval};
  // Frames are counted from this moment: frame n falls due at base + n x interval, so timer jitter
  // does not add up.
  platform::dispatch::TimePoint base{};
  uint64_t producedSinceBase = 0;
  std::shared_ptr<PixelBufferPool> pool;
  std::ifstream file;
  uint64_t fileFrame = 0;
  std::vector<uint8_t> row;

  int start() {
    std::lock_guard<std::mutex> lock(mutex);
    if (stopped) return kCaptureErrorDeviceNotConnected;
    if (started) return 0;
    // A file's frames keep the file's size, whatever format was requested.
    const int width = source.fromFile ? source.width : request.format.dimensions().width;
    const int height = source.fromFile ? source.height : request.format.dimensions().height;
    if (width <= 0 || height <= 0) return -1;
    PixelBufferAttributes attributes;
    attributes.bytesPerRowAlignment = camera->spec.bytesPerRowAlignment;
    pool = PixelBufferPool::create(size_t(width), size_t(height), kPixelFormatType_420YpCbCr8BiPlanarFullRange,
                                   attributes);
    if (!pool) return -1;
    if (source.fromFile) {
      file.open(source.path, std::ios::binary);
      if (!file) return -1;
    }
    queue = platform::dispatch::createSerialQueue(request.label.empty() ? "platform.video.virtual" : request.label);
    timer = platform::dispatch::createTimerSource(queue);
    // The core owns the timer and the timer holds the handler, so a strong pointer here would keep
    // the core alive in a cycle. shared_from_this needs the core to be owned by a shared_ptr, as
    // openStream makes it.
    std::weak_ptr<VirtualStreamCore> weak = shared_from_this();
    timer->setEventHandler([weak] {
      if (auto core = weak.lock()) core->produceDue();
    });
    // The timer gets its schedule before it is resumed. An event that fires at once waits for the
    // mutex and so finds started already set.
    scheduleLocked();
    timer->resume();
    started = true;
    return 0;
  }

  // Needs the mutex held and the timer created. The first frame falls due one full interval after
  // the call.
  void scheduleLocked() {
    interval = frameInterval(request.format, request.minFrameDuration);
    base = platform::dispatch::currentClock()->now();
    // The count has to restart together with base. Going from 30 to 15 fps after 10 s, 300 frames
    // would be counted as produced but only 150 as due, and the stream would stand still for
    // another 10 s.
    producedSinceBase = 0;
    const auto period = std::chrono::duration_cast<platform::dispatch::Duration>(interval);
    timer->setTimer(period, period, platform::dispatch::Duration(0));
  }

  // Before start() the durations are only stored, and start() picks them up. The maximum duration
  // is kept in the request but does not affect the pace.
  void setFrameDurations(MediaTime minFrameDuration, MediaTime maxFrameDuration) {
    std::lock_guard<std::mutex> lock(mutex);
    request.minFrameDuration = minFrameDuration;
    request.maxFrameDuration = maxFrameDuration;
    if (started && !stopped) scheduleLocked();
  }

  // May be called repeatedly: a later call finds no timer left to cancel. When called from outside
  // the frame loop, no callback runs after it returns.
  void stop() {
    std::shared_ptr<platform::dispatch::TimerSource> ending;
    auto finish = [&] {
      stopped = true;
      ending = std::move(timer);
      client = nullptr;
    };
    // On this thread produceDue already holds the mutex, and locking it a second time would
    // deadlock.
    if (producer.load() == std::this_thread::get_id()) {
      // Called from a frame callback: the frame loop sees the flag.
      finish();
    } else {
      std::lock_guard<std::mutex> lock(mutex);
      finish();
    }
    // Cancelled after the lock taken above is released; the local pointer keeps the timer alive
    // until then.
    if (ending) ending->cancel();
  }

  // Runs on the stream's queue for a timer event. It goes by elapsed time, not by the number of
  // events, so one late event makes up several frames: 100 ms after base at 30 fps, 3 frames are
  // due.
  void produceDue() {
    std::lock_guard<std::mutex> lock(mutex);
    if (stopped || !started) return;
    producer.store(std::this_thread::get_id());
    const auto elapsed = platform::dispatch::currentClock()->now() - base;
    // A clock reading at or before base gives 0; a negative quotient would turn into a huge
    // unsigned count.
    const uint64_t due = elapsed.count() <= 0 ? 0 : uint64_t(elapsed / interval);
    // After a long stall (a real clock) at most one second of frames is
    // made up; the rest is skipped as a camera would.
    const uint64_t burst = std::max<uint64_t>(1, uint64_t(std::chrono::seconds(1) / interval));
    if (due > producedSinceBase + burst) producedSinceBase = due - burst;
    // The flag is checked again for every frame because the client may call stop() from its
    // callback.
    while (producedSinceBase < due && !stopped) {
      // Counted before the attempt, so a frame that cannot be made is dropped and not retried.
      ++producedSinceBase;
      produceOne();
    }
    // Cleared before the mutex is released; otherwise a later stop() on this same thread would
    // skip the lock.
    producer.store(std::thread::id{});
  }

  // Makes and delivers one frame. The camera's counter advances only when the buffer was filled,
  // so a failed allocation or file read leaves no gap in the numbering.
  void produceOne() {
    PixelBufferRef buffer;
    if (pool->createPixelBuffer(&buffer) != kCVReturnSuccess) return;
    const uint64_t counter = camera->produced.load();
    buffer->lockBaseAddress(0);
    const bool filled = source.fromFile  ? fillFromFile(*buffer)
                        : source.painter ? paint(*buffer, counter)
                                         : fillSynthetic(*buffer, counter);
    buffer->unlockBaseAddress(0);
    if (!filled) return;
    camera->produced.fetch_add(1);
    // The stamp is the time of production, not the time the frame fell due, so frames made up in
    // one burst carry late times.
    const auto now = platform::dispatch::currentClock()->now().time_since_epoch();
    const MediaTime time =
        MediaTime::make(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count(), 1'000'000'000);
    if (client) client->streamDidOutputPixelBuffer(buffer, time);
  }

  bool paint(PixelBuffer& buffer, uint64_t counter) {
    source.painter(counter, int(buffer.width()), int(buffer.height()),
                   static_cast<uint8_t*>(buffer.baseAddressOfPlane(0)), buffer.bytesPerRowOfPlane(0),
                   static_cast<uint8_t*>(buffer.baseAddressOfPlane(1)), buffer.bytesPerRowOfPlane(1));
    return true;
  }

  static bool fillSynthetic(PixelBuffer& buffer, uint64_t counter) {
    const size_t width = buffer.width();
    auto* luma = static_cast<uint8_t*>(buffer.baseAddressOfPlane(0));
    auto* chroma = static_cast<uint8_t*>(buffer.baseAddressOfPlane(1));
    const size_t lumaStride = buffer.bytesPerRowOfPlane(0);
    const size_t chromaStride = buffer.bytesPerRowOfPlane(1);
    // Each row has one brightness, and the pattern shifts by a row per frame. Values wrap at 256:
    // row 250 of frame 10 gets 260 & 255 = 4.
    for (size_t y = 0; y < buffer.heightOfPlane(0); ++y)
      std::memset(luma + y * lumaStride, int((y + counter) & 0xff), width);
    const size_t chromaWidth = buffer.widthOfPlane(1);
    for (size_t y = 0; y < buffer.heightOfPlane(1); ++y) {
      uint8_t* line = chroma + y * chromaStride;
      // NV12 chroma interleaves two bytes per sample: the first changes with row and counter, the
      // second with the column only.
      for (size_t x = 0; x < chromaWidth; ++x) {
        line[2 * x] = uint8_t((64 + y + counter) & 0xff);
        line[2 * x + 1] = uint8_t((192 + x) & 0xff);
      }
    }
    if (width >= kStampBytes) {
      // Lowest byte first: counter 258 is stored as 2, 1 and six zeros. This overwrites the start
      // of the first row, so it must follow the gradient.
      for (int i = 0; i < 8; ++i) luma[i] = uint8_t(counter >> (8 * i));
      std::memcpy(luma + 8, kCounterMagic, sizeof kCounterMagic);
    }
    return true;
  }

  bool fillFromFile(PixelBuffer& buffer) {
    const size_t frameBytes = nv12FrameBytes(source.width, source.height);
    // A read that failed earlier leaves error flags set, and the seek would then fail as well.
    file.clear();
    file.seekg(std::streamoff(fileFrame * frameBytes));
    // Advanced before reading, so a frame that fails to read is passed over next time. With 3
    // frames the order is 0, 1, 2, 0.
    fileFrame = (fileFrame + 1) % std::max<uint64_t>(1, source.frameCount);
    const size_t width = size_t(source.width);
    // An odd width still has whole chroma pairs: width 5 gives 6 bytes.
    const size_t chromaBytes = size_t(source.width + 1) / 2 * 2;
    for (size_t plane = 0; plane < 2; ++plane) {
      auto* base = static_cast<uint8_t*>(buffer.baseAddressOfPlane(plane));
      const size_t stride = buffer.bytesPerRowOfPlane(plane);
      const size_t bytes = plane == 0 ? width : chromaBytes;
      // Read row by row, because rows are packed in the file but lie a stride apart in the buffer.
      for (size_t y = 0; y < buffer.heightOfPlane(plane); ++y) {
        if (!file.read(reinterpret_cast<char*>(base + y * stride), std::streamsize(bytes))) return false;
      }
    }
    return true;
  }
};

// The handle the layer owns; destroying it stops the stream. The core is a separate object because
// a timer event or a backend call may briefly hold it beyond the handle's life.
class VirtualStream final : public CameraStream {
 public:
  explicit VirtualStream(std::shared_ptr<VirtualStreamCore> core) : core_(std::move(core)) {}
  ~VirtualStream() override { core_->stop(); }
  int start() override { return core_->start(); }
  void stop() override { core_->stop(); }
  void setFrameDurations(MediaTime minFrameDuration, MediaTime maxFrameDuration) override {
    core_->setFrameDurations(minFrameDuration, maxFrameDuration);
  }

 private:
  std::shared_ptr<VirtualStreamCore> core_;
};

// Everything the backend's methods share, guarded by its mutex. Methods whose names end in Locked
// expect the caller to hold it.
struct VirtualCameraBackend::State {
  mutable std::mutex mutex;
  std::vector<std::shared_ptr<VirtualCamera>> cameras;
  std::string defaultID;
  // Set when the default was cleared on purpose, so that addCamera does not pick a new one.
  bool noDefault = false;
  AuthorizationStatus authorization = AuthorizationStatus::NotDetermined;
  std::vector<VirtualCameraFailure> failures;
  std::vector<CameraCall> operations;
  std::vector<std::weak_ptr<VirtualStreamCore>> streams;

  std::shared_ptr<VirtualCamera> findLocked(const std::string& uniqueID) const {
    for (const auto& camera : cameras) {
      if (camera->spec.uniqueID == uniqueID) return camera;
    }
    return nullptr;
  }

  // Returns strong pointers so the caller can stop the streams after releasing the mutex. It also
  // drops entries of closed streams, which other methods merely skip.
  std::vector<std::shared_ptr<VirtualStreamCore>> streamsOfLocked(const std::string& uniqueID) {
    std::vector<std::shared_ptr<VirtualStreamCore>> found;
    streams.erase(std::remove_if(streams.begin(), streams.end(), [](const auto& weak) { return weak.expired(); }),
                  streams.end());
    for (const auto& weak : streams) {
      auto core = weak.lock();
      if (core && core->request.uniqueID == uniqueID) found.push_back(core);
    }
    return found;
  }
};

VirtualCameraBackend::VirtualCameraBackend() : state_(std::make_shared<State>()) {}

VirtualCameraBackend::~VirtualCameraBackend() = default;

std::shared_ptr<VirtualCameraBackend> VirtualCameraBackend::create() {
  // The constructor is private, so std::make_shared cannot be used here.
  return std::shared_ptr<VirtualCameraBackend>(new VirtualCameraBackend());
}

void VirtualCameraBackend::addCamera(const VirtualCameraSpec& spec) {
  auto camera = std::make_shared<VirtualCamera>();
  camera->spec = spec;
  std::vector<std::shared_ptr<VirtualStreamCore>> replacedStreams;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto found = std::find_if(state_->cameras.begin(), state_->cameras.end(),
                              [&](const auto& c) { return c->spec.uniqueID == spec.uniqueID; });
    // A replacement keeps its place in the list but is a new camera: its counter starts at 0 and
    // its source is the gradient again. Streams of the old one are collected to be stopped.
    if (found != state_->cameras.end()) {
      replacedStreams = state_->streamsOfLocked(spec.uniqueID);
      *found = camera;
    } else {
      state_->cameras.push_back(camera);
    }
    if (state_->defaultID.empty() && !state_->noDefault) state_->defaultID = spec.uniqueID;
  }
  // Done without the state's mutex: stop() may wait for a frame callback, and code reached from
  // reportConnection may call back into this backend.
  for (const auto& stream : replacedStreams) stream->stop();
  reportConnection(camera->description(), true);
}

bool VirtualCameraBackend::removeCamera(const std::string& uniqueID) {
  std::shared_ptr<VirtualCamera> removed;
  std::vector<std::shared_ptr<VirtualStreamCore>> streams;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto found = std::find_if(state_->cameras.begin(), state_->cameras.end(),
                              [&](const auto& c) { return c->spec.uniqueID == uniqueID; });
    if (found == state_->cameras.end()) return false;
    removed = *found;
    state_->cameras.erase(found);
    streams = state_->streamsOfLocked(uniqueID);
    // Removing the last camera leaves the default empty without setting noDefault, so the next
    // camera added becomes the default.
    if (state_->defaultID == uniqueID)
      state_->defaultID = state_->cameras.empty() ? std::string() : state_->cameras.front()->spec.uniqueID;
  }
  for (const auto& stream : streams) stream->stop();
  reportConnection(removed->description(), false);
  return true;
}

// The id need not exist yet; defaultCameraUniqueID reports no default until such a camera is
// added.
void VirtualCameraBackend::setDefaultCamera(const std::string& uniqueID) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->defaultID = uniqueID;
  state_->noDefault = uniqueID.empty();
}

void VirtualCameraBackend::setAuthorizationStatus(AuthorizationStatus status) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->authorization = status;
}

bool VirtualCameraBackend::setRawNv12File(const std::string& uniqueID, const std::string& path, int width,
                                          int height) {
  if (width <= 0 || height <= 0 || size_t(width) > PixelBuffer::kMaxDimension ||
      size_t(height) > PixelBuffer::kMaxDimension)
    return false;
  // Opened at the end so that tellg gives the size; a failed tellg returns -1 and is refused
  // below.
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) return false;
  const auto bytes = file.tellg();
  if (bytes <= 0) return false;
  // Whole frames only: at 4x2 a frame takes 12 bytes, so a 30-byte file holds 2 and its last 6
  // bytes are ignored.
  const uint64_t frames = uint64_t(bytes) / nv12FrameBytes(width, height);
  if (frames == 0) return false;
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto camera = state_->findLocked(uniqueID);
  if (!camera) return false;
  // Only the path is kept; a stream opens the file itself in start(). Streams already open go on
  // with their own copy of the old source.
  camera->source = FrameSource{true, path, width, height, frames};
  return true;
}

void VirtualCameraBackend::setSyntheticFrames(const std::string& uniqueID) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (auto camera = state_->findLocked(uniqueID)) camera->source = FrameSource{};
}

void VirtualCameraBackend::setSyntheticFrames(const std::string& uniqueID, FramePainter painter) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (auto camera = state_->findLocked(uniqueID)) {
    // Reset first, so that a file set earlier does not take precedence over the painter.
    camera->source = FrameSource{};
    camera->source.painter = std::move(painter);
  }
}

uint64_t VirtualCameraBackend::framesProduced(const std::string& uniqueID) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto camera = state_->findLocked(uniqueID);
  return camera ? camera->produced.load() : 0;
}

std::optional<uint64_t> VirtualCameraBackend::frameCounterOf(const PixelBufferRef& pixelBuffer) {
  // The width check comes first because the stamp is read from the first 16 bytes of the row.
  if (!pixelBuffer || pixelBuffer->pixelFormatType() != kPixelFormatType_420YpCbCr8BiPlanarFullRange ||
      pixelBuffer->width() < kStampBytes)
    return std::nullopt;
  pixelBuffer->lockBaseAddress(kPixelBufferLock_ReadOnly);
  const auto* luma = static_cast<const uint8_t*>(pixelBuffer->baseAddressOfPlane(0));
  std::optional<uint64_t> counter;
  if (std::memcmp(luma + 8, kCounterMagic, sizeof kCounterMagic) == 0) {
    uint64_t value = 0;
    // Reverses the stamp of fillSynthetic: bytes 2 and 1 give 2 + 256 = 258.
    for (int i = 0; i < 8; ++i) value |= uint64_t(luma[i]) << (8 * i);
    counter = value;
  }
  pixelBuffer->unlockBaseAddress(kPixelBufferLock_ReadOnly);
  return counter;
}

void VirtualCameraBackend::waitFramesIdle() {
  std::vector<std::shared_ptr<platform::dispatch::Queue>> queues;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    for (const auto& weak : state_->streams) {
      auto core = weak.lock();
      if (!core) continue;
      std::lock_guard<std::mutex> coreLock(core->mutex);
      // A stream that was opened but not started has no queue yet.
      if (core->queue) queues.push_back(core->queue);
    }
  }
  // The queues are serial, so an empty block returns once the work queued before it has run. No
  // mutex may be held here, since produceDue needs the core's to finish.
  for (const auto& queue : queues) queue->sync([] {});
}

void VirtualCameraBackend::injectFailure(const VirtualCameraFailure& failure) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->failures.push_back(failure);
}

void VirtualCameraBackend::clearFailures() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->failures.clear();
}

std::vector<CameraCall> VirtualCameraBackend::operations() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->operations;
}

std::vector<std::string> VirtualCameraBackend::operationLines() const {
  std::vector<std::string> lines;
  for (const CameraCall& call : operations()) lines.push_back(call.toString());
  return lines;
}

void VirtualCameraBackend::clearOperations() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->operations.clear();
}

std::vector<StreamRequest> VirtualCameraBackend::runningStreams() const {
  std::vector<StreamRequest> requests;
  std::lock_guard<std::mutex> lock(state_->mutex);
  for (const auto& weak : state_->streams) {
    auto core = weak.lock();
    if (!core) continue;
    std::lock_guard<std::mutex> coreLock(core->mutex);
    // Opened streams that have not started are left out. The request carries the durations last
    // set by setFrameDurations.
    if (core->started && !core->stopped) requests.push_back(core->request);
  }
  return requests;
}

std::string VirtualCameraBackend::name() const { return "virtual"; }

std::vector<CameraDescription> VirtualCameraBackend::cameras() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  std::vector<CameraDescription> list;
  for (const auto& camera : state_->cameras) list.push_back(camera->description());
  return list;
}

std::string VirtualCameraBackend::defaultCameraUniqueID() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->findLocked(state_->defaultID) ? state_->defaultID : std::string();
}

AuthorizationStatus VirtualCameraBackend::authorizationStatus(const std::string& mediaType) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // The configured status applies to video only.
  return mediaType == kMediaTypeVideo ? state_->authorization : AuthorizationStatus::NotDetermined;
}

bool VirtualCameraBackend::requestAccess(const std::string& mediaType) {
  if (mediaType != kMediaTypeVideo) return false;
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Only an undetermined status changes; a denied or restricted one stays and gives false.
  if (state_->authorization == AuthorizationStatus::NotDetermined)
    state_->authorization = AuthorizationStatus::Authorized;
  return state_->authorization == AuthorizationStatus::Authorized;
}

// Prepares a stream that produces nothing until its start() is called. The client is kept as a
// plain pointer and must stay alive until the stream is stopped.
int VirtualCameraBackend::openStream(const StreamRequest& request, StreamClient* client,
                                     std::unique_ptr<CameraStream>* stream) {
  if (stream == nullptr || client == nullptr) return -1;
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto camera = state_->findLocked(request.uniqueID);
  if (!camera) return kCaptureErrorDeviceNotConnected;
  auto core = std::make_shared<VirtualStreamCore>();
  core->request = request;
  core->client = client;
  core->camera = camera;
  // A copy, so later changes of the camera's source reach only streams opened afterwards.
  core->source = camera->source;
  state_->streams.push_back(core);
  *stream = std::make_unique<VirtualStream>(core);
  return 0;
}

// Returns the code the call should fail with, or 0 to let it go ahead. With skip 2 and count 1,
// two matching calls pass, the third fails and the fourth passes.
int VirtualCameraBackend::callStarting(const CameraCall& call) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  for (VirtualCameraFailure& failure : state_->failures) {
    if (failure.kind != call.kind) continue;
    if (failure.uniqueID && *failure.uniqueID != call.uniqueID) continue;
    // A used-up failure stays in the list but lets later entries match.
    if (failure.count == 0) continue;
    if (failure.skip > 0) {
      // The search goes on, so one call can use up a skip in several entries.
      --failure.skip;
      continue;
    }
    // A negative count is never reduced and so fails every time.
    if (failure.count > 0) --failure.count;
    return failure.code;
  }
  return 0;
}

void VirtualCameraBackend::callEnded(const CameraCall& call) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Logged on ending, so overlapping calls appear in the order they finished.
  state_->operations.push_back(call);
}

}  // namespace platform::video
