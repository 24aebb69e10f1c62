#include "app/ui/attendees/qvim_delete_attendee_alert_ctrl.h"

#include "app/core/wdsdk_common_tool.h"
#include "app/ui/kit/qv_meeting_screen_share_state.h"
#include "app/ui/kit/qvim_color.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/fonts.h"
#include "platform/ui/text_field.h"
#include "platform/ui/window.h"

#include <QCheckBox>
#include <QDebug>

#include <cmath>

using platform::ui::AttributedString;
using platform::ui::systemFont;

QString QvIMDeleteAttendeeAlertCtrl::shortenedName(const std::string& name, size_t units) {
  const QString whole = QString::fromStdString(name);
  if (static_cast<size_t>(whole.size()) <= units) return whole;
  return QString::fromStdString(WdSDKCommonTool::cutName(name, units, WdSDKCommonTool::NameUnit::kUtf16Units)) +
         QStringLiteral("...");
}

QvIMDeleteAttendeeAlertCtrl::Texts QvIMDeleteAttendeeAlertCtrl::textsForRemoval(Removal removal,
                                                                               const std::string& name) {
  const QString cancel = QStringLiteral("取消");
  switch (removal) {
    case Removal::kAttendeeFromList:
      return {QStringLiteral("移除参会人"),
              QStringLiteral("确定将\"%1\"移出会议？").arg(shortenedName(name, kAttendeeNameUnits)), cancel,
              QStringLiteral("确定移除")};
    case Removal::kAttendeeFromTile:
      return {QStringLiteral("移除参会人"),
              QStringLiteral("确定将\u201c%1\u201d移出会议？").arg(shortenedName(name, kAttendeeNameUnits)), cancel,
              QStringLiteral("确定移除")};
    case Removal::kWaitingPerson:
      return {QStringLiteral("移除"),
              QStringLiteral("确定将\"%1\"移出等候室？").arg(shortenedName(name, kWaitingNameUnits)), cancel,
              QStringLiteral("确定移除")};
    case Removal::kAllWaiting:
      break;
  }
  return {QStringLiteral("全部移除"), QStringLiteral("确定移除当前等候室全部成员？"), cancel,
          QStringLiteral("全部移除")};
}

std::shared_ptr<QvIMDeleteAttendeeAlertCtrl> QvIMDeleteAttendeeAlertCtrl::create(const QString& title,
                                                                                 const QString& detailString,
                                                                                 const QString& cancelText,
                                                                                 const QString& confirmText,
                                                                                 ActionBlock action) {
  std::shared_ptr<QvIMDeleteAttendeeAlertCtrl> dialog(new QvIMDeleteAttendeeAlertCtrl);
  dialog->setupSubviews();
  dialog->updateWithTitle(title, detailString, QString::fromUtf8(kCheckboxText), cancelText, confirmText,
                          std::move(action));
  return dialog;
}

std::shared_ptr<QvIMDeleteAttendeeAlertCtrl> QvIMDeleteAttendeeAlertCtrl::createForRemoval(Removal removal,
                                                                                           const std::string& name,
                                                                                           ActionBlock action) {
  const Texts texts = textsForRemoval(removal, name);
  return create(texts.title, texts.detail, texts.cancel, texts.confirm, std::move(action));
}

QvIMDeleteAttendeeAlertCtrl::~QvIMDeleteAttendeeAlertCtrl() {
  qInfo().noquote() << QStringLiteral("-[QvIMDeleteAttendeeAlertCtrl dealloc]");
}

QWidget* QvIMDeleteAttendeeAlertCtrl::loadView() {
  auto* root = new QWidget;
  root->resize(kRootWidth, kRootHeight);
  return root;
}

void QvIMDeleteAttendeeAlertCtrl::setupSubviews() {
  QvIMTwoButtonCard::Style style;
  style.cardRadius = kCardRadius;
  style.areaRadius = kAreaRadius;
  style.addMiddle = [this](platform::ui::Box* card) {
    // The box has no title; the label beside it carries the text.
    checkbox_ = new QCheckBox(card);
    checkbox_->setText(QString());
    checkbox_->setFocusPolicy(Qt::NoFocus);
    checkbox_->setChecked(false);
    msgLbl_ = new platform::ui::TextField(card);
  };
  card_ = QvIMTwoButtonCard::build(
      view(), style, [this] { onActCancel(); }, [this] { onActConfirm(); }, [this] { layoutCard(); });
  // Long details stop at two lines; the card never grows.
  card_.msgLbl->setMaximumNumberOfLines(kContentMaxLines);
}

