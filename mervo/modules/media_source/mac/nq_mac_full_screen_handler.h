#pragma once

// Follows a shared presentation window into its slide-show window. When a
// user shares the editor window of Keynote, WPS or PowerPoint and then starts
// the show, the slides appear in another full-screen window of the same
// process; the window image capturer asks this handler on every frame which
// window to take instead. The class operations read window attributes from
// the window server for the capturers and the share adapter.

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace mervo {

class NqMacFullScreenHandler {
 public:
  // appType values.
  static constexpr int32_t kAppTypeOther = 0;
  static constexpr int32_t kAppTypeKeynote = 1;
  static constexpr int32_t kAppTypeWps = 2;
  static constexpr int32_t kAppTypePowerPoint = 3;

  // getWindowState results.
  static constexpr int32_t kWindowStateOnScreen = 0;
  static constexpr int32_t kWindowStateOffScreen = 1;
  static constexpr int32_t kWindowStateGone = 2;

  // WPS slide shows may leave the menu bar's height free on the display.
  static constexpr double kMenuBarTolerance = 1.0;
  static constexpr uint32_t kProcessPathMaxSize = 4096;

  NqMacFullScreenHandler();
  NqMacFullScreenHandler(const NqMacFullScreenHandler&) = delete;
  NqMacFullScreenHandler& operator=(const NqMacFullScreenHandler&) = delete;

  // The user chose this window: remembers it and tells its application
  // from the owner's name.
  void userSelectWindowId(uint32_t windowId);
  // The window to capture from now on: the slide show of the chosen
  // application once it is found, else currentId.
  uint32_t getFullScreenWindowIdWithCurrentId(uint32_t currentId);
  // Capture went back to the chosen window: look for the show again.
  void rollBackShareSelectId(uint32_t windowId);
  // A number attribute of a window description; 0 when missing or not a
  // number.
  int32_t getWindowNumberValue(const nlohmann::json& window, const char* attributeID) const;

  int32_t appType() const { return appType_; }
  void setAppType(int32_t appType) { appType_ = appType; }
  uint32_t originWinowId() const { return originWinowId_; }
  void setOriginWinowId(uint32_t windowId) { originWinowId_ = windowId; }

  // kCGWindowName or kCGWindowOwnerName of the window as UTF-8; when empty
  // and a shared application is known, that application's process name.
  static std::string getWindowStringNameById(uint32_t windowId, const char* attributeID);
  // A text attribute of a window description; empty when missing or not
  // text.
  static std::string getWindowStringName(const nlohmann::json& window, const char* attributeID);
  // The last component of the process's executable path, in upper case;
  // empty when the path cannot be read.
  static std::string getProcessNameWithPid(int32_t pid);
  // kWindowStateOnScreen, kWindowStateOffScreen or kWindowStateGone.
  static int32_t getWindowState(uint32_t windowId);

 private:
  void readMenuBarHeight();

  bool alreadyFindFullWindow_ = false;
  // Written on the main thread, possibly after the handler is gone.
  std::shared_ptr<std::atomic<float>> menuBarHeight_;
  int32_t appType_ = kAppTypeOther;
  uint32_t originWinowId_ = 0;
};

}  // namespace mervo
