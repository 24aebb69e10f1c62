#pragma once

#include "app/ui/video_layout/menus/qvim_more_pop_menu.h"
#include "platform/ui/box.h"

#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class NSLabel;
class QLineEdit;
class QvIMAttendeeListEnterView;
class QvIMCenterLogoView;
class QvMUserModel;
namespace platform::ui {
class Button;
class ImageView;
class TrackingArea;
}  // namespace platform::ui

// One row of the in-meeting list: avatar, name with its role suffix, share,
// microphone (with the live level) and camera icons, a hover panel with the
// microphone and more buttons, and an inline rename editor. It sends no
// command: every action leaves through a handler callback. Main thread.
//
// Rows are reused for other participants; make them with create() (see
// QvIMAttendeeRowView).
class QvIMMasterInMeetingCell : public platform::ui::Box,
                                public std::enable_shared_from_this<QvIMMasterInMeetingCell> {
 public:
  static constexpr int kRowHeight = 64;
  static constexpr int kAvatarLeft = 16;
  static constexpr int kAvatarSize = 32;
  static constexpr int kNameGap = 8;
  static constexpr int kNameRightInset = 104;
  static constexpr int kNameHeight = 20;
  static constexpr int kNameTopWithSuffix = 13;
  static constexpr int kNameTopAlone = 22;
  static constexpr int kSubLabelGap = 1;
  static constexpr int kSubLabelHeight = 16;
  static constexpr int kIconSize = 20;
  static constexpr int kIconRightInset = 16;
  static constexpr int kIconGap = 8;
  static constexpr int kEnterViewWidth = 104;
  static constexpr int kEnterButtonSize = 32;
  static constexpr int kEnterButtonRightInset = 16;
  static constexpr int kEnterButtonGap = 8;
  static constexpr int kEditorLeftGap = 4;
  static constexpr int kEditorButtonSize = 24;
  static constexpr int kEditorButtonRightInset = 16;
  static constexpr int kEditorButtonGap = 4;
  static constexpr int kInputLeft = 4;
  static constexpr int kInputHeight = 24;
  static constexpr int kInputRightGap = 8;
  static constexpr int kTextFieldHeight = 18;
  static constexpr int kNameCharacterLimit = 16;
  static constexpr int kRenameUnitLimit = 50;
  static constexpr int kMenuWidth = 137;
  static constexpr int kMenuRowHeight = 32;
  static constexpr int kMenuPadding = 16;
  static constexpr const char* kH323Mark = "h323_";
  static constexpr const char* kMicLevelFormat = "qvim_attendee_mic_%ld";
  static constexpr const char* kMicroOpen = "qvim_right_micro_open";
  static constexpr const char* kMicroClose = "qvim_right_micro_close";
  static constexpr const char* kCameraOpen = "qvim_right_camera_open";
  static constexpr const char* kCameraClose = "qvim_right_camera_close";
  static constexpr const char* kShareImage = "qvim_attendee_shareing";
  static constexpr const char* kMoreImage = "qvim_attendee_more";

  using UserAction = std::function<void(const std::shared_ptr<QvMUserModel>&)>;
  using ChangeNameAction = std::function<void(const std::shared_ptr<QvMUserModel>&, const std::string&)>;
  using NameChangeAction = std::function<void(bool)>;

  static std::shared_ptr<QvIMMasterInMeetingCell> create(QWidget* parent = nullptr);
  explicit QvIMMasterInMeetingCell(QWidget* parent = nullptr);
  ~QvIMMasterInMeetingCell() override;

  // Binds the row (weakly). The same participant again while the editor is
  // open only owes a refresh; another participant resets hover, editor,
  // pending refresh and menu, and the previous participant forgets this row.
  void setAttendeeModel(const std::shared_ptr<QvMUserModel>& model);
  std::shared_ptr<QvMUserModel> attendeeModel() const { return attendeeModel_.lock(); }

  // Content and hover panel again; the hover panel keeps its visibility.
  void refreshCellUi();
  // The microphone icons from the live volume.
  void refreshWhenMicInputChange();
  void setShowEnter(bool enter);
  bool showEnter() const { return showEnter_; }
  bool needRefresh() const { return needRefresh_; }
  // Closes the rename editor without renaming and without nameChangeAction.
  void closeNameChangeAction();
  bool isEditingName() const;

  // Button targets.
  void moreClickAction();
  void cancelMuteClickAction();
  void chooseNameAction();
  void deleteNameAction();
  // The rename field's text changed.
  void controlTextDidChange();
  // The editor buttons' tracking areas.
  void mouseEntered(platform::ui::TrackingArea* area);
  void mouseExited(platform::ui::TrackingArea* area);

  // The menu entries for the local user's and this participant's roles.
  QvIMMorePopMenuItems returnArrayWithRole() const;
  void dealWithCallbackWithIndex(long index);
  // Opens the rename editor.
  void dealWithChangeName();
  std::shared_ptr<QvIMMorePopMenu> morePopMenu() const { return morePopMenu_.lock(); }

  // Handler callbacks; each optional.
  void setCancelMuteAction(UserAction action) { cancelMuteAction_ = std::move(action); }
  void setOpenCameraAction(UserAction action) { openCameraAction_ = std::move(action); }
  void setChatAction(UserAction action) { chatAction_ = std::move(action); }
  void setChangeNameAction(ChangeNameAction action) { changeNameAction_ = std::move(action); }
  void setSetInitiatorAction(UserAction action) { setInitiatorAction_ = std::move(action); }
  void setSetCoinitiatorAction(UserAction action) { setCoinitiatorAction_ = std::move(action); }
  void setSetFocusAction(UserAction action) { setFocusAction_ = std::move(action); }
  void setCancelFocusAction(UserAction action) { cancelFocusAction_ = std::move(action); }
  void setDeleteMemberAction(UserAction action) { deleteMemberAction_ = std::move(action); }
  void setNameChangeAction(NameChangeAction action) { nameChangeAction_ = std::move(action); }
  // Kept for the owner; nothing in the row fires it.
  void setLockWindowAction(UserAction action) { lockWindowAction_ = std::move(action); }
  const UserAction& cancelMuteAction() const { return cancelMuteAction_; }
  const UserAction& openCameraAction() const { return openCameraAction_; }
  const UserAction& chatAction() const { return chatAction_; }
  const ChangeNameAction& changeNameAction() const { return changeNameAction_; }
  const UserAction& setInitiatorAction() const { return setInitiatorAction_; }
  const UserAction& setCoinitiatorAction() const { return setCoinitiatorAction_; }
  const UserAction& setFocusAction() const { return setFocusAction_; }
  const UserAction& cancelFocusAction() const { return cancelFocusAction_; }
  const UserAction& deleteMemberAction() const { return deleteMemberAction_; }
  const NameChangeAction& nameChangeAction() const { return nameChangeAction_; }
  const UserAction& lockWindowAction() const { return lockWindowAction_; }

  // Subviews.
  QvIMCenterLogoView* logoBtn() const { return logoBtn_; }
  NSLabel* nameLab() const { return nameLab_; }
  NSLabel* subLabel() const { return subLabel_; }
  platform::ui::ImageView* shareImg() const { return shareImg_; }
  platform::ui::ImageView* microImg() const { return microImg_; }
  platform::ui::ImageView* cameraImg() const { return cameraImg_; }
  // None before the first hover-panel refresh.
  QvIMAttendeeListEnterView* mouseEnterView() const { return mouseEnterView_; }
  platform::ui::Button* microView() const { return microView_; }
  platform::ui::Button* moreView() const { return moreView_; }
  platform::ui::Box* changeNameView() const { return changeNameView_; }
  platform::ui::Box* inputFrame() const { return inputFrame_; }
  QLineEdit* nameTextField() const { return nameTextField_; }
  platform::ui::Button* chooseBtn() const { return chooseBtn_; }
  platform::ui::Button* deleteBtn() const { return deleteBtn_; }
  platform::ui::TrackingArea* chooseArea() const { return chooseArea_; }
  platform::ui::TrackingArea* deleteArea() const { return deleteArea_; }
  // The image names shown (the artwork may be missing).
  QString microImageName() const;
  QString microViewImageName() const;
  QString cameraImageName() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void buildSubviews();
  void layoutContent();
  void layoutEnterView();
  void layoutEditor();
  void __refreshCellUi();
  void __setupMouseEnterView();
  // True when it built the hover panel.
  bool refreshMouseEnterView();
  void settlePendingRefresh();
  void hideEditor();
  void applyRowBackground(bool hovered);
  std::shared_ptr<QvMUserModel> liveUser() const;

  std::weak_ptr<QvMUserModel> attendeeModel_;
  bool showEnter_ = false;
  bool needRefresh_ = false;
  std::weak_ptr<QvIMMorePopMenu> morePopMenu_;

  UserAction cancelMuteAction_;
  UserAction openCameraAction_;
  UserAction chatAction_;
  ChangeNameAction changeNameAction_;
  UserAction setInitiatorAction_;
  UserAction setCoinitiatorAction_;
  UserAction setFocusAction_;
  UserAction cancelFocusAction_;
  UserAction deleteMemberAction_;
  NameChangeAction nameChangeAction_;
  UserAction lockWindowAction_;

  QvIMCenterLogoView* logoBtn_ = nullptr;
  NSLabel* nameLab_ = nullptr;
  NSLabel* subLabel_ = nullptr;
  platform::ui::ImageView* shareImg_ = nullptr;
  platform::ui::ImageView* microImg_ = nullptr;
  platform::ui::ImageView* cameraImg_ = nullptr;
  QvIMAttendeeListEnterView* mouseEnterView_ = nullptr;
  platform::ui::Button* microView_ = nullptr;
  platform::ui::Button* moreView_ = nullptr;
  platform::ui::Box* changeNameView_ = nullptr;
  platform::ui::Box* inputFrame_ = nullptr;
  QLineEdit* nameTextField_ = nullptr;
  platform::ui::Button* chooseBtn_ = nullptr;
  platform::ui::Button* deleteBtn_ = nullptr;
  platform::ui::TrackingArea* chooseArea_ = nullptr;
  platform::ui::TrackingArea* deleteArea_ = nullptr;
};
