// Renders of the host's waiting-room views: the close options and the
// arrival banner.
#include "app/ui/kit/qv_meeting_screen_share_state.h"
#include "app/ui/waitroom/qvim_wait_room_close_option_vc.h"
#include "app/ui/waitroom/qvim_waitting_room_alert_view.h"
#include "platform/ui/box.h"
#include "tools/ui_snapshots/snapshots.h"

#include <QPalette>

#include <string>

// Two saves cover each view: one of the whole meeting window and one of the view alone, whose name
// ends in "_card". Both blocks and the loop take their views down again, because the meeting
// window is shared by the renders that follow.
CORANDEL_SNAPSHOT_GROUP(waitingRoomHostViews) {
  auto& shots = context.shots;
  const auto& meeting = context.meeting;
  {
    auto options = QvIMWaitRoomCloseOptionVC::create();
    options->presentOnVc(context.root);
    shots.save(meeting->window(), "wait_room_close_options");
    shots.save(options->view(), "wait_room_close_options_card");
    options->dismiss();
  }
  // The count becomes part of the file name, so 3 gives "waiting_room_banner_3" and
  // "waiting_room_banner_3_card", and 1000 cannot overwrite them.
  for (long count : {3L, 1000L}) {
    auto* banner = new QvIMWaittingRoomAlertView(nullptr);
    banner->setCurrentCount(count);
    banner->showOnWindow(meeting->window());
    const std::string suffix = std::to_string(count);
    shots.save(meeting->window(), ("waiting_room_banner_" + suffix).c_str());
    shots.save(banner, ("waiting_room_banner_" + suffix + "_card").c_str());
    banner->releaseTimer();
    delete banner;
  }
  {
    // While the host shares, the banner sits on the share toolbar's window.
    QWidget toolbar;
    toolbar.resize(600, 120);
    toolbar.setAutoFillBackground(true);
    QPalette palette = toolbar.palette();
    palette.setColor(QPalette::Window, QvIMColor::_28292a());
    toolbar.setPalette(palette);
    toolbar.show();
    // The sharing state is static, so it has to be set before showOnWindow, which is still handed
    // the meeting's window.
    QvMeetingScreenShareState::setAmiScreenSharing(true);
    QvMeetingScreenShareState::setShareWindow(&toolbar);
    auto* banner = new QvIMWaittingRoomAlertView(nullptr);
    banner->setCurrentCount(3);
    banner->showOnWindow(meeting->window());
    shots.save(&toolbar, "waiting_room_banner_on_share_toolbar");
    delete banner;
    // The state holds a raw pointer to a toolbar on this block's stack, so it is cleared before
    // the toolbar goes out of scope.
    QvMeetingScreenShareState::setShareWindow(nullptr);
    QvMeetingScreenShareState::setAmiScreenSharing(false);
  }
}
