#include "platform/screen/window_server.h"

namespace platform::screen {

nlohmann::json CGWindowListCopyWindowInfo(CGWindowListOption, CGWindowID) { return nullptr; }
nlohmann::json CGWindowListCreateDescriptionFromArray(const std::vector<CGWindowID>&) { return nullptr; }
CGImageRef CGWindowListCreateImage(const CGRect&, CGWindowListOption, CGWindowID, CGWindowImageOption) {
  return nullptr;
}
CGImageRef CGDisplayCreateImage(CGDirectDisplayID) { return nullptr; }
CGRect CGDisplayBounds(CGDirectDisplayID) { return CGRectZero; }
CGDirectDisplayID CGMainDisplayID() { return kCGNullDirectDisplay; }
CGError CGGetOnlineDisplayList(uint32_t, CGDirectDisplayID*, uint32_t* displayCount) {
  if (displayCount) *displayCount = 0;
  return kCGErrorFailure;
}
bool CGPreflightScreenCaptureAccess() { return false; }
bool CGRectMakeWithDictionaryRepresentation(const nlohmann::json&, CGRect*) { return false; }
nlohmann::json CGRectCreateDictionaryRepresentation(const CGRect&) { return nlohmann::json::object(); }

}  // namespace platform::screen
