#pragma once

#include <memory>

class QvMeetingPreModuleModel;

// The process-wide record of the meeting the client is in. Used on the main
// thread only.
class QvMeetingCrtRoomInfoMgr {
 public:
  static QvMeetingCrtRoomInfoMgr& shared();

  QvMeetingCrtRoomInfoMgr(const QvMeetingCrtRoomInfoMgr&) = delete;
  QvMeetingCrtRoomInfoMgr& operator=(const QvMeetingCrtRoomInfoMgr&) = delete;

  // The launch record, when the meeting came from the host application.
  std::shared_ptr<QvMeetingPreModuleModel> preModel() const { return preModel_; }
  void setPreModel(std::shared_ptr<QvMeetingPreModuleModel> model) { preModel_ = std::move(model); }

  // All entry records become none; the caller then sets the launch record.
  void prepareForPreModel();

 private:
  QvMeetingCrtRoomInfoMgr() = default;

  std::shared_ptr<QvMeetingPreModuleModel> preModel_;
};
