#include "app/ui/waitroom/qvim_wait_room_close_option_vc.h"

#include "app/core/wdsdk_flow_log_manager.h"
#include "app/ui/kit/qvim_color.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/fonts.h"
#include "platform/ui/geometry.h"
#include "platform/ui/text_field.h"

#include <QDebug>
#include <QPointer>

#include <algorithm>
#include <cmath>

using platform::ui::AttributedString;
using platform::ui::systemFont;

// Named, so the helpers cannot meet their namesakes in a batched build.
namespace wait_room_close_option {
namespace {

constexpr const char* kEnterLog = "[mac-rtc] 点击 关闭等候室-全部准入";
constexpr const char* kRemoveLog = "[mac-rtc] 点击 关闭等候室-全部移除";

platform::ui::TextField* makeLabel(QWidget* parent, const AttributedString& text, int maxLines) {
  auto* label = new platform::ui::TextField(parent);
  label->setLineBreakMode(platform::ui::LineBreakMode::kWordWrapping);
  label->setMaximumNumberOfLines(maxLines);
  label->setAlignment(Qt::AlignHCenter);
  label->setAttributedStringValue(text);
  return label;
}

}  // namespace
}  // namespace wait_room_close_option

const QString& QvIMWaitRoomCloseOptionVC::kTitleText() {
  static const QString text = QStringLiteral("关闭等候室");
  return text;
}
const QString& QvIMWaitRoomCloseOptionVC::kMsgText() {
  static const QString text = QStringLiteral("确定允许当前等候室全部成员进入会议？");
  return text;
}
const QString& QvIMWaitRoomCloseOptionVC::kEnterText() {
  static const QString text = QStringLiteral("全部准入");
  return text;
}
const QString& QvIMWaitRoomCloseOptionVC::kRemoveText() {
  static const QString text = QStringLiteral("全部移除");
  return text;
}
const QString& QvIMWaitRoomCloseOptionVC::kCancelText() {
  static const QString text = QStringLiteral("取消");
  return text;
}

std::shared_ptr<QvIMWaitRoomCloseOptionVC> QvIMWaitRoomCloseOptionVC::create() {
  std::shared_ptr<QvIMWaitRoomCloseOptionVC> vc(new QvIMWaitRoomCloseOptionVC);
  vc->setupSubviews();
  return vc;
}

QvIMWaitRoomCloseOptionVC::~QvIMWaitRoomCloseOptionVC() {
  qInfo().noquote() << QStringLiteral("-[QvIMWaitRoomCloseOptionVC dealloc]");
}

QWidget* QvIMWaitRoomCloseOptionVC::loadView() {
  auto* root = new QWidget;
  root->resize(kRootWidth, kRootHeight);
  return root;
}

void QvIMWaitRoomCloseOptionVC::setupSubviews() {
  QWidget* root = view();
  contentView_ = new platform::ui::Box(root);
  contentView_->setFillColor(Qt::white);
  contentView_->setCornerRadius(kCardRadius);
  contentView_->setClipsToBounds(true);

  using wait_room_close_option::makeLabel;
  titleLbl_ = makeLabel(
      contentView_,
      AttributedString(kTitleText(), systemFont(kFontSize, QFont::Medium), QvIMColor::_black086(), Qt::AlignHCenter), 1);
  msgLbl_ = makeLabel(contentView_,
                      AttributedString(kMsgText(), systemFont(kFontSize), QvIMColor::_black066(), Qt::AlignHCenter),
                      kMsgMaxLines);

  auto makeArea = [this](const QString& text, const QFont& font, const QColor& textColor,
                         void (QvIMWaitRoomCloseOptionVC::*act)(), platform::ui::Button** button) {
    auto* area = new platform::ui::Box(contentView_);
    area->setCornerRadius(kAreaRadius);
    area->setClipsToBounds(true);
    *button = new platform::ui::Button(area);
    (*button)->setAttributedTitle(AttributedString(text, font, textColor, Qt::AlignHCenter));
    (*button)->setAction([this, act] { (this->*act)(); });
    return area;
  };
  leaveArea_ = makeArea(kEnterText(), systemFont(kFontSize, QFont::Medium), Qt::white,
                        &QvIMWaitRoomCloseOptionVC::onActEnter, &leaveBtn_);
  leaveArea_->setFillColor(QvIMColor::_1e64ff());
  endArea_ = makeArea(kRemoveText(), systemFont(kFontSize, QFont::Medium), QvIMColor::_ff4754(),
                      &QvIMWaitRoomCloseOptionVC::onActRemove, &endBtn_);
  endArea_->setBorder(1, QvIMColor::_ff4754());
  cancelArea_ = makeArea(kCancelText(), systemFont(kFontSize), QvIMColor::_black086(),
                         &QvIMWaitRoomCloseOptionVC::onActCancel, &cancelBtn_);
  cancelArea_->setBorder(1, QvIMColor::_black016());

  QPointer<QWidget> guard(root);
  platform::ui::followSuperview(contentView_, root, [this, guard] {
    if (guard) layoutCard();
  });
}

