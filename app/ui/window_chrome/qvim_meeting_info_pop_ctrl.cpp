/*
 * Builds a fixed-layout card with the current meeting's details and shows it in a popover anchored
 * to a widget. Once the view is loaded, viewDidLoad calls setupSubviews, which fills the labels
 * from the shared room info and places them from top to bottom, each offset derived from the one
 * above. displayFromSourceView passes the controller to a new popover. The button leads to
 * copyInfoAction, which closes that popover and calls the owner's callback.
 */
#include "app/ui/window_chrome/qvim_meeting_info_pop_ctrl.h"

#include "app/core/qvim_format.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/ui/kit/ns_label.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/fonts.h"
#include "platform/ui/image_view.h"

#include <QDebug>
#include <QPainter>
#include <QPainterPath>

#include <optional>
#include <string>

using platform::ui::systemFont;

namespace {

QColor blackAt(double alpha) { return QColor::fromRgbF(0, 0, 0, float(alpha)); }

// A missing value and an empty one both become an empty string, so the row keeps its caption and
// shows a blank value.
QString qtText(const std::optional<std::string>& value) { return QString::fromStdString(value.value_or(std::string())); }

// Drawn while the resources lack the artwork: a green shield with a tick.
QPixmap safeImage() {
  QPixmap image = platform::ui::imageNamed(QString::fromLatin1(QvIMMeetingInfoPopCtrl::kSafeImage));
  if (!image.isNull()) return image;
  // Twice kSafeSize, which is 14. The path points below are written for this 28-unit square, so
  // changing the side alone would not scale the shield.
  constexpr int kSide = 28;
  image = QPixmap(kSide, kSide);
  // A new QPixmap has undefined content; without this fill the area around the shield could show
  // stray pixels.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shield;
  shield.moveTo(14, 2);
  shield.lineTo(25, 6);
  shield.cubicTo(25, 16, 21, 22, 14, 26);
  shield.cubicTo(7, 22, 3, 16, 3, 6);
  shield.closeSubpath();
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x32, 0xD7, 0x4B));
  painter.drawPath(shield);
  painter.setPen(QPen(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawPolyline(QPolygonF{QPointF(9, 14), QPointF(13, 18), QPointF(20, 10)});
  return image;
}

}  // namespace

std::shared_ptr<QvIMMeetingInfoPopCtrl> QvIMMeetingInfoPopCtrl::createWithDisplaySize(const QSizeF& displaySize,
                                                                                     CopyBlock copyBlock) {
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<QvIMMeetingInfoPopCtrl>(new QvIMMeetingInfoPopCtrl(displaySize, std::move(copyBlock)));
}

QvIMMeetingInfoPopCtrl::QvIMMeetingInfoPopCtrl(const QSizeF& displaySize, CopyBlock copyBlock)
    : displaySize_(displaySize), copyBlock_(std::move(copyBlock)) {}

QvIMMeetingInfoPopCtrl::~QvIMMeetingInfoPopCtrl() { qInfo().noquote() << QStringLiteral("-[QvIMMeetingInfoPopCtrl dealloc]"); }

QWidget* QvIMMeetingInfoPopCtrl::loadView() {
  auto* root = new platform::ui::Box;
  root->resize(kWidth, kHeight);
  return root;
}

void QvIMMeetingInfoPopCtrl::viewDidLoad() {
  // The cast relies on loadView creating a Box; change the two together.
  auto* root = static_cast<platform::ui::Box*>(view());
  root->setFillColor(Qt::white);
  // displaySize_ sizes the popover's content, while the subviews are placed from kWidth and the
  // other constants.
  setPreferredContentSize(displaySize_);
  setupSubviews();
}

NSLabel* QvIMMeetingInfoPopCtrl::caption(const QString& text, int top) {
  auto* label = new NSLabel(view());
  label->setFont(systemFont(kRowFont));
  label->setTextColor(blackAt(kCaptionAlpha));
  label->setText(text);
  label->setGeometry(kInset, top, kValueLeft - kInset, kRowHeight);
  return label;
}

// Takes the row position and height from the caption, so the caption must already have its
// geometry.
NSLabel* QvIMMeetingInfoPopCtrl::value(const QString& text, NSLabel* caption, int width) {
  auto* label = new NSLabel(view());
  label->setFont(systemFont(kRowFont));
  label->setTextColor(blackAt(kTitleAlpha));
  label->setText(text);
  label->setGeometry(kValueLeft, caption->y(), width, caption->height());
  return label;
}

