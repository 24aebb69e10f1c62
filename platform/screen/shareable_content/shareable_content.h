#pragma once

// Shareable content and screen streams: an asynchronous query of the
// displays and windows that can be captured, a content filter (a display,
// or one window alone), a stream configuration, and a stream that delivers
// 32-bit BGRA frames of its filter to its screen outputs on their queues.
// The stream's start and stop complete asynchronously, possibly with an
// error; when the system ends a stream (its window or display went away)
// the delegate hears stream:didStopWithError:.
//
// The work is done by the shareable-content backend in use: the system one
// grabs through the window-server layer (on X11: a window's Composite
// pixmap, so a covered window is still captured alone, and the display's
// area); the virtual one is driven by tests.

#include "platform/dispatch/queue.h"
#include "platform/screen/geometry.h"
#include "platform/screen/window_server.h"
#include "platform/video/capture/capture_session.h"
#include "platform/video/capture/capture_types.h"
#include "platform/video/core_video/pixel_buffer.h"

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::screen {

// Error codes of the stand-in (its own numbers).
enum SCStreamErrorCode : int32_t {
  SCStreamErrorFailedToStart = 1,
  SCStreamErrorAttemptToStartStreamState = 2,
  SCStreamErrorAttemptToStopStreamState = 3,
  SCStreamErrorNoCaptureSource = 4,
  SCStreamErrorFailedToQueryContent = 5,
  SCStreamErrorInvalidParameter = 6,
  SCStreamErrorInternal = 7,
};

struct SCError {
  int32_t code = 0;
  std::string localizedDescription{};
};

struct SCDisplay {
  CGDirectDisplayID displayID = 0;
  // Global top-left points.
  CGRect frame{};
  // Points.
  size_t width = 0;
  size_t height = 0;
};

struct SCRunningApplication {
  pid_t processID = 0;
  std::string applicationName{};
};

struct SCWindow {
  CGWindowID windowID = 0;
  // Global top-left points.
  CGRect frame{};
  std::optional<std::string> title{};
  SCRunningApplication owningApplication{};
  bool onScreen = false;
};

struct SCShareableContent {
  std::vector<SCDisplay> displays;
  std::vector<SCWindow> windows;

  // Exactly one of the two is set.
  using CompletionHandler = std::function<void(std::optional<SCShareableContent>, std::optional<SCError>)>;
  // Asks the backend in use; the completion runs later on a platform queue
  // (never on the caller).
  static void getShareableContentExcludingDesktopWindows(bool excludeDesktopWindows, bool onScreenWindowsOnly,
                                                         CompletionHandler completionHandler);
};

class SCContentFilter {
 public:
  enum class Kind { Display, Window };
  // The display, without the excluded windows.
  static std::shared_ptr<SCContentFilter> initWithDisplay(const SCDisplay& display,
                                                          std::vector<SCWindow> excludingWindows);
  // One window alone, wherever it lies and whatever covers it.
  static std::shared_ptr<SCContentFilter> initWithDesktopIndependentWindow(const SCWindow& window);

  Kind kind() const { return kind_; }
  const SCDisplay& display() const { return display_; }
  const SCWindow& window() const { return window_; }
  const std::vector<SCWindow>& excludedWindows() const { return excluded_; }

 private:
  SCContentFilter() = default;
  Kind kind_ = Kind::Display;
  SCDisplay display_{};
  SCWindow window_{};
  std::vector<SCWindow> excluded_;
};

struct SCStreamConfiguration {
  // Pixels of every frame; 0: the source's size.
  size_t width = 0;
  size_t height = 0;
  // Invalid or zero: as fast as the display refreshes (1/60 s).
  video::MediaTime minimumFrameInterval = video::MediaTime::invalid();
  bool showsCursor = true;
  bool capturesAudio = false;
  // Only BGRA is produced.
  video::OSType pixelFormat = video::kPixelFormatType_32BGRA;
};

enum class SCStreamOutputType { Screen, Audio };

class SCStream;

// Held weakly by the stream; called on platform queues.
class SCStreamDelegate {
 public:
  virtual ~SCStreamDelegate() = default;
  virtual void streamDidStopWithError(SCStream* /*stream*/, const SCError& /*error*/) {}
  virtual void outputVideoEffectDidStartForStream(SCStream* /*stream*/) {}
  virtual void outputVideoEffectDidStopForStream(SCStream* /*stream*/) {}
};

// Held weakly by the stream; called on the queue given with it, which may
// be concurrent: several frames may be handled at once. The sample buffer
// is lent for the call.
class SCStreamOutput {
 public:
  virtual ~SCStreamOutput() = default;
  virtual void streamDidOutputSampleBufferOfType(SCStream* /*stream*/, const video::SampleBuffer& /*sampleBuffer*/,
                                                 SCStreamOutputType /*type*/) {}
};

class SCStream : public std::enable_shared_from_this<SCStream> {
 public:
  using CompletionHandler = std::function<void(std::optional<SCError>)>;

  static std::shared_ptr<SCStream> create(std::shared_ptr<SCContentFilter> filter,
                                          SCStreamConfiguration configuration,
                                          std::weak_ptr<SCStreamDelegate> delegate);
  ~SCStream();
  SCStream(const SCStream&) = delete;
  SCStream& operator=(const SCStream&) = delete;

  // False, with `error` set, when the backend refuses the output.
  bool addStreamOutput(std::weak_ptr<SCStreamOutput> output, SCStreamOutputType type,
                       std::shared_ptr<dispatch::Queue> queue, SCError* error);
  // Completions run on a platform queue. Starting a running stream or
  // stopping a stopped one completes with an error and changes nothing.
  void startCaptureWithCompletionHandler(CompletionHandler completionHandler);
  void stopCaptureWithCompletionHandler(CompletionHandler completionHandler);

  const std::shared_ptr<SCContentFilter>& filter() const { return filter_; }
  const SCStreamConfiguration& configuration() const { return configuration_; }
  bool isRunning() const;
  size_t screenOutputCount() const;
  // Samples and delegate calls posted to their queues and not yet returned.
  size_t pendingCallbacks() const;

  // The backend's side.
  // Each screen output gets the sample on its queue.
  void deliverSampleBuffer(const video::SampleBuffer& sample);
  // The stream ends by itself: not running any more, the delegate hears it.
  void endWithError(const SCError& error);
  void reportVideoEffectDidStart();
  void reportVideoEffectDidStop();
  // Start and stop as the backend decides them (under the stream's own
  // bookkeeping only).
  void setRunning(bool running);
  // Opaque per-stream state of the backend.
  std::shared_ptr<void> backendState() const;
  void setBackendState(std::shared_ptr<void> state);

 private:
  SCStream(std::shared_ptr<SCContentFilter> filter, SCStreamConfiguration configuration,
           std::weak_ptr<SCStreamDelegate> delegate);

  struct OutputSlot {
    std::weak_ptr<SCStreamOutput> output;
    SCStreamOutputType type;
    std::shared_ptr<dispatch::Queue> queue;
  };

  const std::shared_ptr<SCContentFilter> filter_;
  const SCStreamConfiguration configuration_;
  const std::weak_ptr<SCStreamDelegate> delegate_;
  mutable std::mutex mutex_;
  std::vector<OutputSlot> outputs_;
  bool running_ = false;
  std::shared_ptr<void> backendState_;
  std::shared_ptr<std::atomic<size_t>> pending_ = std::make_shared<std::atomic<size_t>>(0);
};

// What does the work under the interface above.
class ShareableContentBackend {
 public:
  virtual ~ShareableContentBackend() = default;
  ShareableContentBackend() = default;
  ShareableContentBackend(const ShareableContentBackend&) = delete;
  ShareableContentBackend& operator=(const ShareableContentBackend&) = delete;

  // "system", "virtual".
  virtual std::string name() const = 0;
  // Answers the completion later, on a platform queue.
  virtual void shareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly,
                                SCShareableContent::CompletionHandler completion) = 0;
  // None, or why the output cannot be added.
  virtual std::optional<SCError> addStreamOutput(SCStream& stream, SCStreamOutputType type);
  // The stream is not running / running; answer on a platform queue.
  virtual void startStream(const std::shared_ptr<SCStream>& stream, SCStream::CompletionHandler completion) = 0;
  virtual void stopStream(const std::shared_ptr<SCStream>& stream, SCStream::CompletionHandler completion) = 0;
};

