// Renders of the share source picker over the meeting window.
#include "app/rtc_bridge/qvm_screen_share_model.h"
#include "app/ui/window_chrome/qvm_screen_share_selection_view_ctl.h"
#include "platform/ui/collection_view.h"
#include "tools/ui_snapshots/snapshots.h"

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include <memory>
#include <vector>

namespace screen_share_picker_snapshots {
namespace {

// A desktop: a wallpaper, a task bar and two windows on it.
QImage desktopPicture(const QColor& top, const QColor& bottom) {
  QImage image(300, 188, QImage::Format_RGB32);
  QPainter painter(&image);
  QLinearGradient wallpaper(0, 0, 0, image.height());
  wallpaper.setColorAt(0, top);
  wallpaper.setColorAt(1, bottom);
  painter.fillRect(image.rect(), wallpaper);
  // The task bar takes the bottom 14 rows, from y = 174 to the image's end at 188.
  painter.fillRect(QRect(0, image.height() - 14, image.width(), 14), QColor(20, 20, 24));
  painter.fillRect(QRect(30, 30, 120, 80), QColor(240, 240, 240));
  painter.fillRect(QRect(30, 30, 120, 10), QColor(90, 90, 100));
  // This window starts at (140, 70), inside the first one, which reaches x = 149 and y = 109.
  // Being painted later, it covers that corner and looks like the front window.
  painter.fillRect(QRect(140, 70, 130, 90), QColor(250, 250, 250));
  painter.fillRect(QRect(140, 70, 130, 10), QColor(60, 120, 220));
  return image;
}

// A window: its title bar and some content in its colour.
QImage windowPicture(const QColor& colour, int shape) {
  QImage image(300, 220, QImage::Format_RGB32);
  // A new QImage holds uninitialised pixels, so the whole picture is filled before anything is
  // drawn on it.
  image.fill(QColor(248, 248, 248));
  QPainter painter(&image);
  painter.fillRect(QRect(0, 0, image.width(), 22), QColor(220, 220, 224));
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour);
  if (shape == 0) {
    // Six lines of text, each 30 narrower than the one above: widths run from 260 down to 110, at
    // y = 40 to 180.
    for (int row = 0; row < 6; ++row) painter.drawRect(QRect(20, 40 + row * 28, 260 - row * 30, 12));
  } else if (shape == 1) {
    painter.drawEllipse(QPoint(150, 120), 70, 70);
  } else {
    // Five chart bars standing on y = 200. Each top is 200 minus the bar's height, so the heights
    // grow from 44 to 132 and the feet stay level.
    for (int bar = 0; bar < 5; ++bar) painter.drawRect(QRect(40 + bar * 48, 200 - (bar + 2) * 22, 30, (bar + 2) * 22));
  }
  return image;
}

QImage icon(const QColor& colour) {
  QImage image(44, 44, QImage::Format_ARGB32);
  // Clearing to transparent keeps the corners outside the rounded square see-through, so the
  // tile's background shows there.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour);
  painter.drawRoundedRect(QRectF(2, 2, 40, 40), 9, 9);
  return image;
}

// Type 0 marks a window and type 1 a whole display. Displays are given no icon and fall back to
// the null default image.
std::shared_ptr<QvMScreenShareModel> source(uintptr_t id, int64_t type, const char* name, const QImage& thumb,
                                            const QImage& iconImage = QImage()) {
  auto model = std::make_shared<QvMScreenShareModel>();
  model->setSourceId(id);
  model->setType(type);
  model->setSourceName(name);
  model->setThumbImg(thumb);
  model->setIconImg(iconImage);
  return model;
}

// Sends a full left click straight to the widget, without moving the real pointer. The point is in
// the view's own coordinates and is mapped to the screen for the event's global position.
// sendEvent is synchronous, so the click has been handled when this returns.
void pressAt(QWidget* view, const QPointF& at) {
  QMouseEvent press(QEvent::MouseButtonPress, at, view->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(view, &press);
  // The held-buttons argument is NoButton here because, in a release event, the button being let
  // go no longer counts as held.
  QMouseEvent release(QEvent::MouseButtonRelease, at, view->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(view, &release);
}

}  // namespace
}  // namespace screen_share_picker_snapshots

CORANDEL_SNAPSHOT_GROUP(screenSharePicker) {
  using namespace screen_share_picker_snapshots;
  auto& shots = context.shots;
  auto picker = QvMScreenShareSelectionViewCtl::create();
  context.root->presentViewControllerAsSheet(picker);
  // Taken before setSources, so this shows the picker with nothing to offer yet.
  shots.save(picker->view(), "screen_share_picker_empty");
  // As the capture lists them: a window, both displays, two more windows.
  picker->setSources({
      source(11, 0, "文稿 - 季度汇报.docx", windowPicture(QColor(60, 120, 220), 0), icon(QColor(40, 90, 200))),
      source(1, 1, "Built-in Retina Display", desktopPicture(QColor(70, 110, 190), QColor(150, 80, 160))),
      source(2, 1, "DELL U2720Q", desktopPicture(QColor(40, 150, 120), QColor(30, 70, 110))),
      source(12, 0, "浏览器", windowPicture(QColor(230, 120, 40), 1), icon(QColor(230, 100, 30))),
      source(13, 0, "Spreadsheet with a rather long window title", windowPicture(QColor(40, 170, 80), 2),
             icon(QColor(30, 150, 60))),
  });
  shots.save(context.meeting->window(), "screen_share_picker_in_window");
  shots.save(picker->view(), "screen_share_picker");
  // The second window chosen, as a click on its tile does.
  auto* grid = picker->collectionView();
  // Both indexes count from zero, so this is the second item of the second section. The frame
  // comes from the grid and the click goes to the grid, so no mapping between widgets is needed.
  pressAt(grid, grid->frameForItemAtIndexPath({1, 1}).center());
  shots.save(picker->view(), "screen_share_picker_second_window");
  // The sheet sits on the shared meeting window, so it is dismissed before other groups use that
  // window.
  context.root->dismissViewController(picker.get());
}
