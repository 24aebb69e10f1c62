#pragma once

// What every screen capturer offers the share adapter, what the adapter asks
// of the highlight border, and the words both sides share.

#include <cstdint>

#include "platform/screen/geometry.h"

namespace mervo {

// Share types.
inline constexpr int64_t kNqMacShareTypeWindow = 0;
inline constexpr int64_t kNqMacShareTypeDisplay = 1;

// Capture methods, which are also the capturers' tags. 2 is not used.
// Whole display through the screen input (NqMacShareAVSessionCapturer).
inline constexpr uint64_t kNqMacShareApiAVSession = 0;
// Images of one window on a timer (NqMacShareCGImageCapturer).
inline constexpr uint64_t kNqMacShareApiCGImage = 1;
// Stream of a display or a window, 13.0 and later (NqMacShareCaptureKitCapturer).
inline constexpr uint64_t kNqMacShareApiScreenKit = 3;

// State report types; 0: nothing is reported.
inline constexpr int64_t kNqMacShareReportNone = 0;
inline constexpr int64_t kNqMacShareReportStart = 1;
inline constexpr int64_t kNqMacShareReportStop = 2;
inline constexpr int64_t kNqMacShareReportPause = 3;
inline constexpr int64_t kNqMacShareReportResume = 4;

// Reasons of a state report.
// The change was asked for.
inline constexpr int32_t kNqMacShareReasonRequested = 0;
// The window image capturer paused or resumed by itself (window left or
// came back to the screen).
inline constexpr int32_t kNqMacShareReasonWindowState = 2;
// The capturer stopped by itself (display removed, window closed, stream
// ended by the system). The adapter passes it on as 1.
inline constexpr int32_t kNqMacShareReasonCapturerStopped = 4;
inline constexpr int32_t kNqMacShareReasonStoppedForSource = 1;

// A screen capturer as the share adapter drives it. Every capturer hands each
// frame to NqMacShareAdapter::shareOutputImageBuffer with its own tag,
// reports state changes through NqMacShareAdapter::screenCaptureCallback,
// reads NqMacShareAdapter::enableCaptureMouse, and for window shares calls
// showWindowShareBorderUpdateRect / hidenShareBorder.
class NqMacShareProtocol {
 public:
  virtual ~NqMacShareProtocol() = default;

  // Frames per second, 1..30.
  virtual void setFrame(int32_t frame) = 0;
  // Capture size (width, height).
  virtual void setPreset(const platform::screen::CGSize& preset) = 0;
  // Begin capturing the selected source; report type 1 once running.
  virtual void start() = 0;
  // Report type 2.
  virtual void stop() = 0;
  // Stop delivering frames; report type 3.
  virtual void pause() = 0;
  // Deliver again; report type 4.
  virtual void resume() = 0;
  // Stop without any report (the report type is set to 0 first).
  virtual void releaseCapturer() = 0;
  // Set up for this display or window id; 0 on success.
  virtual int32_t selectCaptureWindowWithId(uint32_t windowId) = 0;
  // The display or window id now captured.
  virtual uint32_t getCaptureWindowId() = 0;
  // Identity set once by the adapter (0, 1 or 3). Read by the adapter from
  // inside frame delivery: must not take the capturer's lock.
  virtual uint64_t tag() = 0;
  virtual void setTag(uint64_t tag) = 0;
  // The class name the adapter's log lines show.
  virtual const char* className() const = 0;
};

// The highlight border the adapter owns (NqMacShareBorderWindow). Called on
// the main thread only.
class NqMacShareBorderProtocol {
 public:
  virtual ~NqMacShareBorderProtocol() = default;

  // Frame the whole display (NSScreenNumber).
  virtual void showShareScreenBorder(int32_t displayId) = 0;
  // Frame the window; `rect` in screen coordinates, origin bottom left.
  virtual void showShareWindowBorder(int32_t windowNumber, const platform::screen::CGRect& rect) = 0;
  // Order out and close.
  virtual void hidenGreenBorder() = 0;
};

}  // namespace mervo
