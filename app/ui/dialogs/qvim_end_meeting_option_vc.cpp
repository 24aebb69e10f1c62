#include "app/ui/dialogs/qvim_end_meeting_option_vc.h"

#include "app/core/wdsdk_flow_log_manager.h"
#include "app/ui/kit/qvim_color.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/fonts.h"
#include "platform/ui/geometry.h"
#include "platform/ui/text_field.h"

#include <QDebug>
#include <QPointer>

#include <cmath>

using platform::ui::AttributedString;
using platform::ui::systemFont;

namespace {

constexpr const char* kLeaveLog = "[mac-rtc] 点击 离开会议";
constexpr const char* kEndLog = "[mac-rtc] 点击 结束会议";

platform::ui::TextField* makeLabel(QWidget* parent, const AttributedString& text, int maxLines) {
  auto* label = new platform::ui::TextField(parent);
  label->setLineBreakMode(platform::ui::LineBreakMode::kWordWrapping);
  label->setMaximumNumberOfLines(maxLines);
  label->setAlignment(Qt::AlignHCenter);
  label->setAttributedStringValue(text);
  return label;
}

}  // namespace

const QString& QvIMEndMeetingOptionVC::kTitleText() {
  static const QString text = QStringLiteral("结束会议");
  return text;
}
const QString& QvIMEndMeetingOptionVC::kHintText() {
  static const QString text = QStringLiteral("如您不想结束会议，请在离开会议前指定 新的主持人");
  return text;
}
const QString& QvIMEndMeetingOptionVC::kMenuPathText() {
  static const QString text = QStringLiteral("成员管理>参会人列表>更多>设置主持人");
  return text;
}
const QString& QvIMEndMeetingOptionVC::kLeaveText() {
  static const QString text = QStringLiteral("离开会议");
  return text;
}
const QString& QvIMEndMeetingOptionVC::kEndText() {
  static const QString text = QStringLiteral("结束会议");
  return text;
}
const QString& QvIMEndMeetingOptionVC::kCancelText() {
  static const QString text = QStringLiteral("取消");
  return text;
}

std::shared_ptr<QvIMEndMeetingOptionVC> QvIMEndMeetingOptionVC::create() {
  std::shared_ptr<QvIMEndMeetingOptionVC> vc(new QvIMEndMeetingOptionVC);
  vc->setupSubviews();
  return vc;
}

QvIMEndMeetingOptionVC::~QvIMEndMeetingOptionVC() {
  qInfo().noquote() << QStringLiteral("-[QvIMEndMeetingOptionVC dealloc]");
}

QWidget* QvIMEndMeetingOptionVC::loadView() {
  auto* root = new QWidget;
  root->resize(kRootWidth, kRootHeight);
  return root;
}

void QvIMEndMeetingOptionVC::setupSubviews() {
  QWidget* root = view();
  contentView_ = new platform::ui::Box(root);
  contentView_->setFillColor(Qt::white);
  contentView_->setCornerRadius(kCardRadius);
  contentView_->setClipsToBounds(true);

  titleLbl_ = makeLabel(contentView_,
                        AttributedString(kTitleText(), systemFont(kLargeFontSize, QFont::Medium), QvIMColor::_black086(),
                                         Qt::AlignHCenter),
                        1);
  msgLbl_ = makeLabel(
      contentView_,
      AttributedString(kHintText(), systemFont(kSmallFontSize), QvIMColor::_black066(), Qt::AlignHCenter), 0);
  submsgLbl_ = makeLabel(
      contentView_,
      AttributedString(kMenuPathText(), systemFont(kSmallFontSize), QvIMColor::_black046(), Qt::AlignHCenter), 1);

  auto makeArea = [this](const QString& text, const QFont& font, const QColor& textColor, void (QvIMEndMeetingOptionVC::*act)(),
                         platform::ui::Button** button) {
    auto* area = new platform::ui::Box(contentView_);
    area->setCornerRadius(kAreaRadius);
    area->setClipsToBounds(true);
    *button = new platform::ui::Button(area);
    (*button)->setAttributedTitle(AttributedString(text, font, textColor, Qt::AlignHCenter));
    (*button)->setAction([this, act] { (this->*act)(); });
    return area;
  };
  leaveArea_ = makeArea(kLeaveText(), systemFont(kLargeFontSize, QFont::Medium), Qt::white,
                        &QvIMEndMeetingOptionVC::onActLeave, &leaveBtn_);
  leaveArea_->setFillColor(QvIMColor::_1e64ff());
  endArea_ = makeArea(kEndText(), systemFont(kLargeFontSize, QFont::Medium), QvIMColor::_ff4754(),
                      &QvIMEndMeetingOptionVC::onActEnd, &endBtn_);
  endArea_->setBorder(1, QvIMColor::_ff4754());
  cancelArea_ = makeArea(kCancelText(), systemFont(kLargeFontSize), QvIMColor::_black086(),
                         &QvIMEndMeetingOptionVC::onActCancel, &cancelBtn_);
  cancelArea_->setBorder(1, QvIMColor::_black016());

  QPointer<QWidget> guard(root);
  platform::ui::followSuperview(contentView_, root, [this, guard] {
    if (guard) layoutCard();
  });
}

QSize QvIMEndMeetingOptionVC::cardSize() const {
  const int hint = int(std::ceil(msgLbl_->fittingHeight(kCardWidth - 2 * kTextInset)));
  return QSize(kCardWidth, kTitleTop + kTitleHeight + kHintGap + hint + kMenuPathGap + kMenuPathHeight +
                               kFirstAreaGap + 3 * kAreaHeight + 2 * kAreaGap + kBottomInset);
}

void QvIMEndMeetingOptionVC::layoutCard() {
  const QSize card = cardSize();
  QWidget* root = view();
  contentView_->setGeometry((root->width() - card.width()) / 2, (root->height() - card.height()) / 2, card.width(),
                            card.height());
  const int textWidth = kCardWidth - 2 * kTextInset;
  titleLbl_->setGeometry(0, kTitleTop, kCardWidth, kTitleHeight);
  const int hintTop = kTitleTop + kTitleHeight + kHintGap;
  const int hintHeight = int(std::ceil(msgLbl_->fittingHeight(textWidth)));
  msgLbl_->setGeometry(kTextInset, hintTop, textWidth, hintHeight);
  const int pathTop = hintTop + hintHeight + kMenuPathGap;
  submsgLbl_->setGeometry(kTextInset, pathTop, textWidth, kMenuPathHeight);
  int areaTop = pathTop + kMenuPathHeight + kFirstAreaGap;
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

void QvIMEndMeetingOptionVC::presentOnVc(const std::shared_ptr<platform::ui::ViewController>& controller) {
  layoutCard();
  setPreferredContentSize(QSizeF(contentView_->size()));
  if (controller) controller->presentViewControllerAsSheet(shared_from_this());
}

void QvIMEndMeetingOptionVC::dismiss() { dismissController(); }

void QvIMEndMeetingOptionVC::onActLeave() { choose(kLeaveLog, leaveBlock_); }

void QvIMEndMeetingOptionVC::onActEnd() { choose(kEndLog, endBlock_); }

void QvIMEndMeetingOptionVC::onActCancel() { choose(nullptr, cancelBlock_); }

void QvIMEndMeetingOptionVC::choose(const char* logLine, Block block) {
  if (chosen_) return;
  chosen_ = true;
  // The presenter holds the sheet; keep it alive past its own dismissal.
  auto keep = shared_from_this();
  if (logLine) WdSDKFlowLogManager::sharedInstance().insertInfoLog(logLine);
  if (block) block();
  dismiss();
}