// The content of the window-server layer now: its screens and windows as
// the query's options pick them (desktop elements left out when asked,
// off-screen windows kept unless asked).
SCShareableContent shareableContentOfWindowServer(bool excludeDesktopWindows, bool onScreenWindowsOnly);

// The backend in use; the system's until one is set.
std::shared_ptr<ShareableContentBackend> currentShareableContentBackend();
// Installs a backend for the process and returns the previous one; nullptr
// goes back to the system backend.
std::shared_ptr<ShareableContentBackend> setShareableContentBackend(std::shared_ptr<ShareableContentBackend> backend);

// Grabs through the window-server layer in use, on the installed clock: a
// window stream takes the window alone at its bounds, a display stream the
// display's image, each scaled to the configuration's size, the cursor
// drawn in when asked, one frame at once and then one every minimum frame
// interval. A stream whose window or display is gone ends with
// SCStreamErrorNoCaptureSource. Never makes the video-effect calls.
std::shared_ptr<ShareableContentBackend> createSystemShareableContentBackend();

class ScopedShareableContentBackend {
 public:
  explicit ScopedShareableContentBackend(std::shared_ptr<ShareableContentBackend> backend)
      : previous_(setShareableContentBackend(std::move(backend))) {}
  ~ScopedShareableContentBackend() { setShareableContentBackend(std::move(previous_)); }
  ScopedShareableContentBackend(const ScopedShareableContentBackend&) = delete;
  ScopedShareableContentBackend& operator=(const ScopedShareableContentBackend&) = delete;

 private:
  std::shared_ptr<ShareableContentBackend> previous_;
};

}  // namespace platform::screen
