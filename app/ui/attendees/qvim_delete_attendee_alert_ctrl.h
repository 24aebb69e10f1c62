#pragma once

#include "app/ui/dialogs/qvim_checkbox_alert_ctrl.h"

#include <QString>

#include <memory>
#include <string>

// The confirmation before removing people: one participant from the meeting,
// one person from the waiting room, or everybody waiting. Its check box
// ("不允许再次加入本会议", off at every opening) goes to the owner on
// confirm; the dialog itself sends nothing.
class QvIMDeleteAttendeeAlertCtrl : public QvIMCheckboxAlertCtrl {
 public:
  // Called with notAllowJoin, the check box's state.
  using ActionBlock = QvIMCheckboxAlertCtrl::ActionBlock;

  static constexpr const char* kCheckboxText = "不允许再次加入本会议";

  // The removals the meeting window asks for, each with its own texts.
  enum class Removal {
    kAttendeeFromList,  // the attendee list's entry (straight quotes)
    kAttendeeFromTile,  // a video tile's menu (curly quotes)
    kWaitingPerson,     // one person from the waiting room
    kAllWaiting,        // everybody in the waiting room
  };
  struct Texts {
    QString title;
    QString detail;
    QString cancel;
    QString confirm;
  };
  // Longer names are cut to this many UTF-16 units followed by "...".
  static constexpr size_t kAttendeeNameUnits = 24;
  static constexpr size_t kWaitingNameUnits = 20;
  // The texts of one removal with the name (ignored for everybody waiting).
  static Texts textsForRemoval(Removal removal, const std::string& name);
  // "first `units` units..." when longer, never cutting a composed character.
  static QString shortenedName(const std::string& name, size_t units);

  static constexpr int kRootWidth = 300;
  static constexpr int kRootHeight = 268;
  static constexpr int kCardWidth = 260;
  static constexpr int kCardHeight = 180;
  static constexpr double kCardRadius = 8;
  static constexpr int kTextMaxWidth = 228;
  static constexpr int kTitleTop = 24;
  static constexpr int kTitleHeight = 18;
  static constexpr int kContentGap = 8;
  static constexpr int kContentHeight = 32;
  static constexpr int kContentMaxLines = 2;
  static constexpr int kCheckboxLeft = 49;
  static constexpr int kCheckboxSize = 16;
  static constexpr int kCheckboxGap = 13;
  static constexpr int kLabelGap = 4;
  static constexpr int kSideInset = 16;
  static constexpr int kHalfGap = 6;
  static constexpr int kButtonHeight = 32;
  static constexpr int kBottomInset = 16;
  static constexpr int kButtonInset = 8;
  static constexpr double kAreaRadius = 4;

  static std::shared_ptr<QvIMDeleteAttendeeAlertCtrl> create(const QString& title, const QString& detailString,
                                                             const QString& cancelText, const QString& confirmText,
                                                             ActionBlock action);
  static std::shared_ptr<QvIMDeleteAttendeeAlertCtrl> createForRemoval(Removal removal, const std::string& name,
                                                                       ActionBlock action);
  ~QvIMDeleteAttendeeAlertCtrl() override;

  void updateWithTitle(const QString& title, const QString& content, const QString& msg, const QString& cancelText,
                       const QString& confirmText, ActionBlock action);

 protected:
  QvIMDeleteAttendeeAlertCtrl();
};
