/*
 * Builds one row of a list and keeps it in step with the person bound to it. setAttendeeModel
 * stores the person weakly, then repaints in two passes: updateViewStatu for avatar and name,
 * updateStatu for the choice between the two buttons and the status text. Nothing here observes
 * the person, so code that changes one must call the matching update again. A click runs from the
 * button through its click method to the stored callback, which receives the locked person.
 */
#include "app/ui/attendees/qvim_master_in_wait_room_cell.h"

#include "app/core/wdsdk_common_tool.h"
#include "app/signalling/qv_meeting_socket_model_in_wait_room_attendee.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/kit/qvim_center_logo_view.h"
#include "app/ui/kit/qvim_color.h"
#include "app/ui/window_chrome/qvim_chrome_views.h"
#include "platform/ui/button.h"
#include "platform/ui/cursor.h"
#include "platform/ui/fonts.h"
#include "platform/ui/tracking_area.h"

#include <algorithm>

namespace qvim_wait_room_cell {

// The object is a LayerButton though the return type is the base Button; the constructor's cast on
// deleteBtn_ relies on that.
platform::ui::Button* makeTextButton(QWidget* parent, const QString& title, const QColor& text, const QColor& fill) {
  auto* button = new qvim_chrome::LayerButton(parent);
  button->setCornerRadius(4);
  button->setLayerBackground(fill);
  platform::ui::AttributedString attributed;
  attributed.runs.push_back({title, platform::ui::systemFont(12), text});
  button->setAttributedTitle(attributed);
  return button;
}

// alpha runs from 0 to 1, so blackAt(0.08) is black at 8 percent opacity.
QColor blackAt(double alpha) {
  QColor colour(Qt::black);
  colour.setAlphaF(alpha);
  return colour;
}

}  // namespace qvim_wait_room_cell

namespace wait_ns = qvim_wait_room_cell;

std::shared_ptr<QvIMMasterInWaitRoomCell> QvIMMasterInWaitRoomCell::create(QWidget* parent) {
  return std::shared_ptr<QvIMMasterInWaitRoomCell>(new QvIMMasterInWaitRoomCell(parent));
}

QvIMMasterInWaitRoomCell::QvIMMasterInWaitRoomCell(QWidget* parent) : platform::ui::Box(parent) {
  // No child exists yet. Qt holds back the resize event of a hidden widget until it is shown, so
  // layoutContent is not reached here with null pointers.
  resize(360, kRowHeight);
  setFillColor(Qt::white);

  logoBtn_ = new QvIMCenterLogoView(this);
  // Half the side, 32 / 2 = 16, turns the square avatar into a circle.
  logoBtn_->setCornerRadius(kAvatarSize / 2.0);
  logoBtn_->setClipsToBounds(true);

  nameLab_ = new NSLabel(this);
  nameLab_->setFont(platform::ui::systemFont(14));
  nameLab_->setTextColor(QvIMColor::_black086());
  nameLab_->setDrawsBackground(false);

  callBtn_ = wait_ns::makeTextButton(this, QStringLiteral("准入"), Qt::white, QvIMColor::_1e64ff());
  callBtn_->setAction([this] { callClickAction(); });
  deleteBtn_ = wait_ns::makeTextButton(this, QStringLiteral("移除"), QvIMColor::_black086(), Qt::white);
  // The fill is white on a white row, so the border is what makes the button's shape visible.
  static_cast<qvim_chrome::LayerButton*>(deleteBtn_)->setLayerBorder(QvIMColor::_black016(), 1);
  deleteBtn_->setAction([this] { deleteClickAction(); });

  statuLab_ = new NSLabel(this);
  statuLab_->setFont(platform::ui::systemFont(12));
  statuLab_->setTextColor(QvIMColor::_black046());
  statuLab_->setDrawsBackground(false);
  statuLab_->setText(QStringLiteral("正在进入会议..."));
  // Hidden from the start because it occupies the same strip as the two buttons; updateStatu shows
  // one or the other.
  statuLab_->hide();

  // Each over its own 40 x 24 button; reported whether or not the window is key.
  callArea_ = new platform::ui::TrackingArea(callBtn_);
  callArea_->setOnEnter([this] { mouseEntered(callArea_); });
  callArea_->setOnExit([this] { mouseExited(callArea_); });
  deleteArea_ = new platform::ui::TrackingArea(deleteBtn_);
  deleteArea_->setOnEnter([this] { mouseEntered(deleteArea_); });
  deleteArea_->setOnExit([this] { mouseExited(deleteArea_); });
  // The first layout is done by hand, since a hidden widget gets no resize event yet. It must stay
  // last among the child setup: layoutContent dereferences the labels, logo and buttons.
  layoutContent();
}

QvIMMasterInWaitRoomCell::~QvIMMasterInWaitRoomCell() = default;

