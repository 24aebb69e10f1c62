/*
 * Supplies the texts, colours and handlers of the host's exit prompt to the stacked option sheet,
 * which builds and lays out the views. A press on leave or end goes through the matching method to
 * the base's choose(), with a log line and the owner's block. Cancel has no handler here.
 */
#include "app/ui/dialogs/qvim_end_meeting_option_vc.h"

#include "app/ui/kit/qvim_color.h"
#include "platform/ui/fonts.h"

#include <QDebug>

using platform::ui::systemFont;

namespace end_meeting_option {
namespace {

// The tests count these exact texts in the flow log, so a change here has to be made there too.
constexpr const char* kLeaveLog = "[mac-rtc] 点击 离开会议";
constexpr const char* kEndLog = "[mac-rtc] 点击 结束会议";

}  // namespace
}  // namespace end_meeting_option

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
  // The constructor is protected, which rules out make_shared.
  std::shared_ptr<QvIMEndMeetingOptionVC> vc(new QvIMEndMeetingOptionVC);
  vc->setupSubviews();
  return vc;
}

QvIMEndMeetingOptionVC::~QvIMEndMeetingOptionVC() {
  qInfo().noquote() << QStringLiteral("-[QvIMEndMeetingOptionVC dealloc]");
}

void QvIMEndMeetingOptionVC::setupSubviews() {
  // The order of the rows matters, since submsgLbl() fetches the menu path as label 2. The hint
  // passes 0 as line limit and as height, so it grows with its wrapped text and pushes the rows
  // below it down.
  QvIMStackedOptionSheet::setupSubviews(
      {
          {kTitleText(), systemFont(kLargeFontSize, QFont::Medium), QvIMColor::_black086(), 1, kTitleTop, 0,
           kTitleHeight},
          {kHintText(), systemFont(kSmallFontSize), QvIMColor::_black066(), 0, kHintGap, kTextInset, 0},
          {kMenuPathText(), systemFont(kSmallFontSize), QvIMColor::_black046(), 1, kMenuPathGap, kTextInset,
           kMenuPathHeight},
      },
      {kLeaveText(), kEndText(), kCancelText(), kLargeFontSize, [this] { onActLeave(); }, [this] { onActEnd(); }});
}

// The block is read at the press, so an owner may set it after create().
void QvIMEndMeetingOptionVC::onActLeave() { choose(end_meeting_option::kLeaveLog, leaveBlock_); }

void QvIMEndMeetingOptionVC::onActEnd() { choose(end_meeting_option::kEndLog, endBlock_); }