void QvIMMeetingInfoPopCtrl::setupSubviews() {
  QWidget* root = view();
  const QvMeetingCrtRoomInfoMgr& room = QvMeetingCrtRoomInfoMgr::shared();
  // Read once: the popover shows the meeting as it was when it opened.
  const std::optional<int64_t> start = room.meetingStartMillis();
  // Without a start time both formatters are skipped: the title loses its time prefix and the
  // start row stays blank.
  const std::string millis = start ? std::to_string(*start) : std::string();
  const QString titleTime = start ? QString::fromStdString(returnMeetingInfoTimeString(millis)) : QString();
  startTime_ = start ? QString::fromStdString(returnFormatTimeString(millis)) : QString();

  title_ = new NSLabel(root);
  title_->setFont(systemFont(kTitleFont, QFont::Medium));
  title_->setTextColor(blackAt(kTitleAlpha));
  title_->setText(QString::fromUtf8(kTitleFormat).arg(titleTime));
  title_->setGeometry(kInset, kTitleTop, kWidth - 2 * kInset, kTitleHeight);

  const int safeTop = kTitleTop + kTitleHeight + kSafeGap;
  safeImage_ = new platform::ui::ImageView(root);
  safeImage_->setImage(safeImage());
  safeImage_->setGeometry(kInset, safeTop, kSafeSize, kSafeSize);
  safeText_ = new NSLabel(root);
  safeText_->setFont(systemFont(kRowFont));
  safeText_->setTextColor(blackAt(kCaptionAlpha));
  safeText_->setText(QString::fromUtf8(kSafeText));
  const int safeLeft = kInset + kSafeSize + kSafeTextGap;
  // The text is taller than the mark, so centring moves it up: 39 + (14 - 16) / 2 = 38.
  safeText_->setGeometry(safeLeft, safeTop + (kSafeSize - kRowHeight) / 2, kWidth - kInset - safeLeft, kRowHeight);

  const int lineTop = safeTop + kSafeSize + kLineGap;
  topLine_ = new platform::ui::Box(root);
  topLine_->setFillColor(blackAt(kLineAlpha));
  topLine_->setGeometry(0, lineTop, kWidth, 1);

  const QString texts[] = {QStringLiteral("会议号"), QStringLiteral("会议密码"), QStringLiteral("开始时间"),
                           QStringLiteral("邀请链接")};
  // The line sits at 61 and is 1 high, so the first row starts at 61 + 1 + 16 = 78; the others
  // follow in steps of 16 + 8, at 102, 126 and 150.
  int top = lineTop + 1 + kFirstRowGap;
  for (int row = 0; row < 4; ++row) {
    captions_[row] = caption(texts[row], top);
    top += kRowHeight + kRowGap;
  }
  const int valueWidth = kWidth - kValueLeft - kInset;
  pmi_ = value(qtText(room.pmi()), captions_[0], valueWidth);
  password_ = value(qtText(room.meetingPwd()), captions_[1], valueWidth);
  start_ = value(startTime_, captions_[2], valueWidth);
  link_ = value(qtText(room.joinUrl()), captions_[3], kLinkWidth);

  // QRect::bottom() is the last row inside the rectangle, hence the + 1: 165 + 1 + 15 = 181.
  const int bottomLineTop = captions_[3]->geometry().bottom() + 1 + kLastLineGap;
  bottomLine_ = new platform::ui::Box(root);
  bottomLine_->setFillColor(blackAt(kLineAlpha));
  bottomLine_->setGeometry(0, bottomLineTop, kWidth, 1);

  copyFrame_ = new platform::ui::Box(root);
  copyFrame_->setBorder(1, blackAt(kButtonBorderAlpha));
  copyFrame_->setCornerRadius(kButtonRadius);
  copyFrame_->setClipsToBounds(true);
  copyFrame_->setGeometry(kInset, bottomLineTop + 1 + kButtonGap, kWidth - 2 * kInset, kButtonHeight);
  copyBtn_ = new platform::ui::Button(copyFrame_);
  copyBtn_->setAttributedTitle(
      platform::ui::AttributedString(QString::fromUtf8(kCopyText), systemFont(kRowFont), blackAt(kButtonTextAlpha)));
  // The button is a child of the frame, so it takes the frame's local rectangle. The frame needs
  // its geometry first, or the button would get the wrong size.
  copyBtn_->setGeometry(copyFrame_->rect());
  // Captures a plain pointer, so the button does not keep its own controller alive.
  copyBtn_->setAction([this] { copyInfoAction(); });
}

void QvIMMeetingInfoPopCtrl::displayFromSourceView(QWidget* anchor) {
  if (!anchor) return;
  auto popover = std::make_shared<platform::ui::Popover>();
  popover->setShouldHideAnchor(true);
  popover->setContentSize(displaySize_);
  popover->setAppearance(platform::ui::Popover::Appearance::kVibrantLight);
  popover->setBehavior(platform::ui::Popover::Behavior::kTransient);
  popover->setContentViewController(shared_from_this());
  popover->showRelativeToRect(QRectF(), anchor, platform::ui::RectEdge::kMinY);
  // Kept only as a weak pointer: the shown popover holds this controller, and a strong pointer
  // back would form a cycle that frees neither.
  popover_ = popover;
}

void QvIMMeetingInfoPopCtrl::dismiss() {
  if (auto popover = popover_.lock()) popover->close();
}

void QvIMMeetingInfoPopCtrl::copyInfoAction() {
  // Closing the popover may drop the last other reference to this controller. The local one keeps
  // copyBlock_ valid until the callback has returned.
  auto keep = shared_from_this();
  dismiss();
  if (copyBlock_) copyBlock_();
}
