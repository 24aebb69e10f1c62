// Renders of the meeting window's header bar.
#include "app/core/qv_meeting_sdk_config.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/window_chrome/qvim_header_view.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_queue.h"
#include "platform/net/wifi_client.h"
#include "platform/ui/button.h"
#include "platform/ui/image_view.h"
#include "tools/ui_snapshots/snapshots.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEnterEvent>

#include <chrono>

namespace header_bar_snapshots {
namespace {

void hover(QWidget* element) {
  const QPointF at(element->width() / 2.0, element->height() - 2.0);
  QEnterEvent event(at, at, element->mapToGlobal(at));
  QCoreApplication::sendEvent(element, &event);
}

}  // namespace
}  // namespace header_bar_snapshots

CORANDEL_SNAPSHOT_GROUP(headerBar) {
  using namespace std::chrono_literals;
  namespace dispatch = platform::dispatch;
  auto& shots = context.shots;
  const auto clock = std::make_shared<dispatch::ManualClock>();
  const dispatch::ScopedClock scopedClock(clock);
  // No Wi-Fi report in a render.
  const platform::net::ScopedWifiClient wifi(std::make_shared<platform::net::VirtualWifiClient>());
  QvMeetingSdkConfig::shared().setPmi("836 492 175");
  // The offscreen pointer rests at (10, 10), over the network icon.
  const QPoint pointer = QCursor::pos();
  QCursor::setPos(-1000, -1000);

  struct Layout {
    const char* name;
    int width;
    bool fullScreen;
  };
  // The window's width, and the width of a 1440-point screen in full screen.
  for (const Layout& layout :
       {Layout{"header_bar_normal", snapshots::kWindowWidth, false}, Layout{"header_bar_full_screen", 1440, true}}) {
    QvIMHeaderView header;
    header.resize(layout.width, QvIMHeaderView::kHeight);
    header.updateFullScreenBtn(layout.fullScreen);
    header.voiceVolumeLabel()->setText(QStringLiteral("正在说话：李明"));
    header.show();
    for (int i = 0; i < 59; ++i) {
      clock->advance(1s);
      dispatch::runMainQueueUntilIdle();
    }
    shots.save(&header, layout.name);
    header.stopTimer();
  }
  {
    // Every hover area lit, to show the sizes of the icon, the meeting
    // number, the duration and the button.
    QvIMHeaderView header;
    header.resize(snapshots::kWindowWidth, QvIMHeaderView::kHeight);
    header.voiceVolumeLabel()->setText(QStringLiteral("正在说话：李明"));
    header.show();
    for (int i = 0; i < 3600; ++i) {
      clock->advance(1s);
      dispatch::runMainQueueUntilIdle();
    }
    for (QWidget* element : {static_cast<QWidget*>(header.wifiIcon()), header.pmiView(), header.timeView(),
                             static_cast<QWidget*>(header.fullscreenBtn())}) {
      header_bar_snapshots::hover(element);
    }
    shots.save(&header, "header_bar_hover_one_hour");
    header.stopTimer();
  }
  {
    // The header across the top of the meeting window's content.
    QWidget* content = context.root->view();
    auto* header = new QvIMHeaderView(content);
    header->setGeometry(0, 0, content->width(), QvIMHeaderView::kHeight);
    header->voiceVolumeLabel()->setText(QStringLiteral("正在说话：李明"));
    header->show();
    for (int i = 0; i < 59; ++i) {
      clock->advance(1s);
      dispatch::runMainQueueUntilIdle();
    }
    shots.save(context.meeting->window(), "header_bar_in_meeting_window");
    delete header;
  }
  QvMeetingSdkConfig::shared().setPmi("");
  QCursor::setPos(pointer);
}
