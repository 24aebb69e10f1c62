#pragma once

#include "platform/ui/box.h"

#include <functional>
#include <memory>

class NSLabel;
class QvIMCenterLogoView;
class QvMeetingSocketModel_InWaitRoomAttendee;
namespace platform::ui {
class Button;
class TrackingArea;
}  // namespace platform::ui

// One row of the waiting-room list: avatar, name, "准入" and "移除", or
// "正在进入会议..." while the person is being admitted. It sends nothing:
// the buttons fire handler callbacks. Main thread.
//
// The person holds the row strongly (waitCell); make rows with create().
class QvIMMasterInWaitRoomCell : public platform::ui::Box,
                                 public std::enable_shared_from_this<QvIMMasterInWaitRoomCell> {
 public:
  static constexpr int kRowHeight = 64;
  static constexpr int kAvatarLeft = 16;
  static constexpr int kAvatarSize = 32;
  static constexpr int kNameGap = 8;
  static constexpr int kNameHeight = 18;
  static constexpr int kNameRightGap = 10;
  static constexpr int kButtonWidth = 40;
  static constexpr int kButtonHeight = 24;
  static constexpr int kCallRightInset = 16;
  static constexpr int kDeleteRightInset = 64;
  static constexpr int kStatuWidth = 88;
  static constexpr int kStatuHeight = 16;
  static constexpr int kStatuRightInset = 16;
  static constexpr uint64_t kStatuAdmitting = 1;

  using PersonAction = std::function<void(const std::shared_ptr<QvMeetingSocketModel_InWaitRoomAttendee>&)>;

  static std::shared_ptr<QvIMMasterInWaitRoomCell> create(QWidget* parent = nullptr);
  explicit QvIMMasterInWaitRoomCell(QWidget* parent = nullptr);
  ~QvIMMasterInWaitRoomCell() override;

  // Binds the row (weakly) and shows the person; a previous person that
  // still points at this row forgets it.
  void setAttendeeModel(const std::shared_ptr<QvMeetingSocketModel_InWaitRoomAttendee>& model);
  std::shared_ptr<QvMeetingSocketModel_InWaitRoomAttendee> attendeeModel() const { return attendeeModel_.lock(); }
  // Avatar and name.
  void updateViewStatu();
  // Buttons while waiting, "正在进入会议..." while being admitted.
  void updateStatu();

  void setCallAction(PersonAction action) { callAction_ = std::move(action); }
  void setDeleteAction(PersonAction action) { deleteAction_ = std::move(action); }
  const PersonAction& callAction() const { return callAction_; }
  const PersonAction& deleteAction() const { return deleteAction_; }

  void callClickAction();
  void deleteClickAction();
  void mouseEntered(platform::ui::TrackingArea* area);
  void mouseExited(platform::ui::TrackingArea* area);

  QvIMCenterLogoView* logoBtn() const { return logoBtn_; }
  NSLabel* nameLab() const { return nameLab_; }
  NSLabel* statuLab() const { return statuLab_; }
  platform::ui::Button* callBtn() const { return callBtn_; }
  platform::ui::Button* deleteBtn() const { return deleteBtn_; }
  platform::ui::TrackingArea* callArea() const { return callArea_; }
  platform::ui::TrackingArea* deleteArea() const { return deleteArea_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void layoutContent();

  std::weak_ptr<QvMeetingSocketModel_InWaitRoomAttendee> attendeeModel_;
  PersonAction callAction_;
  PersonAction deleteAction_;
  QvIMCenterLogoView* logoBtn_ = nullptr;
  NSLabel* nameLab_ = nullptr;
  NSLabel* statuLab_ = nullptr;
  platform::ui::Button* callBtn_ = nullptr;
  platform::ui::Button* deleteBtn_ = nullptr;
  platform::ui::TrackingArea* callArea_ = nullptr;
  platform::ui::TrackingArea* deleteArea_ = nullptr;
};
