#pragma once

#include <QUrl>

#include <functional>

// Whether the embedded web engine can show the feedback page on this machine,
// and the way out when it cannot: the user's browser. Both are replaceable so
// tests can force either path. Main thread only.
class QvIMFeedbackWebEngine {
 public:
  using Probe = std::function<bool()>;
  using OpenUrl = std::function<bool(const QUrl& url)>;

  static constexpr const char* kProcessName = "QtWebEngineProcess";
  static constexpr const char* kDisableSandboxVariable = "QTWEBENGINE_DISABLE_SANDBOX";
  static constexpr const char* kChromiumFlagsVariable = "QTWEBENGINE_CHROMIUM_FLAGS";
  static constexpr const char* kDisableGpuFlag = "--disable-gpu";
  static constexpr const char* kRenderNodeFolder = "/dev/dri";

  // Prepares the engine's environment once (see prepareEnvironment), then
  // asks the probe; false for good once the engine has failed at run time.
  static bool canStart();
  // The probe of canStart; nullptr restores the built-in one.
  static void setProbe(Probe probe);
  // The engine's helper process is installed and the display can host it.
  static bool builtInProbe();

  // Before the engine's first use: as root its sandbox cannot start, so it
  // is turned off; without a render node the GPU is turned off. Settings the
  // user made in the environment are kept.
  static void prepareEnvironment();

  // Remembers that the engine failed here; later pages go to the browser.
  static void markFailed();
  static bool hasFailed();

  // Opens the address with the desktop's URL handler (or the replacement).
  static bool openInBrowser(const QUrl& url);
  // nullptr restores the desktop's URL handler.
  static void setOpenUrl(OpenUrl open);

  // Back to the built-in probe and handler, and forgets a failure.
  static void resetForTesting();
};
