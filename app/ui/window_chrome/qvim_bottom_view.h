#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace platform::ui {
class Box;
class Button;
}  // namespace platform::ui

// The bar under the attendee list: actions on everybody at once. While the
// in-meeting list shows: mute all, unmute all and (for the creator who is not
// the host) regain host; while the waiting-room list shows: remove all and
// admit all. Which ones show follows the local user's role. The bar only
// reports clicks through its five handlers. Main thread only.
class QvIMBottomView : public QWidget {
 public:
  using Action = std::function<void()>;

  static constexpr int kHeight = 60;  // as the attendee page lays it
  static constexpr int kButtonWidth = 104;
  static constexpr int kButtonHeight = 28;
  static constexpr int kEdgeInset = 16;
  static constexpr int kSpacing = 8;
  // The regain button's right edge for a co-host creator: left of mute all.
  static constexpr int kRegainBesideMuteInset = 240;
  static constexpr double kFontSize = 12;
  static constexpr double kBorderWidth = 1;
  static constexpr double kCornerRadius = 4;
  static constexpr double kLineAlpha = 0.08;
  static constexpr double kBorderAlpha = 0.16;
  static constexpr double kTitleAlpha = 0.86;

  static constexpr const char* kAllMuteTitle = "全员静音";
  static constexpr const char* kCancelAllMuteTitle = "解除全员静音";
  static constexpr const char* kTakeBackInitiatorRightTitle = "收回主持人权限";
  static constexpr const char* kDeleteAllTitle = "全部移除";
  static constexpr const char* kCallAllTitle = "全部准入";
  static constexpr const char* kCallAllColor = "1E64FF";
  static constexpr const char* kDeleteAllColor = "FF4754";

  // Builds the line and the buttons, then shows the buttons for the role.
  explicit QvIMBottomView(const QRect& frame = QRect(), QWidget* parent = nullptr);
  ~QvIMBottomView() override;
  QvIMBottomView(const QvIMBottomView&) = delete;
  QvIMBottomView& operator=(const QvIMBottomView&) = delete;

  // The in-meeting buttons for the local user's role; nothing while the
  // waiting-room buttons show.
  void updateWithStatus();

  bool showWait() const { return showWait_; }
  // Switches between the in-meeting and the waiting-room buttons; nothing
  // when the value is unchanged. The bar's own visibility stays as it is.
  void setShowWait(bool showWait);

  bool haveCallAll() const { return haveCallAll_; }
  // Admit all is enabled exactly while this is false.
  void setHaveCallAll(bool haveCallAll);

  // --- Handlers, one per button ---
  void setAllMuteAction(Action action) { allMuteAction_ = std::move(action); }
  const Action& allMuteAction() const { return allMuteAction_; }
  void setCancelAllMuteAction(Action action) { cancelAllMuteAction_ = std::move(action); }
  const Action& cancelAllMuteAction() const { return cancelAllMuteAction_; }
  void setTakeBackInitiatorRightAction(Action action) { takeBackInitiatorRightAction_ = std::move(action); }
  const Action& takeBackInitiatorRightAction() const { return takeBackInitiatorRightAction_; }
  void setDeleteAllAction(Action action) { deleteAllAction_ = std::move(action); }
  const Action& deleteAllAction() const { return deleteAllAction_; }
  void setCallAllAction(Action action) { callAllAction_ = std::move(action); }
  const Action& callAllAction() const { return callAllAction_; }

  // --- The buttons' actions: each calls its handler when one is set ---
  void allMuteClickAction();
  void cancelAllMuteClickAction();
  void takeBackInitiatorRightClickAction();
  void deleteAllClickAction();
  void callAllClickAction();

  // --- The buttons, made on first use ---
  platform::ui::Button* allMuteBtn();
  platform::ui::Button* cancelAllMuteBtn();
  platform::ui::Button* takeBackInitiatorRightBtn();
  platform::ui::Button* deleteAllBtn();
  platform::ui::Button* callAllBtn();
  // The 1-point line along the top.
  QWidget* lineView() const;

  // Distance of the regain button's right edge from the bar's right edge.
  int takeBackInitiatorRightInset() const { return regainInset_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  platform::ui::Button* makeButton(const char* title, const QColor& color, void (QvIMBottomView::*action)());
  void layoutButtons();

  bool showWait_ = false;
  bool haveCallAll_ = false;
  int regainInset_ = kEdgeInset;
  Action allMuteAction_;
  Action cancelAllMuteAction_;
  Action takeBackInitiatorRightAction_;
  Action deleteAllAction_;
  Action callAllAction_;
  QPointer<platform::ui::Box> line_;
  QPointer<platform::ui::Button> allMuteBtn_;
  QPointer<platform::ui::Button> cancelAllMuteBtn_;
  QPointer<platform::ui::Button> takeBackInitiatorRightBtn_;
  QPointer<platform::ui::Button> deleteAllBtn_;
  QPointer<platform::ui::Button> callAllBtn_;
};

// The container of an attendee row's hover buttons. Hiding and showing it
// again keeps its buttons' tooltips working.
class QvIMAttendeeListEnterView : public QWidget {
 public:
  explicit QvIMAttendeeListEnterView(QWidget* parent = nullptr);

  // Every hide and show (setHidden included) applies the platform's
  // visibility first, then sets each direct subview's non-empty tooltip again.
  void setVisible(bool visible) override;
};
