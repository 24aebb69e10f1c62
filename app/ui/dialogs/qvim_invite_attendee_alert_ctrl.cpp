/*
 * Builds the invitation card, shows it as a sheet or inside a window its owner makes, and puts a
 * ready-made invitation on the clipboard. The factory constructs the controller and then its
 * subviews, whose labels are filled once from the shared room state; layoutCard later places
 * everything from the measured height of the invitation line. A click on copy reads the room state
 * again, so the copied text and the lock check reflect that moment and not the labels. In a
 * window, results go to the owner's handler, while a sheet shows a toast and dismisses itself. The
 * download link is one setting shared by all dialogs.
 */
#include "app/ui/dialogs/qvim_invite_attendee_alert_ctrl.h"

#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/qvim_format.h"
#include "app/core/wdsdk_common_tool.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/kit/qvim_color.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/fonts.h"
#include "platform/ui/geometry.h"
#include "platform/ui/image_view.h"
#include "platform/ui/text_field.h"

#include <QClipboard>
#include <QDateTime>
#include <QDebug>
#include <QGuiApplication>
#include <QPainter>
#include <QPointer>

#include <cmath>

using platform::ui::AttributedString;
using platform::ui::systemFont;

namespace {

constexpr const char* kClipboardFormat =
    "%1 邀请您加入【%2远程会议】\n"
    "\n"
    "点击链接直接加入会议: %3\n"
    "\n"
    "会议号: %4 会议密码: %5\n"
    "\n"
    "最新版本下载地址: %6\n";

// A function-local static holds the one value for the whole process. It starts empty, which
// downloadLink() takes as "not set".
QString& downloadLinkSetting() {
  static QString link;
  return link;
}

QString qtText(const std::string& value) { return QString::fromStdString(value); }
// A missing value becomes empty text, so a label or invitation line shows nothing after its
// caption.
QString qtText(const std::optional<std::string>& value) { return QString::fromStdString(value.value_or(std::string())); }

QString inviterName() { return qtText(QvMeetingManager::shared().myself()->name()); }

// Without a known start the result is empty, and the invitation line then reads 【远程会议】 with no
// date.
QString startTimeText() {
  const std::optional<int64_t> millis = QvMeetingCrtRoomInfoMgr::shared().meetingStartMillis();
  return millis ? qtText(returnMeetingInfoTimeString(std::to_string(*millis))) : QString();
}

QColor blackAt(double alpha) {
  QColor color(Qt::black);
  color.setAlphaF(float(alpha));
  return color;
}

// Stands in for the close image when the resources lack it, so the sheet
// can always be closed by eye.
QPixmap inviteCloseImage(int size) {
  QPixmap image = platform::ui::imageNamed(QString::fromLatin1(QvIMInviteAttendeeAlertCtrl::kCloseImage));
  if (!image.isNull()) return image;
  constexpr int kScale = 2;
  constexpr double kInset = 4.5;
  // The pixmap has twice the pixels but keeps its logical size: for size 16 it is 32 x 32 pixels,
  // while the painter still works in coordinates 0 to 16. The strokes therefore run from 4.5 to
  // 11.5 on both axes.
  image = QPixmap(size * kScale, size * kScale);
  image.setDevicePixelRatio(kScale);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QvIMColor::_black066(), 1.5, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(QPointF(kInset, kInset), QPointF(size - kInset, size - kInset));
  painter.drawLine(QPointF(size - kInset, kInset), QPointF(kInset, size - kInset));
  return image;
}

}  // namespace

QString QvIMInviteAttendeeAlertCtrl::downloadLink() {
  if (!downloadLinkSetting().isEmpty()) return downloadLinkSetting();
  // Trailing slashes are cut in a loop because kDefaultDownloadPath starts with its own; the
  // joined address then has exactly one slash between the two parts, however many the setting
  // ended in.
  QString web = qtText(QvMeetingSdkConfig::shared().webUrl());
  while (web.endsWith(QLatin1Char('/'))) web.chop(1);
  return web + QString::fromLatin1(kDefaultDownloadPath);
}

