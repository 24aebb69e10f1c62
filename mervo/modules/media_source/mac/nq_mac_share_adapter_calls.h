#pragma once

#include "platform/screen/geometry.h"
#include "platform/video/core_video/pixel_buffer.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace mervo {

class NqMacShareAdapter;

// What a capturer asks of the share adapter. Unset calls go to the adapter's
// shared instance.
struct NqMacShareAdapterCalls {
  std::function<int64_t()> shareType;
  std::function<bool()> enableCaptureMouse;
  std::function<void(int64_t type, int32_t reason)> screenCaptureCallback;
  std::function<void(const platform::video::PixelBufferRef& buffer, uint64_t tag)> shareOutputImageBuffer;
  // `rect` in global display coordinates.
  std::function<void(const platform::screen::CGRect& rect)> showWindowShareBorderUpdateRect;
  std::function<void()> hidenShareBorder;

  // The calls of one adapter (a hub of its own, apart from the shared one);
  // nothing is called once it is gone.
  static NqMacShareAdapterCalls to(std::weak_ptr<NqMacShareAdapter> adapter);

  int64_t adapterShareType() const;
  bool adapterEnableCaptureMouse() const;
  void adapterScreenCaptureCallback(int64_t type, int32_t reason) const;
  void adapterShareOutputImageBuffer(const platform::video::PixelBufferRef& buffer, uint64_t tag) const;
  void adapterShowWindowShareBorderUpdateRect(const platform::screen::CGRect& rect) const;
  void adapterHidenShareBorder() const;
};

}  // namespace mervo