int QvIMWaitRoomCloseOptionVC::msgHeight() const {
  return int(std::ceil(msgLbl_->fittingHeight(kCardWidth - 2 * kTextInset)));
}

QSize QvIMWaitRoomCloseOptionVC::cardSize() const {
  return QSize(kCardWidth, kTitleTop + kTitleHeight + kMsgGap + msgHeight() + kFirstAreaGap + 3 * kAreaHeight +
                               2 * kAreaGap + kBottomInset);
}

void QvIMWaitRoomCloseOptionVC::layoutCard() {
  const QSize card = cardSize();
  QWidget* root = view();
  contentView_->setGeometry((root->width() - card.width()) / 2, (root->height() - card.height()) / 2, card.width(),
                            card.height());
  titleLbl_->setGeometry(0, kTitleTop, kCardWidth, kTitleHeight);
  const int msgTop = kTitleTop + kTitleHeight + kMsgGap;
  const int msgH = msgHeight();
  msgLbl_->setGeometry(kTextInset, msgTop, kCardWidth - 2 * kTextInset, msgH);
  int areaTop = msgTop + msgH + kFirstAreaGap;
  for (platform::ui::Box* area : {leaveArea_, endArea_, cancelArea_}) {
    area->setGeometry(kAreaInset, areaTop, kCardWidth - 2 * kAreaInset, kAreaHeight);
    areaTop += kAreaHeight + kAreaGap;
  }
  for (platform::ui::Button* button : {leaveBtn_, endBtn_, cancelBtn_}) {
    const QWidget* area = button->parentWidget();
    const int height = std::min(area->height(), button->sizeHint().height());
    button->setGeometry(kButtonInset, (area->height() - height) / 2, area->width() - 2 * kButtonInset, height);
  }
}

void QvIMWaitRoomCloseOptionVC::presentOnVc(const std::shared_ptr<platform::ui::ViewController>& controller) {
  layoutCard();
  setPreferredContentSize(QSizeF(contentView_->size()));
  if (controller) controller->presentViewControllerAsSheet(shared_from_this());
}

void QvIMWaitRoomCloseOptionVC::dismiss() { dismissController(); }

void QvIMWaitRoomCloseOptionVC::onActEnter() { choose(wait_room_close_option::kEnterLog, allEnterBlock_); }

void QvIMWaitRoomCloseOptionVC::onActRemove() { choose(wait_room_close_option::kRemoveLog, allRemoveBlock_); }

void QvIMWaitRoomCloseOptionVC::onActCancel() { choose(nullptr, cancelBlock_); }

void QvIMWaitRoomCloseOptionVC::choose(const char* logLine, const Block& block) {
  if (chosen_) return;
  chosen_ = true;
  // The presenter holds the sheet; keep it alive past its own dismissal.
  auto keep = shared_from_this();
  if (logLine) WdSDKFlowLogManager::sharedInstance().insertInfoLog(logLine);
  if (block) {
    // A copy: the handler may clear or replace the blocks.
    Block run = block;
    run();
  }
  dismiss();
}
