#pragma once

#include <memory>

class QvMUserModel;

// The process-wide RTC session object of the meeting client. Main thread.
class QvMeetingManager {
 public:
  // After the clean-up the process ends this long later, so the last log
  // lines and reports can leave.
  static constexpr int kKillDelaySeconds = 3;

  static QvMeetingManager& shared();

  QvMeetingManager(const QvMeetingManager&) = delete;
  QvMeetingManager& operator=(const QvMeetingManager&) = delete;

  // The local participant, made on first use from the session configuration
  // and kept for the process; never none.
  std::shared_ptr<QvMUserModel> myself();

  // Ends the meeting and, shortly after, the process: once per process, on
  // the main queue, whichever thread asks.
  void cleanState();

 private:
  QvMeetingManager() = default;
  void cleanStateOnMain();

  std::shared_ptr<QvMUserModel> myself_;
  bool cleaned_ = false;  // main thread
};
