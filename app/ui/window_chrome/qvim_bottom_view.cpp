/*
 * Lays out and runs the bar of bulk actions under the attendee list, plus a small container that
 * renews its children's tooltips. The constructor makes the line and all five buttons up front;
 * after that, updateWithStatus and setShowWait only hide, show and move them. showWait_ chooses
 * between the role-dependent buttons and the waiting-room pair, and regainInset_ carries the
 * regain button's place from updateWithStatus to layoutButtons. A click goes from the button
 * through its click method to the handler the owner has set, if there is one.
 */
#include "app/ui/window_chrome/qvim_bottom_view.h"

#include "app/core/wdsdk_common_tool.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/fonts.h"

#include <QPainter>
#include <QPainterPath>

namespace qvim_bottom_view_parts {

// A title button without bezel, drawn on a rounded, bordered layer.
class BorderedButton : public platform::ui::Button {
 public:
  // Applied to the title only. It multiplies the title colour's own alpha, so an opaque colour
  // comes out at 0.4.
  static constexpr double kDisabledOpacity = 0.4;

  explicit BorderedButton(QWidget* parent) : platform::ui::Button(parent) {}

 protected:
  // Draws the border, then leaves an enabled button's title to the base class. The inner block
  // ends this painter before the base call, because a widget can have only one active painter at a
  // time.
  void paintEvent(QPaintEvent* event) override {
    {
      QPainter painter(this);
      painter.setRenderHint(QPainter::Antialiasing);
      // A stroke is centred on its path, so half its width would fall outside the widget and be
      // cut off. With a 1-wide border the path is moved in by 0.5 on each side.
      const double half = QvIMBottomView::kBorderWidth / 2;
      QPainterPath path;
      path.addRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), QvIMBottomView::kCornerRadius,
                          QvIMBottomView::kCornerRadius);
      painter.setPen(QPen(QColor::fromRgbF(0, 0, 0, QvIMBottomView::kBorderAlpha), QvIMBottomView::kBorderWidth));
      painter.drawPath(path);
      // A disabled button's title reads dimmed, as the platform draws it.
      if (!isEnabled() && !attributedTitle().runs.empty()) {
        // The first run's font and colour stand for the whole title, which fits the single-run
        // titles set by makeButton. A disabled button with no runs falls through to the base
        // class.
        const auto& look = attributedTitle().runs.front();
        painter.setOpacity(kDisabledOpacity);
        painter.setFont(look.font);
        painter.setPen(look.color);
        painter.drawText(QRectF(rect()), int(Qt::AlignCenter), titleText());
        return;
      }
    }
    platform::ui::Button::paintEvent(event);
  }
};

QColor blackAt(double alpha) { return QColor::fromRgbF(0, 0, 0, alpha); }

}  // namespace qvim_bottom_view_parts

QvIMBottomView::QvIMBottomView(const QRect& frame, QWidget* parent) : QWidget(parent) {
  setGeometry(frame);
  line_ = new platform::ui::Box(this);
  line_->setFillColor(qvim_bottom_view_parts::blackAt(kLineAlpha));
  // The creation order is the drawing order of the Part's table.
  cancelAllMuteBtn();
  allMuteBtn();
  takeBackInitiatorRightBtn();
  // The bar starts on the in-meeting list, so the waiting-room pair is built but hidden.
  callAllBtn()->setHidden(true);
  deleteAllBtn()->setHidden(true);
  updateWithStatus();
  // Qt holds back the resize event of a widget that is not yet visible, so the first layout is
  // done directly.
  layoutButtons();
}

QvIMBottomView::~QvIMBottomView() = default;

