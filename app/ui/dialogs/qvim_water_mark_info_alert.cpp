#include "app/ui/dialogs/qvim_water_mark_info_alert.h"

#include "app/rtc_bridge/qvm_user_model.h"
#include "app/ui/kit/qv_meeting_screen_share_state.h"
#include "app/ui/kit/qvim_color.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/fonts.h"
#include "platform/ui/geometry.h"
#include "platform/ui/text_field.h"
#include "platform/ui/window.h"

#include <QDebug>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>

#include <cmath>

using platform::ui::AttributedString;
using platform::ui::systemFont;

namespace {

constexpr const char* kConfirmFill = "1E64FF";

QvIMWaterMarkInfoAlert::UserSetProvider& userSetProvider() {
  static QvIMWaterMarkInfoAlert::UserSetProvider provider;
  return provider;
}

AttributedString messageText(const QString& text) {
  return AttributedString(text, systemFont(QvIMWaterMarkInfoAlert::kFontSize), QvIMColor::_black066());
}

}  // namespace

const QString& QvIMWaterMarkInfoAlert::kTitleText() {
  static const QString text = QStringLiteral("开启屏幕水印");
  return text;
}

const QString& QvIMWaterMarkInfoAlert::kLeadText() {
  static const QString text = QStringLiteral("为保障会议信息安全，开启后，以下低版本无法显示水印的成员将被移出会议");
  return text;
}

std::shared_ptr<QvIMWaterMarkInfoAlert> QvIMWaterMarkInfoAlert::createWithAccountIdArray(const QStringList& idArray,
                                                                                       const QString& cancelText,
                                                                                       const QString& confirmText,
                                                                                       ResultBlock action) {
  std::shared_ptr<QvIMWaterMarkInfoAlert> alert(new QvIMWaterMarkInfoAlert);
  alert->idArray_ = idArray;
  alert->cancelStr_ = cancelText;
  alert->confirmStr_ = confirmText;
  alert->resultBlock_ = std::move(action);
  alert->dealWithMessage();
  alert->setupSubviews();
  alert->updateSubview();
  return alert;
}

QvIMWaterMarkInfoAlert::~QvIMWaterMarkInfoAlert() {
  qInfo().noquote() << QStringLiteral("-[QvIMWaterMarkInfoAlert dealloc]");
}

void QvIMWaterMarkInfoAlert::setUserSetProvider(UserSetProvider provider) { userSetProvider() = std::move(provider); }

QString QvIMWaterMarkInfoAlert::composeMessage(const QStringList& idArray,
                                               const std::vector<std::shared_ptr<QvMUserModel>>& users) {
  QStringList names;
  for (const auto& user : users) {
    if (user && idArray.contains(QString::fromStdString(user->accountId()))) {
      names << QString::fromStdString(user->name());
    }
  }
  if (names.isEmpty()) return kLeadText();
  return kLeadText() + QStringLiteral("【") + names.join(QStringLiteral("、")) + QStringLiteral("】");
}

bool QvIMWaterMarkInfoAlert::usesScroll(bool hasIds, double detailHeight) {
  return hasIds && detailHeight > kMaxPlainHeight;
}

int QvIMWaterMarkInfoAlert::cardHeight(bool hasIds, double detailHeight) {
  return usesScroll(hasIds, detailHeight) ? kScrollCardHeight : int(std::ceil(detailHeight)) + kCardExtraHeight;
}

void QvIMWaterMarkInfoAlert::dealWithMessage() {
  const auto& provider = userSetProvider();
  // A snapshot: later changes of the participants do not reach the dialog.
  msgStr_ = composeMessage(idArray_, provider ? provider() : std::vector<std::shared_ptr<QvMUserModel>>{});
  detailHeight_ = platform::ui::TextField::textHeight(messageText(msgStr_), kMessageWidth,
                                                      platform::ui::LineBreakMode::kWordWrapping) +
                  kMeasureSlack;
}

QWidget* QvIMWaterMarkInfoAlert::loadView() {
  auto* root = new QWidget;
  root->resize(kCardWidth, cardHeight(!idArray_.isEmpty(), detailHeight_));
  return root;
}

QScrollArea* QvIMWaterMarkInfoAlert::detailScroll() {
  if (!detailScroll_) {
    detailScroll_ = new QScrollArea(contentView_);
    detailScroll_->setFrameShape(QFrame::NoFrame);
    detailScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Only made for text taller than the view, so the bar is always needed.
    detailScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    detailScroll_->setAutoFillBackground(false);
    detailScroll_->setWidgetResizable(false);
    detailScroll_->viewport()->setAutoFillBackground(false);
  }
  return detailScroll_;
}

