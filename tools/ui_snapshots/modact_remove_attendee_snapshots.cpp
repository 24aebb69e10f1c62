// Renders of the removal dialog: from the attendee list, from a tile, one
// waiting person and everybody waiting; a long name ticked; its own window.
#include "app/ui/attendees/qvim_delete_attendee_alert_ctrl.h"
#include "app/ui/kit/qv_meeting_screen_share_state.h"
#include "platform/ui/window.h"
#include "tools/ui_snapshots/snapshots.h"

#include <QCheckBox>

CORANDEL_SNAPSHOT_GROUP(removeAttendeeDialog) {
  using Removal = QvIMDeleteAttendeeAlertCtrl::Removal;
  auto& shots = context.shots;
  const auto& meeting = context.meeting;
  const auto& root = context.root;
  // Each row pairs a removal kind with the name shown and the image's file name. Removing
  // everybody waiting concerns no single person, so its name is empty.
  const struct {
    Removal removal;
    const char* name;
    const char* file;
  } kinds[] = {
      {Removal::kAttendeeFromList, "王小明", "remove_attendee_from_list"},
      {Removal::kAttendeeFromTile, "王小明", "remove_attendee_from_tile"},
      {Removal::kWaitingPerson, "李四", "remove_waiting_person"},
      {Removal::kAllWaiting, "", "remove_all_waiting"},
  };
  for (const auto& kind : kinds) {
    auto dialog = QvIMDeleteAttendeeAlertCtrl::createForRemoval(kind.removal, kind.name, nullptr);
    dialog->presentOnVc(root);
    shots.save(dialog->view(), kind.file);
    dialog->dismiss();
  }
  {
    // Thirty characters test the fit of a long name. The box is clicked before the shot, which
    // takes in the whole window to show the card in place.
    auto dialog = QvIMDeleteAttendeeAlertCtrl::createForRemoval(
        Removal::kAttendeeFromTile, "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十", nullptr);
    dialog->presentOnVc(root);
    dialog->checkbox()->click();
    shots.save(meeting->window(), "remove_attendee_on_meeting_long_name_ticked");
    dialog->dismiss();
  }
  {
    // The sharing flag must be set before the dialog is presented for it to get its own window,
    // and cleared afterwards because it is static and would affect later groups.
    QvMeetingScreenShareState::setAmiScreenSharing(true);
    auto dialog = QvIMDeleteAttendeeAlertCtrl::createForRemoval(Removal::kAttendeeFromList, "王小明", nullptr);
    dialog->presentOnVc(root);
    // No window means no image, without a message.
    if (auto window = dialog->presentWindow()) shots.save(window->widget(), "remove_attendee_own_window");
    dialog->dismiss();
    QvMeetingScreenShareState::setAmiScreenSharing(false);
  }
}
