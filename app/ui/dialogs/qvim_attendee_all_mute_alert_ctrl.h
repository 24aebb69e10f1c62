#pragma once

#include "app/ui/dialogs/qvim_checkbox_alert_ctrl.h"

#include <QString>

#include <memory>

// The host's confirmation before muting everybody, with the choice whether
// members may unmute themselves (on at every opening). Confirm hands that
// choice to the owner; cancel only closes.
class QvIMAttendeeAllMuteAlertCtrl : public QvIMCheckboxAlertCtrl {
 public:
  // Called with allowUnmute, the check box's state.
  using ActionBlock = QvIMCheckboxAlertCtrl::ActionBlock;

  static constexpr const char* kTitle = "全员静音";
  static constexpr const char* kExplanation = "全员及新加入的成员将会被静音";
  static constexpr const char* kCheckboxText = "允许成员自我解除静音";

  static constexpr int kRootWidth = 300;
  static constexpr int kRootHeight = 268;
  static constexpr int kCardWidth = 260;
  static constexpr int kCardHeight = 154;
  static constexpr double kCardRadius = 2;
  static constexpr int kTextMaxWidth = 228;
  static constexpr int kTitleTop = 24;
  static constexpr int kTitleHeight = 18;
  static constexpr int kExplanationGap = 8;
  static constexpr int kExplanationHeight = 14;
  static constexpr int kCheckboxSize = 16;
  static constexpr int kCheckboxLeft = 50;
  static constexpr int kCheckboxGap = 8;
  static constexpr int kLabelGap = 4;
  static constexpr int kSideInset = 16;
  static constexpr int kButtonWidth = 108;
  static constexpr int kButtonHeight = 32;
  static constexpr int kBottomInset = 16;
  static constexpr double kAreaRadius = 4;

  static std::shared_ptr<QvIMAttendeeAllMuteAlertCtrl> create(const QString& cancelText, const QString& confirmText,
                                                              ActionBlock action);
  ~QvIMAttendeeAllMuteAlertCtrl() override;

  void updateWithMsg(const QString& msg, const QString& cancelText, const QString& confirmText, ActionBlock action);
  void onCheckbox();

 protected:
  QvIMAttendeeAllMuteAlertCtrl();
};
