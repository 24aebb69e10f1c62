/*
 * Answers shareable-content queries and stream start and stop requests with results that a test
 * has set up beforehand. A query is either parked in held_ or posted to the global queue, where it
 * reads the window server's content; start and stop change the stream's running state at once and
 * post just the completion. Both kinds of answer go through one counted helper, so a test can poll
 * pendingAnswers() until it reads zero. mutex_ guards the settings, counters and lists, and is
 * released before a stream or a completion is called. Frames bypass the queue and need a running
 * stream.
 */
#include "platform/screen/shareable_content/virtual_shareable_content.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>

namespace platform::screen {

namespace pd = platform::dispatch;
namespace pv = platform::video;

namespace {

// Stands in for each side on its own: a configuration of 0 x 90 gives a frame of 16 x 90.
constexpr size_t kDefaultFrameSide = 16;

using Pending = std::shared_ptr<std::atomic<size_t>>;

// Runs the block on the global queue, counted in `pending` until it returns.
void postCounted(const Pending& pending, std::function<void()> block) {
  // Counted before posting, so there is no moment when a block is queued but uncounted. The block
  // holds its own reference to the counter, which therefore outlives the backend if the backend
  // goes first.
  pending->fetch_add(1);
  pd::globalQueue()->async([pending, block = std::move(block)] {
    block();
    // Dropped after the block has returned: at zero no counted completion is still running.
    pending->fetch_sub(1);
  });
}

// The completion may be empty; the answer is then counted all the same, but nothing is called.
void answerLater(const Pending& pending, SCStream::CompletionHandler completion, std::optional<SCError> error) {
  postCounted(pending, [completion = std::move(completion), error] {
    if (completion) completion(error);
  });
}

}  // namespace

std::shared_ptr<VirtualShareableContentBackend> VirtualShareableContentBackend::create() {
  return std::shared_ptr<VirtualShareableContentBackend>(new VirtualShareableContentBackend());
}

// Turning the hold off affects later queries; those already in held_ stay there until
// releaseHeldContentQueries().
void VirtualShareableContentBackend::setHoldContentQueries(bool hold) {
  std::lock_guard<std::mutex> lock(mutex_);
  hold_ = hold;
}

size_t VirtualShareableContentBackend::heldContentQueries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_.size();
}

void VirtualShareableContentBackend::releaseHeldContentQueries() {
  std::vector<HeldQuery> held;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapped out under the lock and posted outside it. A query that arrives meanwhile, with the
    // hold still on, lands in the emptied list and waits for the next release.
    held.swap(held_);
  }
  for (HeldQuery& q : held) {
    postCounted(pendingAnswers_, [q = std::move(q)] {
      q.completion(shareableContentOfWindowServer(q.excludeDesktopWindows, q.onScreenWindowsOnly), std::nullopt);
    });
  }
}

void VirtualShareableContentBackend::setContentQueryError(std::optional<SCError> error) {
  std::lock_guard<std::mutex> lock(mutex_);
  queryError_ = std::move(error);
}

size_t VirtualShareableContentBackend::contentQueryCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queries_;
}

void VirtualShareableContentBackend::setAddStreamOutputError(std::optional<SCError> error) {
  std::lock_guard<std::mutex> lock(mutex_);
  addOutputError_ = std::move(error);
}

void VirtualShareableContentBackend::setStartError(std::optional<SCError> error) {
  std::lock_guard<std::mutex> lock(mutex_);
  startError_ = std::move(error);
}

void VirtualShareableContentBackend::setStopError(std::optional<SCError> error) {
  std::lock_guard<std::mutex> lock(mutex_);
  stopError_ = std::move(error);
}

std::vector<std::shared_ptr<SCStream>> VirtualShareableContentBackend::streams() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return streams_;
}

// Last by first appearance: after starting A, B and then A again this is still B, because
// remember() keeps one entry for each stream. Null when none was seen.
std::shared_ptr<SCStream> VirtualShareableContentBackend::lastStream() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return streams_.empty() ? nullptr : streams_.back();
}

size_t VirtualShareableContentBackend::startCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return starts_;
}

size_t VirtualShareableContentBackend::pendingAnswers() const { return pendingAnswers_->load(); }

size_t VirtualShareableContentBackend::stopCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stops_;
}

// The caller holds mutex_. Streams are compared by pointer, and the shared pointer stored here
// keeps them alive as long as the backend.
void VirtualShareableContentBackend::remember(const std::shared_ptr<SCStream>& stream) {
  if (std::find(streams_.begin(), streams_.end(), stream) == streams_.end()) streams_.push_back(stream);
}

