#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

// Ends the meeting client's own process the hard way, and the privacy
// resets (a logged no-op on Linux, which has no such per-application
// decisions to reset). Thread-safe.
class QvIMProcessHelper {
 public:
  using KillAction = std::function<void(pid_t pid)>;

  // Deployment settings.
  static constexpr const char* kDefaultBundleId = "com.corandel.meeting";
  static constexpr const char* kHostBundleId = "com.velmora.desktop";
  static constexpr const char* kSecondBundleId = "com.corandel.meeting.second";

  static constexpr const char* kScreenCaptureRevokedKey = "qvmeeting_screencapture_revoked";
  static constexpr const char* kCamRevokedKey = "qvmeeting_cam_revoked";
  static constexpr const char* kMicRevokedKey = "qvmeeting_mic_revoked";

  // How long the end waits for queued crash events to leave.
  static constexpr int kReportFlushBoundMs = 1000;

  QvIMProcessHelper() = delete;

  static std::string myBundleId();
  static int myProcessId();

  static void tryRevokeScreenCapturePermit();
  static void tryRevokeCamPermit();
  static void tryRevokeMicPermit();
  static void revokeScreenCapturePermit();
  static void revokeCamPermit();
  static void revokeMicPermit();
  static void revokeScreenCapturePermitForBundle(const std::string& bundleId);
  static void revokeCamPermitForBundle(const std::string& bundleId);
  static void revokeMicPermitForBundle(const std::string& bundleId);

  // Signal 9 to the client's own process (never to another one); does not
  // return unless a test replaced the kill.
  static void killProcess();

  // Tests take the kill themselves; an empty action restores the real one.
  static void setKillActionForTesting(KillAction action);
};