void QvIMInviteAttendeeAlertCtrl::setDownloadLink(const QString& link) { downloadLinkSetting() = link; }

QString QvIMInviteAttendeeAlertCtrl::currentMeetingInfoText() {
  QvMeetingCrtRoomInfoMgr& room = QvMeetingCrtRoomInfoMgr::shared();
  // The call with several arguments fills all markers in one pass, so a name that itself contains
  // "%2" stays as typed. Chained single calls would replace it with the next value. The argument
  // order must match %1 to %6 in kClipboardFormat.
  return QString::fromUtf8(kClipboardFormat)
      .arg(inviterName(), startTimeText(), qtText(room.joinUrl()), qtText(room.pmi()), qtText(room.meetingPwd()),
           downloadLink());
}

void QvIMInviteAttendeeAlertCtrl::copyCurrentMeetingInfo() {
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(currentMeetingInfoText());
}

std::shared_ptr<QvIMInviteAttendeeAlertCtrl> QvIMInviteAttendeeAlertCtrl::createWithMeetingInfo(
    bool isInWindow, WindowBlock closeAction) {
  // std::make_shared cannot reach the protected constructor, hence the plain new. The subviews are
  // a second step, run once the object is complete and owned.
  std::shared_ptr<QvIMInviteAttendeeAlertCtrl> dialog(new QvIMInviteAttendeeAlertCtrl(isInWindow, std::move(closeAction)));
  dialog->setupSubviews();
  return dialog;
}

QvIMInviteAttendeeAlertCtrl::QvIMInviteAttendeeAlertCtrl(bool isInWindow, WindowBlock block)
    : isInWindow_(isInWindow), windowBlock_(std::move(block)) {}

QvIMInviteAttendeeAlertCtrl::~QvIMInviteAttendeeAlertCtrl() = default;

QvMeetingCrtRoomInfoMgr& QvIMInviteAttendeeAlertCtrl::roomInfo() const { return QvMeetingCrtRoomInfoMgr::shared(); }

QWidget* QvIMInviteAttendeeAlertCtrl::loadView() {
  auto* root = new QWidget;
  root->resize(kRootWidth, kRootHeight);
  return root;
}

// The label comes back without a parent; the caller has to give it one, as setupSubviews does, so
// that it is shown in the box and deleted with it.
NSLabel* QvIMInviteAttendeeAlertCtrl::leftLabelWithTitle(const QString& title) {
  auto* label = new NSLabel;
  label->setFont(systemFont(kCaptionFontSize));
  label->setTextColor(blackAt(kCaptionAlpha));
  label->setText(title);
  return label;
}