// The bar is the button's Qt parent and deletes it, so the captured this outlives the button. The
// show() call is needed because a child added to an already visible parent stays hidden otherwise;
// callers hide the button afterwards where needed.
platform::ui::Button* QvIMBottomView::makeButton(const char* title, const QColor& color,
                                                 void (QvIMBottomView::*action)()) {
  auto* button = new qvim_bottom_view_parts::BorderedButton(this);
  button->setAttributedTitle(platform::ui::AttributedString(QString::fromUtf8(title),
                                                            platform::ui::systemFont(kFontSize), color,
                                                            Qt::AlignCenter));
  button->setAction([this, action] { (this->*action)(); });
  button->resize(kButtonWidth, kButtonHeight);
  button->show();
  return button;
}

// The QPointer turns null if the button is deleted elsewhere, and the next call then builds a new
// one. As the handler is stored in the bar and not in the button, it carries over. The other four
// getters work the same way.
platform::ui::Button* QvIMBottomView::allMuteBtn() {
  if (!allMuteBtn_) {
    allMuteBtn_ = makeButton(kAllMuteTitle, qvim_bottom_view_parts::blackAt(kTitleAlpha),
                             &QvIMBottomView::allMuteClickAction);
    layoutButtons();
  }
  return allMuteBtn_;
}

platform::ui::Button* QvIMBottomView::cancelAllMuteBtn() {
  if (!cancelAllMuteBtn_) {
    cancelAllMuteBtn_ = makeButton(kCancelAllMuteTitle, qvim_bottom_view_parts::blackAt(kTitleAlpha),
                                   &QvIMBottomView::cancelAllMuteClickAction);
    layoutButtons();
  }
  return cancelAllMuteBtn_;
}

platform::ui::Button* QvIMBottomView::takeBackInitiatorRightBtn() {
  if (!takeBackInitiatorRightBtn_) {
    takeBackInitiatorRightBtn_ = makeButton(kTakeBackInitiatorRightTitle, qvim_bottom_view_parts::blackAt(kTitleAlpha),
                                            &QvIMBottomView::takeBackInitiatorRightClickAction);
    layoutButtons();
  }
  return takeBackInitiatorRightBtn_;
}

platform::ui::Button* QvIMBottomView::deleteAllBtn() {
  if (!deleteAllBtn_) {
    deleteAllBtn_ = makeButton(kDeleteAllTitle, WdSDKCommonTool::colorFromString(kDeleteAllColor),
                               &QvIMBottomView::deleteAllClickAction);
    layoutButtons();
  }
  return deleteAllBtn_;
}

platform::ui::Button* QvIMBottomView::callAllBtn() {
  if (!callAllBtn_) {
    callAllBtn_ = makeButton(kCallAllTitle, WdSDKCommonTool::colorFromString(kCallAllColor),
                             &QvIMBottomView::callAllClickAction);
    // Takes over the current flag, so a button made after setHaveCallAll(true) starts disabled.
    callAllBtn_->setEnabled(!haveCallAll_);
    layoutButtons();
  }
  return callAllBtn_;
}

QWidget* QvIMBottomView::lineView() const { return line_; }

void QvIMBottomView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutButtons();
}

// Right edges measured from the bar's right edge, vertically centred.
void QvIMBottomView::layoutButtons() {
  // For the 60-high bar this gives (60 - 28) / 2 = 16.
  const int top = (height() - kButtonHeight) / 2;
  const auto place = [&](QWidget* button, int rightInset) {
    // Buttons not made yet are skipped, since the getters call this while the constructor is still
    // creating the others.
    if (button) button->setGeometry(width() - rightInset - kButtonWidth, top, kButtonWidth, kButtonHeight);
  };
  // 16 + 104 + 8 = 128. The in-meeting pair and the waiting-room pair share the insets 16 and 128,
  // which works because setShowWait swaps one pair for the other.
  constexpr int besideInset = kEdgeInset + kButtonWidth + kSpacing;
  place(cancelAllMuteBtn_, kEdgeInset);
  place(allMuteBtn_, besideInset);
  place(takeBackInitiatorRightBtn_, regainInset_);
  place(callAllBtn_, kEdgeInset);
  place(deleteAllBtn_, besideInset);
  if (line_) line_->setGeometry(0, 0, width(), 1);
}

