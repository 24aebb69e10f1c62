// Renders of the foot menu's device menus as the root controller builds
// them: the microphone menu (216 wide) with a failed microphone tagged and a
// device row under the pointer, and the camera menu (248 wide).
#include "app/ui/settings/qvim_media_pop_menu_vc.h"
#include "platform/ui/popover.h"
#include "tools/ui_snapshots/snapshots.h"

#include <QCoreApplication>

#include <memory>

namespace settings_media_pop_menu_snapshots {
namespace {

// Builds a device row. Devices pass true as the second argument, while the plain command rows
// further down pass false. The pid is set separately because create does not take it.
std::shared_ptr<QvIMMediaRowItem> device(const char* name, const char* pid, bool checked) {
  auto row = QvIMMediaRowItem::create(QString::fromUtf8(name), true, checked);
  row->setDevicePid(QString::fromUtf8(pid));
  return row;
}

// Saves the popover's window and closes it; with no popover or window, no picture is written and
// only pending events are delivered.
void shootMenu(snapshots::Snapshots& shots, const std::shared_ptr<platform::ui::Popover>& popover, const char* name) {
  QCoreApplication::processEvents();
  if (popover && popover->window()) {
    shots.save(popover->window(), name);
    popover->close();
  }
  QCoreApplication::sendPostedEvents();
  // Objects released with deleteLater may survive the plain call above, so their deletion is
  // requested by type before the next menu opens on the same anchor.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace settings_media_pop_menu_snapshots

CORANDEL_SNAPSHOT_GROUP(settingsMediaPopMenus) {
  namespace s = settings_media_pop_menu_snapshots;
  auto& shots = context.shots;
  QWidget* window = context.meeting->window();
  // An invisible-looking child of the meeting window that only gives the menus a place to point
  // at. The window outlives this group, so the anchor is deleted by hand at the end.
  auto* anchor = new QWidget(window);
  anchor->setGeometry(300, 600, 24, 24);
  anchor->show();

  {
    // Kept in a variable because its tag must be set before the row goes into the section list.
    auto failed = s::device("USB Audio Device", "mic-usb-2", false);
    failed->setShowTag(true);
    // The two device sections have one checked row each, the first microphone and the second
    // speaker. The commands form a third section with an empty title.
    QvIMMediaSectionItems sections = {
        QvIMMediaSectionItem::create(QStringLiteral("选择麦克风"),
                                     {s::device("MacBook Pro麦克风", "mic-builtin", true), failed}, nullptr),
        QvIMMediaSectionItem::create(QStringLiteral("选择扬声器"),
                                     {s::device("MacBook Pro扬声器", "spk-builtin", false),
                                      s::device("外接耳机扬声器", "spk-usb", true)},
                                     nullptr),
        QvIMMediaSectionItem::create(QString(),
                                     {QvIMMediaRowItem::create(QStringLiteral("测试麦克风扬声器"), false, false),
                                      QvIMMediaRowItem::create(QStringLiteral("音频设置"), false, false)},
                                     nullptr)};
    auto menu = std::make_shared<QvIMMediaPopMenuVC>(sections, QSizeF(216, 264));
    // The popover is held here, instead of being passed straight on as for the camera menu,
    // because a row has to be hovered between opening and shooting.
    auto popover = menu->displayFromSourceView(anchor);
    QCoreApplication::processEvents();
    // The rows are shared pointers, so the local list still reaches the rows on display. This is
    // the unchecked MacBook speaker; calling its handler directly gives the hover look without a
    // real pointer.
    sections[1]->rowArray()[0]->cell()->mouseEntered();
    s::shootMenu(shots, popover, "settings_media_pop_menu_microphone");
  }
  {
    QvIMMediaSectionItems sections = {
        QvIMMediaSectionItem::create(QStringLiteral("选择摄像头"),
                                     {s::device("FaceTime高清摄像头（内建）", "cam-builtin", true),
                                      s::device("Corandel Virtual Camera", "cam-virtual", false)},
                                     nullptr),
        QvIMMediaSectionItem::create(QString(), {QvIMMediaRowItem::create(QStringLiteral("视频设置"), false, false)},
                                     nullptr)};
    auto menu = std::make_shared<QvIMMediaPopMenuVC>(sections, QSizeF(248, 240));
    // The menu stays in a local variable until the block ends, so it outlives the popover being
    // shot and closed.
    s::shootMenu(shots, menu->displayFromSourceView(anchor), "settings_media_pop_menu_camera");
  }
  delete anchor;
}