void QvIMInviteAttendeeAlertCtrl::setupSubviews() {
  QWidget* root = view();
  contentView_ = new platform::ui::Box(root);
  contentView_->setFillColor(WdSDKCommonTool::colorFromString(kCardHex));
  contentView_->setCornerRadius(kCardRadius);
  contentView_->setClipsToBounds(true);

  titleLbl_ = new platform::ui::TextField(contentView_);
  titleLbl_->setAttributedStringValue(AttributedString(QString::fromUtf8(kTitle), systemFont(kTitleFontSize, QFont::Medium),
                                                       blackAt(kTitleAlpha), Qt::AlignHCenter));
  closeBtn_ = new platform::ui::Button(contentView_);
  closeBtn_->setImage(inviteCloseImage(kCloseSize));
  closeBtn_->setAction([this] { closeAction(); });
  separator_ = new platform::ui::Box(contentView_);
  separator_->setFillColor(QvIMColor::_black016());
  // The owner's window carries its own title and close control.
  titleLbl_->setVisible(!isInWindow_);
  closeBtn_->setVisible(!isInWindow_);
  separator_->setVisible(!isInWindow_);

  mainView_ = new platform::ui::Box(contentView_);
  mainView_->setFillColor(Qt::white);
  mainView_->setCornerRadius(kBoxRadius);
  mainView_->setBorder(1, QvIMColor::_black016());
  mainView_->setClipsToBounds(true);

  // Read once: the dialog shows the meeting as it was when it opened.
  QvMeetingCrtRoomInfoMgr& room = roomInfo();
  inviteLbl_ = new platform::ui::TextField(mainView_);
  inviteLbl_->setLineBreakMode(platform::ui::LineBreakMode::kWordWrapping);
  // Zero sets no line limit: a long inviter name wraps, and inviteLineHeight() makes the card grow
  // with it.
  inviteLbl_->setMaximumNumberOfLines(0);
  inviteLbl_->setAttributedStringValue(AttributedString(QString::fromUtf8(kInviteLineFormat).arg(inviterName(), startTimeText()),
                                                        systemFont(kInviteLineFontSize, QFont::Medium),
                                                        blackAt(kTitleAlpha)));

  const char* captions[kCaptionCount] = {kLinkCaption, kNumberCaption, kPasswordCaption, kDownloadCaption};
  const QString values[kCaptionCount] = {qtText(room.joinUrl()), qtText(room.pmi()), qtText(room.meetingPwd()),
                                         downloadLink()};
  // The three arrays run in parallel, so entry i must mean the same thing in each. layoutCard
  // repeats this order for the values; a new row has to be added in both places and counted in
  // kCaptionCount.
  NSLabel** valueLabels[kCaptionCount] = {&meetLink_, &meetNum_, &meetPass_, &downloadLink_};
  for (int i = 0; i < kCaptionCount; ++i) {
    captions_[i] = leftLabelWithTitle(QString::fromUtf8(captions[i]));
    captions_[i]->setParent(mainView_);
    NSLabel* value = new NSLabel(mainView_);
    value->setFont(systemFont(kValueFontSize));
    value->setTextColor(QvIMColor::_black086());
    value->setDrawsBackground(false);
    value->setText(values[i]);
    *valueLabels[i] = value;
  }

  submitArea_ = new platform::ui::Box(contentView_);
  submitArea_->setFillColor(WdSDKCommonTool::colorFromString(kCopyHex));
  submitArea_->setCornerRadius(kCopyRadius);
  submitArea_->setClipsToBounds(true);
  submitBtn_ = new platform::ui::Button(submitArea_);
  submitBtn_->setAttributedTitle(AttributedString(QString::fromUtf8(kCopyTitle), systemFont(kCopyFontSize), Qt::white));
  submitBtn_->setAction([this] { copyInfoAction(); });

  // The guard turns null when the root widget is destroyed, so a late resize callback does not lay
  // out deleted views. The callback is installed last because layoutCard uses every view made
  // above.
  QPointer<QWidget> guard(root);
  platform::ui::followSuperview(contentView_, root, [this, guard] {
    if (guard) layoutCard();
  });
}

// Measured with the same width and wrapping as the label gets. Rounding up keeps a fractional
// height from cutting the last line.
int QvIMInviteAttendeeAlertCtrl::inviteLineHeight() const {
  return int(std::ceil(platform::ui::TextField::textHeight(inviteLbl_->attributedStringValue(), kInviteLineWidth,
                                                           platform::ui::LineBreakMode::kWordWrapping)));
}

// The fixed 244 covers all but the line. As a sheet, 49 above the box, 132 in it, a gap of 16 and
// the 32 high button make 229, leaving 15 below; in a window the box starts at 32 and 32 remain.
QSize QvIMInviteAttendeeAlertCtrl::cardSize() const { return QSize(kCardWidth, inviteLineHeight() + kCardExtraHeight); }

