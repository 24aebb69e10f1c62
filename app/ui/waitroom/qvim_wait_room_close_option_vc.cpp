/*
 * Fills a stacked option sheet with the texts and the two actions for closing the waiting room.
 * create() builds the object and then its subviews; after that the buttons lead to onActEnter() or
 * onActRemove(), which pass a log line and the matching stored handler to choose() in the base
 * class. Handlers may be set after create(), since they are read only when a choice is made.
 */
#include "app/ui/waitroom/qvim_wait_room_close_option_vc.h"

#include "app/ui/kit/qvim_color.h"
#include "platform/ui/fonts.h"

#include <QDebug>

using platform::ui::systemFont;

// Named, so the helpers cannot meet their namesakes in a batched build.
namespace wait_room_close_option {
namespace {

constexpr const char* kEnterLog = "[mac-rtc] 点击 关闭等候室-全部准入";
constexpr const char* kRemoveLog = "[mac-rtc] 点击 关闭等候室-全部移除";

}  // namespace
}  // namespace wait_room_close_option

const QString& QvIMWaitRoomCloseOptionVC::kTitleText() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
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
  // The constructor is protected, which rules out std::make_shared.
  std::shared_ptr<QvIMWaitRoomCloseOptionVC> vc(new QvIMWaitRoomCloseOptionVC);
  vc->setupSubviews();
  return vc;
}

QvIMWaitRoomCloseOptionVC::~QvIMWaitRoomCloseOptionVC() {
  qInfo().noquote() << QStringLiteral("-[QvIMWaitRoomCloseOptionVC dealloc]");
}

void QvIMWaitRoomCloseOptionVC::setupSubviews() {
  // This method hides the base method of the same name, hence the qualified call. The title is
  // limited to one line, while the question may wrap to kMsgMaxLines.
  QvIMStackedOptionSheet::setupSubviews(
      {
          {kTitleText(), systemFont(kFontSize, QFont::Medium), QvIMColor::_black086(), 1, kTitleTop, 0, kTitleHeight},
          {kMsgText(), systemFont(kFontSize), QvIMColor::_black066(), kMsgMaxLines, kMsgGap, kTextInset, 0},
      },
      {kEnterText(), kRemoveText(), kCancelText(), kFontSize, [this] { onActEnter(); }, [this] { onActRemove(); }});
}

// The handler may be empty: the choice then only closes the sheet.
void QvIMWaitRoomCloseOptionVC::onActEnter() { choose(wait_room_close_option::kEnterLog, allEnterBlock_); }

void QvIMWaitRoomCloseOptionVC::onActRemove() { choose(wait_room_close_option::kRemoveLog, allRemoveBlock_); }