bool VirtualShareableContentBackend::deliverFrame(const std::shared_ptr<SCStream>& stream, uint32_t argb) {
  if (!stream || !stream->isRunning()) return false;
  const SCStreamConfiguration& c = stream->configuration();
  const size_t width = c.width > 0 ? c.width : kDefaultFrameSide;
  const size_t height = c.height > 0 ? c.height : kDefaultFrameSide;
  pv::PixelBufferRef buffer;
  if (pv::PixelBuffer::create(width, height, pv::kPixelFormatType_32BGRA, &buffer) != pv::kCVReturnSuccess) return false;
  buffer->lockBaseAddress(0);
  auto* base = static_cast<uint8_t*>(buffer->baseAddress());
  // Low byte first, as 32BGRA lies in memory: 0x11223344 is stored as 44 33 22 11, that is blue,
  // green, red, alpha.
  const uint8_t pixel[4] = {uint8_t(argb), uint8_t(argb >> 8), uint8_t(argb >> 16), uint8_t(argb >> 24)};
  // One row painted, then copied: a pixel at a time, a frame cost tests
  // under the sanitizers a tenth of a second.
  const size_t stride = buffer->bytesPerRow();
  for (size_t x = 0; x < width; ++x) std::memcpy(base + x * 4, pixel, 4);
  // Rows start bytesPerRow() apart, which can be more than width * 4; the padding is left alone.
  for (size_t y = 1; y < height; ++y) std::memcpy(base + y * stride, base, width * 4);
  buffer->unlockBaseAddress(0);
  // The timestamp is in microseconds over a timescale of 1000000: 1.5 seconds on the dispatch
  // clock becomes 1500000 / 1000000.
  const auto now = pd::currentClock()->now().time_since_epoch();
  stream->deliverSampleBuffer(pv::SampleBuffer(
      buffer, pv::MediaTime::make(std::chrono::duration_cast<std::chrono::microseconds>(now).count(), 1000000)));
  return true;
}

bool VirtualShareableContentBackend::deliverEmptySample(const std::shared_ptr<SCStream>& stream) {
  if (!stream || !stream->isRunning()) return false;
  stream->deliverSampleBuffer(pv::SampleBuffer(nullptr, pv::MediaTime::invalid()));
  return true;
}

void VirtualShareableContentBackend::endStream(const std::shared_ptr<SCStream>& stream, const SCError& error) {
  if (stream) stream->endWithError(error);
}

void VirtualShareableContentBackend::startVideoEffect(const std::shared_ptr<SCStream>& stream) {
  if (stream) stream->reportVideoEffectDidStart();
}

void VirtualShareableContentBackend::stopVideoEffect(const std::shared_ptr<SCStream>& stream) {
  if (stream) stream->reportVideoEffectDidStop();
}

void VirtualShareableContentBackend::shareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly,
                                                      SCShareableContent::CompletionHandler completion) {
  std::optional<SCError> error;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++queries_;
    if (hold_) {
      held_.push_back(HeldQuery{excludeDesktopWindows, onScreenWindowsOnly, std::move(completion)});
      return;
    }
    error = queryError_;
  }
  // The error was copied under the lock, so a later setContentQueryError() does not change an
  // answer already posted. The content, in contrast, is read when the block runs.
  postCounted(pendingAnswers_, [excludeDesktopWindows, onScreenWindowsOnly, error, completion = std::move(completion)] {
    if (error) {
      completion(std::nullopt, error);
    } else {
      completion(shareableContentOfWindowServer(excludeDesktopWindows, onScreenWindowsOnly), std::nullopt);
    }
  });
}

// Answers in place, not through the queue. Neither argument is looked at, so one setting covers
// all streams and output types.
std::optional<SCError> VirtualShareableContentBackend::addStreamOutput(SCStream&, SCStreamOutputType) {
  std::lock_guard<std::mutex> lock(mutex_);
  return addOutputError_;
}

// The stream is remembered and counted even when the start fails. A set error takes precedence
// over the already-running check, and either one leaves the running state as it was.
void VirtualShareableContentBackend::startStream(const std::shared_ptr<SCStream>& stream,
                                                 SCStream::CompletionHandler completion) {
  std::optional<SCError> error;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    remember(stream);
    ++starts_;
    error = startError_;
  }
  if (!error && stream->isRunning())
    error = SCError{SCStreamErrorAttemptToStartStreamState, "the stream is already running"};
  if (!error) stream->setRunning(true);
  answerLater(pendingAnswers_, std::move(completion), error);
}

// Mirrors startStream(): a set error leaves the stream running, so frames can still be delivered
// to it.
void VirtualShareableContentBackend::stopStream(const std::shared_ptr<SCStream>& stream,
                                                SCStream::CompletionHandler completion) {
  std::optional<SCError> error;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    remember(stream);
    ++stops_;
    error = stopError_;
  }
  if (!error && !stream->isRunning())
    error = SCError{SCStreamErrorAttemptToStopStreamState, "the stream is not running"};
  if (!error) stream->setRunning(false);
  answerLater(pendingAnswers_, std::move(completion), error);
}

}  // namespace platform::screen
