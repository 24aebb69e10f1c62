// Renders of the meeting-time tips, the meeting-information popover and the
// watermark.
#include "app/core/qv_meeting_pre_module_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"
#include "app/ui/dialogs/qvim_discout_toast_view.h"
#include "app/ui/dialogs/qvim_extend_discount_tip_view.h"
#include "app/ui/kit/qvim_color.h"
#include "app/ui/video_layout/qv_meeting_watermark_view.h"
#include "app/ui/window_chrome/qvim_meeting_info_pop_ctrl.h"
#include "platform/ui/box.h"
#include "tools/ui_snapshots/snapshots.h"

#include <QCoreApplication>
#include <QPalette>

namespace meeting_time_views_snapshots {
namespace {

// A meeting area of the given size in the meeting's dark colour, with a few
// grey tiles so the watermark shows over something.
void paintMeetingArea(QWidget& area, const QSize& size) {
  area.resize(size);
  // Has Qt fill the area with the palette's Window colour. palette() returns a copy, so the
  // changed one must be set back.
  area.setAutoFillBackground(true);
  QPalette palette = area.palette();
  palette.setColor(QPalette::Window, QvIMColor::_1d1d1d());
  area.setPalette(palette);
  // Whole-number division: 1440 x 900 gives cells of 480 x 300. The 4-pixel inset leaves tiles of
  // 472 x 292 with 8 pixels between neighbours. A size not divisible by three leaves a thin strip
  // at the right or bottom.
  const int tileWidth = size.width() / 3;
  const int tileHeight = size.height() / 3;
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) {
      auto* tile = new platform::ui::Box(&area);
      // The red part switches between 0x3a and 0x42 as row + column turns even or odd, giving a
      // faint chequerboard.
      tile->setFillColor(QColor(0x3a + 8 * ((row + column) % 2), 0x3c, 0x40));
      tile->setGeometry(column * tileWidth + 4, row * tileHeight + 4, tileWidth - 8, tileHeight - 8);
    }
  }
  // Shown last, so the tiles appear with their parent; a child added to a visible widget would
  // need its own show().
  area.show();
}

}  // namespace
}  // namespace meeting_time_views_snapshots

CORANDEL_SNAPSHOT_GROUP(meetingTimeViews) {
  using meeting_time_views_snapshots::paintMeetingArea;
  auto& shots = context.shots;
  const auto& meeting = context.meeting;
  const auto& root = context.root;

  {
    QvMeetingCrtRoomInfoMgr& room = QvMeetingCrtRoomInfoMgr::shared();
    auto entry = std::make_shared<QvMeetingPreModuleModel>();
    entry->setPmi("8812345678");
    entry->setPassword("246810");
    entry->setJoinUrl("https://meet.example.test/j/8812345678?invite=7f3c9a61d2e84b05a9c1f6e2d7b3a8c4&from=header");
    // Both models go into the shared room manager before the popover is created, as its create
    // call takes only a size and a null argument. The long query in the link tests the fit in 320
    // x 246.
    room.setPreModel(entry);
    room.setMeetingInfoModel(
        QvMeetingSocketModel_MeetingInfo::fromJson({{"startTime", "2025-12-19 14:05:00"}, {"lock", "off"}}));
    auto pop = QvIMMeetingInfoPopCtrl::createWithDisplaySize(QSizeF(320, 246), nullptr);
    pop->displayFromSourceView(root->view());
    shots.save(pop->view(), "meeting_info_popover");
    pop->dismiss();
    room.resetForTesting();
  }
  {
    // 599 seconds is one short of ten minutes and 45 is under a minute, so the two tips cover both
    // ranges. The first is dismissed before the second is shown, so they don't overlap.
    auto tip = QvIMExtendDiscountTipView::showTipInfoWithTime(599, root->view());
    shots.save(meeting->window(), "extend_discount_tip_599_window");
    shots.save(tip->view(), "extend_discount_tip_599");
    tip->dismissSelf();
    tip = QvIMExtendDiscountTipView::showTipInfoWithTime(45, root->view());
    shots.save(tip->view(), "extend_discount_tip_45");
    tip->dismissSelf();
  }
  {
    // The notice goes up before the tip and both stay until the two shots are taken, so the window
    // image shows how they sit together.
    auto* notice = QvIMDiscoutToastView::showTipInfoWithTime(600, root->view());
    auto tip = QvIMExtendDiscountTipView::showTipInfoWithTime(599, root->view());
    shots.save(meeting->window(), "remaining_time_notice_with_tip_window");
    shots.save(notice, "remaining_time_notice");
    tip->dismissSelf();
    notice->dismissSelf();
  }
  {
    // A fixed screen size keeps the result independent of the machine's display. It is static, so
    // it is reset once both watermarks are saved.
    QvMeetingWatermarkView::setScreenSizeProvider([] { return QSizeF(1440, 900); });
    QWidget tiled;
    paintMeetingArea(tiled, QSize(1440, 900));
    QvMeetingWatermarkView::showWatermarkWithMsg(QStringLiteral("王五"), QStringLiteral("13800138000"), 1, &tiled);
    shots.save(&tiled, "watermark_tiled_1440x900");
    QWidget centred;
    paintMeetingArea(centred, QSize(snapshots::kWindowWidth, snapshots::kWindowHeight));
    // The third argument picks the layout: 1 for the tiled image above, 0 for this centred one.
    // The 14-character name tests a long line.
    QvMeetingWatermarkView::showWatermarkWithMsg(QStringLiteral("一二三四五六七八九十甲乙丙丁"), QStringLiteral("5678"), 0,
                                                 &centred);
    shots.save(&centred, "watermark_centred");
    QvMeetingWatermarkView::setScreenSizeProvider(nullptr);
  }
}