void QvIMDeleteAttendeeAlertCtrl::updateWithTitle(const QString& title, const QString& content, const QString& msg,
                                                  const QString& cancelText, const QString& confirmText,
                                                  ActionBlock action) {
  titleStr_ = title;
  card_.titleLbl->setAttributedStringValue(
      AttributedString(title, systemFont(kTitleFontSize, QFont::Medium), QvIMColor::_black086(), Qt::AlignHCenter));
  card_.msgLbl->setAttributedStringValue(
      AttributedString(content, systemFont(kContentFontSize), QvIMColor::_black066(), Qt::AlignHCenter));
  msgLbl_->setAttributedStringValue(AttributedString(msg, systemFont(kLabelFontSize), QvIMColor::_black066()));
  card_.cancelBtn->setAttributedTitle(
      AttributedString(cancelText, systemFont(kButtonFontSize), QvIMColor::_black086()));
  card_.confirmBtn->setAttributedTitle(
      AttributedString(confirmText, systemFont(kButtonFontSize, QFont::Medium), Qt::white));
  actionBlock_ = std::move(action);
  checkAppearance();
}

void QvIMDeleteAttendeeAlertCtrl::checkAppearance() {
  card_.confirmArea->setFillColor(QvIMColor::_ff4754());
  layoutCard();
}

void QvIMDeleteAttendeeAlertCtrl::layoutCard() {
  // Root's first layout comes while the card is still being built.
  if (!card_.contentView || !msgLbl_) return;
  QWidget* root = view();
  card_.contentView->setGeometry((root->width() - kCardWidth) / 2, (root->height() - kCardHeight) / 2, kCardWidth,
                                 kCardHeight);
  const int textLeft = (kCardWidth - kTextMaxWidth) / 2;
  card_.titleLbl->setGeometry(textLeft, kTitleTop, kTextMaxWidth, kTitleHeight);
  const int contentTop = kTitleTop + kTitleHeight + kContentGap;
  card_.msgLbl->setGeometry(textLeft, contentTop, kTextMaxWidth, kContentHeight);
  const int checkboxTop = contentTop + kContentHeight + kCheckboxGap;
  checkbox_->setGeometry(kCheckboxLeft, checkboxTop, kCheckboxSize, kCheckboxSize);
  const int labelLeft = kCheckboxLeft + kCheckboxSize + kLabelGap;
  const int labelWidth = kCardWidth - kSideInset - labelLeft;
  const int labelHeight = int(std::ceil(msgLbl_->fittingHeight(labelWidth)));
  msgLbl_->setGeometry(labelLeft, checkboxTop + (kCheckboxSize - labelHeight) / 2, labelWidth, labelHeight);
  card_.placeAreas(kSideInset, kHalfGap, kCardHeight - kBottomInset - kButtonHeight, kButtonHeight, false);
  card_.centreButtons(kButtonInset);
}

void QvIMDeleteAttendeeAlertCtrl::presentOnVc(const std::shared_ptr<platform::ui::ViewController>& controller) {
  layoutCard();
  setPreferredContentSize(QSizeF(cardSize()));
  if (QvMeetingScreenShareState::amiScreenSharing()) {
    showAsWindow();
    return;
  }
  if (controller) controller->presentViewControllerAsSheet(shared_from_this());
}

void QvIMDeleteAttendeeAlertCtrl::showAsWindow() {
  ownWindow_.show(shared_from_this(), QSizeF(cardSize()), titleStr_);
}

void QvIMDeleteAttendeeAlertCtrl::dismiss() {
  if (ownWindow_.close()) return;
  dismissController();
}

void QvIMDeleteAttendeeAlertCtrl::onActCancel() { dismiss(); }

void QvIMDeleteAttendeeAlertCtrl::onActConfirm() {
  // The owner's callback may drop the last reference to the dialog.
  auto keep = shared_from_this();
  if (actionBlock_) actionBlock_(checkbox_->isChecked());
  dismiss();
}
