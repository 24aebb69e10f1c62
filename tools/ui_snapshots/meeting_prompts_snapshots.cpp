// Renders of the input sheet, the mute-all dialog and the invitation dialog.
#include "app/core/qv_meeting_pre_module_model.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"
#include "app/ui/dialogs/qvim_attendee_all_mute_alert_ctrl.h"
#include "app/ui/dialogs/qvim_input_sheet_vc.h"
#include "app/ui/dialogs/qvim_invite_attendee_alert_ctrl.h"
#include "app/ui/kit/qv_meeting_screen_share_state.h"
#include "platform/ui/window.h"
#include "tools/ui_snapshots/snapshots.h"

#include <QCheckBox>
#include <QLineEdit>

namespace {

// Puts the data behind the invitation scenes into process-wide state: the room manager's entry and
// meeting models, the local user's name and the dialog's static download link. Call it before
// createWithMeetingInfo, which receives no meeting data as arguments. Both models are replaced by
// new ones on each call, so a second call changes the inviter and carries no other edits over.
void fillRoom(const std::string& inviter) {
  QvMeetingCrtRoomInfoMgr& room = QvMeetingCrtRoomInfoMgr::shared();
  auto entry = std::make_shared<QvMeetingPreModuleModel>();
  entry->setJoinUrl("https://meet.example.test/j/8812345678?pwd=246810");
  entry->setPmi("8812345678");
  entry->setPassword("246810");
  room.setPreModel(entry);
  auto info = std::make_shared<QvMeetingSocketModel_MeetingInfo>();
  info->setStartTime("1766124000000");
  room.setMeetingInfoModel(info);
  QvMeetingManager::shared().myself()->setName(inviter);
  QvIMInviteAttendeeAlertCtrl::setDownloadLink(QStringLiteral("https://meet.example.test/download"));
}

}  // namespace

// Every scene presents its own dialog on the same root and takes it down before its block ends,
// since a dialog left up could appear in the next shot of the whole window.
CORANDEL_SNAPSHOT_GROUP(meetingPrompts) {
  auto& shots = context.shots;
  const auto& meeting = context.meeting;
  const auto& root = context.root;
  // Input sheet: empty (placeholder, pale after an edit), with a name, one button.
  {
    auto sheet = QvIMInputSheetVC::create(QStringLiteral("修改名称"), QString(), QStringLiteral("请输入"),
                                          QStringLiteral("取消"), QStringLiteral("确认修改"), 50, nullptr);
    sheet->presentOnVc(root);
    shots.save(meeting->window(), "input_sheet_on_meeting");
    shots.save(sheet->view(), "input_sheet_empty");
    // Typing one character and deleting it ends at empty text again, but each step sends the
    // field's change signals. The untouched sheet saved above has not been through them, so this
    // is a separate state.
    sheet->inputText()->insert(QStringLiteral("x"));
    sheet->inputText()->backspace();
    shots.save(sheet->view(), "input_sheet_pale_confirm");
    sheet->dismiss();
  }
  {
    // This overload has one string more: the current name goes third, ahead of the placeholder.
    // Without it the call would match the seven-argument form, where the third string is the
    // placeholder.
    auto sheet = QvIMInputSheetVC::create(QStringLiteral("修改名称"), QString(), QStringLiteral("张三 (Zhang San)"),
                                          QStringLiteral("请输入"), QStringLiteral("取消"), QStringLiteral("确认修改"),
                                          50, nullptr);
    sheet->presentOnVc(root);
    shots.save(sheet->view(), "input_sheet_with_name");
    sheet->dismiss();
  }
  {
    auto sheet = QvIMInputSheetVC::create(QStringLiteral("修改名称"), QString(), QStringLiteral("请输入"),
                                          QStringLiteral("取消"), QStringLiteral("确认修改"), 50, nullptr);
    sheet->setHideCancelBtn(true);
    sheet->presentOnVc(root);
    // Inserts 60 copies of one character, ten more than the 50 passed to create, to drive the
    // field to its limit.
    sheet->inputText()->insert(QString(60, QChar(0x540D)));
    shots.save(sheet->view(), "input_sheet_one_button_at_limit");
    sheet->dismiss();
  }
  // Mute-all: sheet, unchecked, own window while sharing.
  {
    auto dialog = QvIMAttendeeAllMuteAlertCtrl::create(QStringLiteral("取消"), QStringLiteral("全员静音"), nullptr);
    dialog->presentOnVc(root);
    shots.save(meeting->window(), "all_mute_on_meeting");
    shots.save(dialog->view(), "all_mute_sheet");
    // A click toggles the box and emits the same signals as a user's press, so the ticked state
    // has to be saved before it.
    dialog->checkbox()->click();
    shots.save(dialog->view(), "all_mute_unchecked");
    dialog->dismiss();
  }
  {
    // The sharing flag is static. It is set before the dialog is created and presented, and
    // cleared after dismissal so that later scenes present on the meeting again.
    QvMeetingScreenShareState::setAmiScreenSharing(true);
    auto dialog = QvIMAttendeeAllMuteAlertCtrl::create(QStringLiteral("取消"), QStringLiteral("全员静音"), nullptr);
    dialog->presentOnVc(root);
    // If the dialog has no window of its own, this image is skipped and nothing is printed.
    if (auto window = dialog->presentWindow()) shots.save(window->widget(), "all_mute_own_window");
    dialog->dismiss();
    QvMeetingScreenShareState::setAmiScreenSharing(false);
  }
  // Invitation: sheet, in-window form, long inviter name.
  fillRoom("王五");
  {
    auto dialog = QvIMInviteAttendeeAlertCtrl::createWithMeetingInfo(false, nullptr);
    dialog->presentOnVc(root);
    shots.save(meeting->window(), "invite_on_meeting");
    shots.save(dialog->view(), "invite_sheet");
    dialog->dismiss();
  }
  {
    auto dialog = QvIMInviteAttendeeAlertCtrl::createWithMeetingInfo(true, nullptr);
    QWidget* view = dialog->view();
    // This form is not presented on the root, so the scene gives the view the dialog's own card
    // size and shows and hides it by hand.
    view->resize(dialog->cardSize());
    view->show();
    shots.save(view, "invite_in_window");
    view->hide();
  }
  fillRoom("一位名字非常非常长的参会人（市场部·华东区·上海分公司）");
  {
    auto dialog = QvIMInviteAttendeeAlertCtrl::createWithMeetingInfo(false, nullptr);
    dialog->presentOnVc(root);
    shots.save(dialog->view(), "invite_long_name");
    dialog->dismiss();
  }
  // The link and the room models outlive the dialogs, so both are cleared for the groups that run
  // later.
  QvIMInviteAttendeeAlertCtrl::setDownloadLink(QString());
  QvMeetingCrtRoomInfoMgr::shared().resetForTesting();
}
