/*
 * Carries a capturer's requests to a share adapter through a set of replaceable functions. Binding
 * to one adapter fills the whole set with lambdas that look the adapter up at call time, and the
 * const methods at the end run a filled function or fall back to the shared adapter.
 */
#include "mervo/modules/media_source/mac/nq_mac_share_adapter_calls.h"

#include "mervo/modules/media_source/mac/nq_mac_share_adapter.h"

namespace mervo {

NqMacShareAdapterCalls NqMacShareAdapterCalls::to(std::weak_ptr<NqMacShareAdapter> adapter) {
  NqMacShareAdapterCalls calls;
  // The lambda holds a weak pointer, so it does not keep the adapter alive, and the lock holds it
  // for the length of one call.
  calls.shareType = [adapter]() -> int64_t {
    auto a = adapter.lock();
    // A gone adapter still needs an answer here: the share counts as a window share.
    return a ? a->shareType() : kNqMacShareTypeWindow;
  };
  calls.enableCaptureMouse = [adapter] {
    auto a = adapter.lock();
    return a ? a->enableCaptureMouse() : true;
  };
  calls.screenCaptureCallback = [adapter](int64_t type, int32_t reason) {
    if (auto a = adapter.lock()) a->screenCaptureCallback(type, reason);
  };
  calls.shareOutputImageBuffer = [adapter](const platform::video::PixelBufferRef& buffer, uint64_t tag) {
    if (auto a = adapter.lock()) a->shareOutputImageBuffer(buffer, tag);
  };
  calls.showWindowShareBorderUpdateRect = [adapter](const platform::screen::CGRect& rect) {
    if (auto a = adapter.lock()) a->showWindowShareBorderUpdateRect(rect);
  };
  calls.hidenShareBorder = [adapter] {
    if (auto a = adapter.lock()) a->hidenShareBorder();
  };
  return calls;
}

int64_t NqMacShareAdapterCalls::adapterShareType() const {
  // The choice rests on whether the function is set, not on whether its adapter still lives: after
  // to(), a gone adapter gives the window type and the shared instance is not asked.
  if (shareType) return shareType();
  return NqMacShareAdapter::sharedInstance()->shareType();
}

bool NqMacShareAdapterCalls::adapterEnableCaptureMouse() const {
  if (enableCaptureMouse) return enableCaptureMouse();
  return NqMacShareAdapter::sharedInstance()->enableCaptureMouse();
}

void NqMacShareAdapterCalls::adapterScreenCaptureCallback(int64_t type, int32_t reason) const {
  if (screenCaptureCallback) return screenCaptureCallback(type, reason);
  NqMacShareAdapter::sharedInstance()->screenCaptureCallback(type, reason);
}

void NqMacShareAdapterCalls::adapterShareOutputImageBuffer(const platform::video::PixelBufferRef& buffer,
                                                           uint64_t tag) const {
  if (shareOutputImageBuffer) return shareOutputImageBuffer(buffer, tag);
  NqMacShareAdapter::sharedInstance()->shareOutputImageBuffer(buffer, tag);
}

void NqMacShareAdapterCalls::adapterShowWindowShareBorderUpdateRect(const platform::screen::CGRect& rect) const {
  if (showWindowShareBorderUpdateRect) return showWindowShareBorderUpdateRect(rect);
  NqMacShareAdapter::sharedInstance()->showWindowShareBorderUpdateRect(rect);
}

void NqMacShareAdapterCalls::adapterHidenShareBorder() const {
  if (hidenShareBorder) return hidenShareBorder();
  NqMacShareAdapter::sharedInstance()->hidenShareBorder();
}

}  // namespace mervo
