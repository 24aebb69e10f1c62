#pragma once

#include <memory>

class QvMUserModel;

// The process-wide RTC session object of the meeting client. Main thread.
class QvMeetingManager {
 public:
  static QvMeetingManager& shared();

  QvMeetingManager(const QvMeetingManager&) = delete;
  QvMeetingManager& operator=(const QvMeetingManager&) = delete;

  // The local participant, made on first use from the session configuration
  // and kept for the process; never none.
  std::shared_ptr<QvMUserModel> myself();

 private:
  QvMeetingManager() = default;

  std::shared_ptr<QvMUserModel> myself_;
};