void QvIMBottomView::updateWithStatus() {
  // While the waiting-room buttons show, role changes are ignored here; setShowWait(false) catches
  // up with them.
  if (showWait_) return;
  const QvMeetingCrtRoomInfoMgr& room = QvMeetingCrtRoomInfoMgr::shared();
  const auto me = QvMeetingManager::shared().myself();
  // Without a local user the creator case is off, but the room's host and co-host answers still
  // count.
  const bool creator = me && me->isCreator();
  bool muteButtons = false;
  bool regain = false;
  // The order matters: being host wins over the creator bit, so a creator who is host gets no
  // regain button. A co-host creator gets it at inset 240, left of mute all, and a creator with
  // neither role gets it at 16, where unmute all would otherwise be.
  if (room.amiInitiator()) {
    muteButtons = true;
  } else if (room.amiCoinitiator()) {
    muteButtons = true;
    regain = creator;
    if (creator) regainInset_ = kRegainBesideMuteInset;
  } else if (creator) {
    regain = true;
    regainInset_ = kEdgeInset;
  }
  allMuteBtn()->setHidden(!muteButtons);
  cancelAllMuteBtn()->setHidden(!muteButtons);
  takeBackInitiatorRightBtn()->setHidden(!regain);
  // With no button left to show, the whole bar goes, and a later role change can bring it back.
  setHidden(!muteButtons && !regain);
  // A role change can alter regainInset_ without any resize, so the buttons have to be placed
  // again here.
  layoutButtons();
}

void QvIMBottomView::setShowWait(bool showWait) {
  if (showWait == showWait_) return;
  // Set before the branches: updateWithStatus returns at once while this is true, so the switch
  // back depends on it being false already.
  showWait_ = showWait;
  // The bar itself is left as it is: a plain attendee's stays hidden. Back
  // on the in-meeting list the role's row decides, as for a role change.
  if (showWait_) {
    allMuteBtn()->setHidden(true);
    cancelAllMuteBtn()->setHidden(true);
    takeBackInitiatorRightBtn()->setHidden(true);
    deleteAllBtn()->setHidden(false);
    callAllBtn()->setHidden(false);
  } else {
    updateWithStatus();
    deleteAllBtn()->setHidden(true);
    callAllBtn()->setHidden(true);
  }
}

void QvIMBottomView::setHaveCallAll(bool haveCallAll) {
  if (haveCallAll == haveCallAll_) return;
  haveCallAll_ = haveCallAll;
  callAllBtn()->setEnabled(!haveCallAll_);
}

// Calling an empty std::function throws, so this and the four methods below test the handler
// first.
void QvIMBottomView::allMuteClickAction() {
  if (allMuteAction_) allMuteAction_();
}

void QvIMBottomView::cancelAllMuteClickAction() {
  if (cancelAllMuteAction_) cancelAllMuteAction_();
}

void QvIMBottomView::takeBackInitiatorRightClickAction() {
  if (takeBackInitiatorRightAction_) takeBackInitiatorRightAction_();
}

void QvIMBottomView::deleteAllClickAction() {
  if (deleteAllAction_) deleteAllAction_();
}

void QvIMBottomView::callAllClickAction() {
  if (callAllAction_) callAllAction_();
}

QvIMAttendeeListEnterView::QvIMAttendeeListEnterView(QWidget* parent) : QWidget(parent) {}

// QWidget's show, hide and setHidden all go through this virtual method, so overriding it covers
// them.
void QvIMAttendeeListEnterView::setVisible(bool visible) {
  QWidget::setVisible(visible);
  for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    // The text is copied before it is cleared, as it could not be restored otherwise. Clearing
    // first makes the second call a real change of text.
    const QString tip = child->toolTip();
    if (tip.isEmpty()) continue;
    child->setToolTip(QString());
    child->setToolTip(tip);
  }
}