void QvIMInviteAttendeeAlertCtrl::layoutCard() {
  if (!contentView_) return;
  QWidget* root = view();
  const int h = inviteLineHeight();
  const QSize card = cardSize();
  contentView_->setGeometry((root->width() - card.width()) / 2, (root->height() - card.height()) / 2, card.width(),
                            card.height());
  titleLbl_->setGeometry(0, kTitleTop, kCardWidth, kTitleHeight);
  closeBtn_->setGeometry(kCardWidth - kCloseInset - kCloseSize, kCloseInset, kCloseSize, kCloseSize);
  separator_->setGeometry(0, kSeparatorTop, kCardWidth, kSeparatorHeight);

  // As a sheet the box starts at 32 + 1 + 16 = 49. In a window nothing is shown above it, so it
  // starts at 32.
  const int boxTop = isInWindow_ ? kBoxTopInWindow : kSeparatorTop + kSeparatorHeight + kBoxGapBelowSeparator;
  // The extra 132 is the inset of 16 above and below, the gap of 12 under the line, four captions
  // of 16 and three gaps of 8.
  mainView_->setGeometry((kCardWidth - kBoxWidth) / 2, boxTop, kBoxWidth, h + kBoxExtraHeight);
  inviteLbl_->setGeometry(kBoxInset, kBoxInset, kInviteLineWidth, h);
  NSLabel* values[kCaptionCount] = {meetLink_, meetNum_, meetPass_, downloadLink_};
  int captionTop = kBoxInset + h + kFirstCaptionGap;
  // Values start at 16 + 86 + 8 = 110 and are 368 - 16 - 110 = 242 wide, which leaves the same
  // inset on the right.
  const int valueLeft = kBoxInset + kCaptionWidth + kValueGap;
  for (int i = 0; i < kCaptionCount; ++i) {
    captions_[i]->setGeometry(kBoxInset, captionTop, kCaptionWidth, kCaptionHeight);
    values[i]->setGeometry(valueLeft, captionTop, kBoxWidth - kBoxInset - valueLeft, kCaptionHeight);
    captionTop += kCaptionHeight + kCaptionGap;
  }
  submitArea_->setGeometry(kCopyInset, mainView_->geometry().bottom() + 1 + kCopyGap, kCardWidth - 2 * kCopyInset,
                           kCopyHeight);
  submitBtn_->setGeometry(submitArea_->rect());
}

// The preferred size must be set before presenting, because it depends on the wrapped line. A null
// controller leaves the card laid out but not presented.
void QvIMInviteAttendeeAlertCtrl::presentOnVc(const std::shared_ptr<platform::ui::ViewController>& controller) {
  layoutCard();
  setPreferredContentSize(QSizeF(cardSize()));
  if (controller) controller->presentViewControllerAsSheet(shared_from_this());
}

void QvIMInviteAttendeeAlertCtrl::dismiss() { dismissController(); }

// In a window the handler gets false and the owner decides what to close; only the sheet form
// dismisses itself.
void QvIMInviteAttendeeAlertCtrl::closeAction() {
  if (isInWindow_) {
    if (windowBlock_) windowBlock_(false);
    return;
  }
  dismiss();
}

void QvIMInviteAttendeeAlertCtrl::copyInfoAction() {
  // The lock is read at the click, so a meeting locked after the dialog opened is still refused.
  // Without a meeting model the meeting counts as unlocked.
  const auto meeting = roomInfo().meetingInfoModel();
  const bool locked = meeting && meeting->lock() == kLockedValue;
  if (!locked) copyCurrentMeetingInfo();
  const std::string message = locked ? kLockedMessage : kCopiedMessage;
  if (isInWindow_) {
    // The owner shows the message and closes its window.
    if (windowBlock_) windowBlock_(!locked);
    return;
  }
  // Dismissing may release the last outside reference to the dialog; this one keeps it alive until
  // the method returns.
  auto keep = shared_from_this();
  if (locked) {
    WdSDKCommonTool::showFailureToastOnly(message);
  } else {
    WdSDKCommonTool::showSuccessToastOnly(message);
  }
  dismiss();
}
