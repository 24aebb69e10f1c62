#pragma once

// The screen input of the capture layer: a session that grabs one display
// of the window server at the input's minimum frame duration (read on the
// installed clock) and hands each grab, as a '420f' pixel buffer in a
// sample buffer, to its video data output's delegate on the delegate's
// serial queue. Frames are the display's pixel size, or the session
// preset's size once one is applied; an output's width and height win over
// both. The cursor is drawn in (unless turned off), and a pressed button
// is marked around the pointer while mouse clicks are captured.
// A display that leaves the screen list is gone: the input keeps its last
// frame size and delivers black frames until the session stops.

#include "platform/dispatch/queue.h"
#include "platform/dispatch/timer_source.h"
#include "platform/screen/geometry.h"
#include "platform/screen/window_server.h"
#include "platform/video/capture/capture_session.h"
#include "platform/video/capture/capture_types.h"
#include "platform/video/core_video/pixel_buffer.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace platform::video {

class CaptureScreenInput final : public CaptureInput {
 public:
  // An input over the display; null when it is not in the screen list.
  static std::shared_ptr<CaptureScreenInput> create(platform::screen::CGDirectDisplayID displayID);

  platform::screen::CGDirectDisplayID displayID() const { return displayID_; }

  // Off by default.
  bool capturesMouseClicks() const;
  void setCapturesMouseClicks(bool captures);
  // On by default.
  bool capturesCursor() const;
  void setCapturesCursor(bool captures);
  // Display points from its top left; the zero rectangle is the whole
  // display.
  platform::screen::CGRect cropRect() const;
  void setCropRect(const platform::screen::CGRect& rect);
  // 1/60 s by default; a running session picks a new one up at its next
  // frame.
  MediaTime minFrameDuration() const;
  void setMinFrameDuration(MediaTime duration);

 private:
  explicit CaptureScreenInput(platform::screen::CGDirectDisplayID displayID) : displayID_(displayID) {}
  const platform::screen::CGDirectDisplayID displayID_;
  mutable std::mutex mutex_;
  bool capturesMouseClicks_ = false;
  bool capturesCursor_ = true;
  platform::screen::CGRect cropRect_{};
  MediaTime minFrameDuration_ = MediaTime::make(1, 60);
};

class ScreenCaptureVideoDataOutput final : public CaptureOutput {
 public:
  static std::shared_ptr<ScreenCaptureVideoDataOutput> create();

  // The delegate is held weakly and called on `queue` (serial). While a
  // frame is still with the delegate, the next grab is skipped.
  void setSampleBufferDelegate(std::weak_ptr<CaptureVideoDataOutputSampleBufferDelegate> delegate,
                               std::shared_ptr<platform::dispatch::Queue> queue);
  std::shared_ptr<CaptureVideoDataOutputSampleBufferDelegate> sampleBufferDelegate() const;
  std::shared_ptr<platform::dispatch::Queue> sampleBufferCallbackQueue() const;

  // False for a pixel format other than '420f' (settings unchanged).
  bool setVideoSettings(const VideoSettings& settings);
  VideoSettings videoSettings() const;

  uint64_t deliveredFrameCount() const;

 private:
  friend class ScreenCaptureSession;
  ScreenCaptureVideoDataOutput() = default;
  mutable std::mutex mutex_;
  std::weak_ptr<CaptureVideoDataOutputSampleBufferDelegate> delegate_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  VideoSettings settings_;
  uint64_t delivered_ = 0;
  bool attached_ = false;
};

class ScreenCaptureSession {
 public:
  static std::shared_ptr<ScreenCaptureSession> create();
  ~ScreenCaptureSession();
  ScreenCaptureSession(const ScreenCaptureSession&) = delete;
  ScreenCaptureSession& operator=(const ScreenCaptureSession&) = delete;

  // Nesting counters only: settings apply at the next frame anyway.
  void beginConfiguration();
  void commitConfiguration();

  // A known preset (High always); sized presets need an input.
  bool canSetSessionPreset(const std::string& preset) const;
  std::string sessionPreset() const;
  bool setSessionPreset(const std::string& preset);

  // One screen input whose display is on the screen list, one output not
  // in another session.
  bool canAddInput(const std::shared_ptr<CaptureInput>& input) const;
  void addInput(const std::shared_ptr<CaptureInput>& input);
  bool canAddOutput(const std::shared_ptr<CaptureOutput>& output) const;
  void addOutput(const std::shared_ptr<CaptureOutput>& output);

  // Synchronous. Starting arms the grab timer (first frame one minimum
  // frame duration later); stopping cancels it: once it returns no new
  // frame begins. Running without input or output grabs nothing.
  void startRunning();
  void stopRunning();
  bool isRunning() const;

  // Size of the frames a grab makes now (0 x 0 without input).
  VideoDimensions frameDimensions() const;

  // One grab of the input's display into a new '420f' buffer of
  // frameDimensions(), cursor and click mark included; null without input.
  // The session's frame step, usable alone (benchmarks).
  PixelBufferRef grabFrame();

  struct State;

 private:
  ScreenCaptureSession();
  std::shared_ptr<State> state_;
};

}  // namespace platform::video