void QvIMMasterInWaitRoomCell::resizeEvent(QResizeEvent* event) {
  platform::ui::Box::resizeEvent(event);
  layoutContent();
}

// At 360 x 64 the call button starts at 360 - 16 - 40 = 304 and the delete button at 360 - 64 - 40
// = 256, leaving 8 between them. The status text starts at 360 - 16 - 88 = 256 and ends at 344,
// exactly the span of both buttons.
void QvIMMasterInWaitRoomCell::layoutContent() {
  const int w = width();
  const int h = height();
  logoBtn_->setGeometry(kAvatarLeft, (h - kAvatarSize) / 2, kAvatarSize, kAvatarSize);
  const int callLeft = w - kCallRightInset - kButtonWidth;
  callBtn_->setGeometry(callLeft, (h - kButtonHeight) / 2, kButtonWidth, kButtonHeight);
  const int deleteLeft = w - kDeleteRightInset - kButtonWidth;
  deleteBtn_->setGeometry(deleteLeft, (h - kButtonHeight) / 2, kButtonWidth, kButtonHeight);
  const int nameLeft = kAvatarLeft + kAvatarSize + kNameGap;
  // The name gets what is left, which works out to the row width minus 170: 190 at width 360. At
  // width 150 that would be -20, so it is held at 0.
  nameLab_->setGeometry(nameLeft, (h - kNameHeight) / 2, std::max(0, deleteLeft - kNameRightGap - nameLeft),
                        kNameHeight);
  statuLab_->setGeometry(w - kStatuRightInset - kStatuWidth, (h - kStatuHeight) / 2, kStatuWidth, kStatuHeight);
}

void QvIMMasterInWaitRoomCell::setAttendeeModel(const std::shared_ptr<QvMeetingSocketModel_InWaitRoomAttendee>& model) {
  const auto bound = attendeeModel_.lock();
  // The person holds its row; a row shown for someone else is no longer theirs.
  if (bound && bound != model && bound->waitCell().get() == this) bound->setWaitCell(nullptr);
  // Must come after the release above, because the old person can no longer be reached once this
  // is overwritten. The new person's waitCell is not set here; that is left to the caller.
  attendeeModel_ = model;
  updateViewStatu();
  updateStatu();
}

// With no living person the letter and name become empty strings and the fill an invalid QColor,
// so a reused row does not keep the previous person's details.
void QvIMMasterInWaitRoomCell::updateViewStatu() {
  const auto person = attendeeModel_.lock();
  logoBtn_->setLogoString(person ? QString::fromStdString(person->avatarLetter()) : QString());
  logoBtn_->setFillColor(person ? WdSDKCommonTool::colorFromString(person->avatarColorStr()) : QColor());
  logoBtn_->setLogoColor(Qt::white);
  logoBtn_->setLogoFont(platform::ui::systemFont(12));
  nameLab_->setText(person ? QString::fromStdString(person->realName()) : QString());
}

void QvIMMasterInWaitRoomCell::updateStatu() {
  const auto person = attendeeModel_.lock();
  // Any status other than kStatuAdmitting, and also a missing person, counts as waiting and shows
  // the buttons.
  const bool admitting = person && person->attendeeStatu() == kStatuAdmitting;
  callBtn_->setVisible(!admitting);
  deleteBtn_->setVisible(!admitting);
  statuLab_->setVisible(admitting);
}

// The callback still runs when the person is gone or was never bound, and then receives null, so
// handlers must allow for it. The row's own display does not change on a click.
void QvIMMasterInWaitRoomCell::callClickAction() {
  if (callAction_) callAction_(attendeeModel_.lock());
}

void QvIMMasterInWaitRoomCell::deleteClickAction() {
  if (deleteAction_) deleteAction_(attendeeModel_.lock());
}

void QvIMMasterInWaitRoomCell::mouseEntered(platform::ui::TrackingArea* area) {
  if (area == callArea_) {
    platform::ui::setCursor(callBtn_, platform::ui::Cursor::kPointingHand);
  } else if (area == deleteArea_) {
    platform::ui::setCursor(deleteBtn_, platform::ui::Cursor::kPointingHand);
    qvim_chrome::setLayerBackground(deleteBtn_, wait_ns::blackAt(0.08));
  }
}

// Undoes mouseEntered. The white put back on the delete button has to match the fill it was given
// in the constructor, or the button would change colour after the first hover.
void QvIMMasterInWaitRoomCell::mouseExited(platform::ui::TrackingArea* area) {
  if (area == callArea_) {
    platform::ui::setCursor(callBtn_, platform::ui::Cursor::kArrow);
  } else if (area == deleteArea_) {
    platform::ui::setCursor(deleteBtn_, platform::ui::Cursor::kArrow);
    qvim_chrome::setLayerBackground(deleteBtn_, Qt::white);
  }
}
