// Renders of the meeting-time prompts: exit options, the service's end
// notice, the extension offer and the watermark confirmation.
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/ui/dialogs/qvim_end_meeting_option_vc.h"
#include "app/ui/dialogs/qvim_extend_cell.h"
#include "app/ui/dialogs/qvim_extend_item.h"
#include "app/ui/dialogs/qvim_meeting_extend_alert_ctrl.h"
#include "app/ui/dialogs/qvim_sensitive_alert_ctrl.h"
#include "app/ui/dialogs/qvim_water_mark_info_alert.h"
#include "app/ui/kit/qvim_color.h"
#include "platform/ui/box.h"
#include "tools/ui_snapshots/snapshots.h"

#include <string>
#include <vector>

namespace {

// Builds the first `count` rows of the table, each a label with its length in seconds: 2 gives 900
// and 1800. Zero gives an empty list; more than 4 would read past the table.
QvIMExtendItem::List extendChoices(int count) {
  static const std::pair<const char*, long> all[] = {{"15分钟", 900}, {"30分钟", 1800}, {"60分钟", 3600}, {"120分钟", 7200}};
  QvIMExtendItem::List list;
  for (int i = 0; i < count; ++i) list.push_back(QvIMExtendItem::createWithTitle(QString::fromUtf8(all[i].first), all[i].second));
  return list;
}

// Only the account id and name are filled in. The id is what the watermark scenes list in their
// arrays.
std::shared_ptr<QvMUserModel> participant(const std::string& id, const std::string& name) {
  auto user = std::make_shared<QvMUserModel>();
  user->setAccountId(id);
  user->setName(name);
  return user;
}

}  // namespace

CORANDEL_SNAPSHOT_GROUP(meetingTimeDialogs) {
  auto& shots = context.shots;
  const auto& meeting = context.meeting;
  const auto& root = context.root;
  {
    auto options = QvIMEndMeetingOptionVC::create();
    options->presentOnVc(root);
    shots.save(meeting->window(), "end_meeting_options");
    shots.save(options->view(), "end_meeting_options_card");
    options->dismiss();
  }
  {
    auto alert = QvIMSensitiveAlertCtrl::createWithDetail(QStringLiteral("因会议内容违规，会议将在（10S）后结束"), 10, nullptr);
    alert->showAlertOnVC(root);
    // One countdown step is made by hand, taking the alert from 10 to 9 without waiting a second.
    // The number passed to createWithDetail is separate from the one written in the text, so the
    // two must agree.
    alert->discountAction();
    shots.save(alert->view(), "sensitive_alert_9s");
    alert->closeAction();
  }
  {
    // The longer text shows how the card copes with several lines. No countdown step is made, so
    // it is saved as first shown.
    auto alert = QvIMSensitiveAlertCtrl::createWithDetail(
        QStringLiteral("因会议内容涉及敏感信息，系统将在（60S）后结束本次会议，请各位参会人知悉并尽快保存资料"), 60, nullptr);
    alert->showAlertOnVC(root);
    shots.save(alert->view(), "sensitive_alert_long");
    alert->closeAction();
  }
  {
    // Starts with no choices: the text itself names the single 15-minute offer. The same alert is
    // refilled below, which also covers the change from one layout to the other.
    auto alert = QvIMMeetingExtendAlertCtrl::createWithDatasource(
        {}, QSizeF(260, 162), QStringLiteral("延长会议"),
        QStringLiteral("你的会议将在10分钟后结束，本次会议可延长15分钟，是否延长？"), QString(), QString(),
        QStringLiteral("确认延长"), QvIMColor::_1e64ff(), nullptr);
    alert->showAlertOnVC(root);
    shots.save(meeting->window(), "meeting_extend_single");
    shots.save(alert->contentView(), "meeting_extend_single_card");
    // The height grows with the list: 40 for each of 4 choices plus 170 gives 330. Change the
    // count in both places.
    alert->refreshWithDataSource(extendChoices(4), QSizeF(260, 40 * 4 + 170),
                                 QStringLiteral("你的会议将在10分钟后结束，是否要延长？"));
    // Index 2 is the 60-minute choice. It exists only after the refresh, because the alert was
    // created with an empty list.
    alert->datasource()[2]->cell()->clickAction();
    shots.save(alert->contentView(), "meeting_extend_choices_card");
    alert->dismissSelf();
  }
  {
    std::vector<std::shared_ptr<QvMUserModel>> users = {participant("a1", "张三"), participant("b2", "李四"),
                                                        participant("c3", "王五")};
    QStringList many;
    // Ids m0 to m39 are built twice, once for the user models and once for the array given to the
    // alert; the two spellings must stay the same.
    for (int i = 0; i < 40; ++i) {
      users.push_back(participant("m" + std::to_string(i), "低版本成员" + std::to_string(i)));
      many << QStringLiteral("m%1").arg(i);
    }
    // The lambda holds its own copy of the list, which keeps the 43 models alive until the
    // provider is replaced. It is installed before either alert is created.
    QvIMWaterMarkInfoAlert::setUserSetProvider([users] { return users; });
    // Leaves out b2, so the image shows whether the alert names just the listed accounts or
    // everybody in the set.
    auto alert = QvIMWaterMarkInfoAlert::createWithAccountIdArray({"a1", "c3"}, QStringLiteral("取消"),
                                                                  QStringLiteral("确定开启"), nullptr);
    alert->presentOnVc(root);
    shots.save(alert->view(), "water_mark_notice");
    alert->dismiss();
    auto tall = QvIMWaterMarkInfoAlert::createWithAccountIdArray(many, QStringLiteral("取消"),
                                                                 QStringLiteral("确定开启"), nullptr);
    tall->presentOnVc(root);
    shots.save(tall->view(), "water_mark_notice_scrolling");
    tall->dismiss();
    // The provider is static; clearing it releases the models and keeps these users out of later
    // groups.
    QvIMWaterMarkInfoAlert::setUserSetProvider(nullptr);
  }
}
