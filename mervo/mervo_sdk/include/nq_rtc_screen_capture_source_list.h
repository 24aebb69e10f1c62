#pragma once

#include <cstdint>

#include "mervo/mervo_sdk/include/nq_rtc_types.h"

namespace mervo {

// One image of a share source: 4 bytes a pixel, premultiplied alpha first
// (bytes A, R, G, B in memory), rows top to bottom, each exactly width x 4
// bytes, so length is width x 4 x height. An empty image is a null buffer
// with zero length, width and height.
struct MERVOImageBuffer {
  const uint8_t* buffer = nullptr;
  int32_t length = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// One display or window that can be shared.
struct MERVOScreenCaptureSourceInfo {
  // UNKNOWN for an index past the end of the list.
  MERVOScreenCaptureSourceType type = MERVOScreenCaptureSourceType_UNKNOWN;
  // Stands for the display id or the window number. Equal ids give equal
  // handles, and a handle stays valid after its list has been released.
  void* sourceId = nullptr;
  // UTF-8: the display's name, or the name of the window's application.
  const char* sourceName = nullptr;
  MERVOImageBuffer thumbBGRA;
  // The window's application icon; empty for a display.
  MERVOImageBuffer iconBGRA;
};

// A snapshot of the share sources, displays first, then windows. Names and
// images belong to the list and stay valid until release(), which frees the
// list itself; call it exactly once.
class NqRTCScreenCaptureSourceList {
 public:
  virtual ~NqRTCScreenCaptureSourceList() {}
  virtual uint32_t getCount() = 0;
  // A copy of the entry; for an index past the end, type UNKNOWN and nothing else.
  virtual MERVOScreenCaptureSourceInfo getSourceInfo(uint32_t index) = 0;
  virtual void release() = 0;
};

}  // namespace mervo