void QvIMWaterMarkInfoAlert::setupSubviews() {
  QWidget* root = view();
  contentView_ = new platform::ui::Box(root);
  contentView_->setFillColor(Qt::white);
  contentView_->setCornerRadius(kCardRadius);
  contentView_->setClipsToBounds(true);

  titleLbl_ = new platform::ui::TextField(contentView_);
  titleLbl_->setAlignment(Qt::AlignHCenter);
  msgLbl_ = new platform::ui::TextField;
  msgLbl_->setLineBreakMode(platform::ui::LineBreakMode::kWordWrapping);
  msgLbl_->setMaximumNumberOfLines(0);
  if (usesScroll(!idArray_.isEmpty(), detailHeight_)) {
    detailScroll()->setWidget(msgLbl_);
    // The card's white shows through; the scroll area would paint the
    // window's background behind the text otherwise.
    msgLbl_->setAutoFillBackground(false);
  } else {
    msgLbl_->setParent(contentView_);
  }

  cancelArea_ = new platform::ui::Box(contentView_);
  cancelArea_->setCornerRadius(kAreaRadius);
  cancelArea_->setClipsToBounds(true);
  cancelArea_->setBorder(1, QvIMColor::_black016());
  confirmArea_ = new platform::ui::Box(contentView_);
  confirmArea_->setCornerRadius(kAreaRadius);
  confirmArea_->setClipsToBounds(true);
  confirmArea_->setFillColor(QvIMColor::_qvColorFromString(QString::fromLatin1(kConfirmFill)));
  cancelBtn_ = new platform::ui::Button(cancelArea_);
  cancelBtn_->setAction([this] { onActCancel(); });
  confirmBtn_ = new platform::ui::Button(confirmArea_);
  confirmBtn_->setAction([this] { onActConfirm(); });

  QPointer<QWidget> guard(root);
  platform::ui::followSuperview(contentView_, root, [this, guard] {
    if (guard) layoutCard();
  });
}

void QvIMWaterMarkInfoAlert::updateSubview() {
  titleLbl_->setAttributedStringValue(
      AttributedString(kTitleText(), systemFont(kFontSize, QFont::Medium), QvIMColor::_black086(), Qt::AlignHCenter));
  msgLbl_->setAttributedStringValue(messageText(msgStr_));
  cancelBtn_->setAttributedTitle(
      AttributedString(cancelStr_, systemFont(kFontSize), QvIMColor::_black086(), Qt::AlignHCenter));
  confirmBtn_->setAttributedTitle(
      AttributedString(confirmStr_, systemFont(kFontSize, QFont::Medium), Qt::white, Qt::AlignHCenter));
  layoutCard();
}

QSize QvIMWaterMarkInfoAlert::cardSize() const {
  return QSize(kCardWidth, cardHeight(!idArray_.isEmpty(), detailHeight_));
}

void QvIMWaterMarkInfoAlert::layoutCard() {
  QWidget* root = view();
  const QSize card = cardSize();
  contentView_->setGeometry((root->width() - card.width()) / 2, (root->height() - card.height()) / 2, card.width(),
                            card.height());
  titleLbl_->setGeometry(0, kTitleTop, kCardWidth, kTitleHeight);
  const int labelHeight = int(std::ceil(detailHeight_));
  int messageBottom = 0;
  if (detailScroll_) {
    detailScroll_->setGeometry(kMessageInset, kMessageTop, kMessageWidth, kScrollHeight);
    // The bar takes its width from the text; grow the document rather than
    // cut the last line off.
    const int width = kMessageWidth - detailScroll_->verticalScrollBar()->sizeHint().width();
    msgLbl_->setGeometry(0, 0, width, std::max(labelHeight, int(std::ceil(msgLbl_->fittingHeight(width)))));
    messageBottom = kMessageTop + kScrollHeight;
  } else {
    msgLbl_->setGeometry(kMessageInset, kMessageTop, kMessageWidth, labelHeight);
    messageBottom = kMessageTop + labelHeight;
  }
  const int areaTop = messageBottom + kAreaGap;
  const int centre = kCardWidth / 2;
  cancelArea_->setGeometry(kAreaInset, areaTop, centre - kHalfGap - kAreaInset, kAreaHeight);
  confirmArea_->setGeometry(centre + kHalfGap, areaTop, kCardWidth - kAreaInset - centre - kHalfGap, kAreaHeight);
  for (platform::ui::Button* button : {cancelBtn_, confirmBtn_}) {
    const QWidget* area = button->parentWidget();
    const int height = std::min(area->height(), button->sizeHint().height());
    button->setGeometry(kButtonInset, (area->height() - height) / 2, area->width() - 2 * kButtonInset, height);
  }
}

void QvIMWaterMarkInfoAlert::presentOnVc(const std::shared_ptr<platform::ui::ViewController>& controller) {
  layoutCard();
  setPreferredContentSize(QSizeF(contentView_->size()));
  if (QvMeetingScreenShareState::isRootViewController(controller.get()) &&
      QvMeetingScreenShareState::amiScreenSharing()) {
    showAsWindow();
    return;
  }
  if (controller) controller->presentViewControllerAsSheet(shared_from_this());
}

void QvIMWaterMarkInfoAlert::showAsWindow() { ownWindow_.show(shared_from_this(), QSizeF(contentView_->size())); }

void QvIMWaterMarkInfoAlert::dismiss() {
  if (ownWindow_.close()) return;
  dismissController();
}

void QvIMWaterMarkInfoAlert::onActCancel() { answer(false); }

void QvIMWaterMarkInfoAlert::onActConfirm() { answer(true); }

void QvIMWaterMarkInfoAlert::answer(bool confirmed) {
  if (answered_) return;
  answered_ = true;
  auto keep = shared_from_this();
  if (resultBlock_) resultBlock_(confirmed);
  dismiss();
}
