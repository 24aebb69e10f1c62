// Renders the dialogs, toasts and overlays offscreen into PNG files:
//   corandel_ui_snapshots <output folder>
#include "app/core/qv_meeting_sdk_config.h"
#include "app/ui/kit/qv_meeting_screen_share_state.h"
#include "platform/ui/application.h"
#include "platform/ui/geometry.h"
#include "tools/ui_snapshots/snapshots.h"

#include <QCoreApplication>
#include <QEvent>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace snapshots {

namespace {

// The map is created on first use, so it exists whichever source file registers first during
// static initialisation. Its sorted keys give the run order: chromeSubtitleWindow comes before
// settingsWindow.
std::map<std::string, Group>& groups() {
  static std::map<std::string, Group> all;
  return all;
}

}  // namespace

// A second group of the same name replaces the first. The result only gives the macro's static
// constant a value.
bool registerGroup(const char* name, Group group) {
  groups()[name] = std::move(group);
  return true;
}

}  // namespace snapshots

int main(int argc, char** argv) {
  // Must come before the application is created, as Qt picks its platform plugin then.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  platform::ui::Application app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  QDir().mkpath(QString::fromLocal8Bit(argv[1]));
  snapshots::Snapshots shots(QString::fromLocal8Bit(argv[1]));

  auto meeting = std::make_shared<snapshots::MeetingWindow>();
  QvMeetingSdkConfig::shared().setMeetingWindowCtl(meeting);
  auto root = std::make_shared<platform::ui::ViewController>();
  root->view()->setParent(meeting->window());
  platform::ui::pinToEdges(root->view(), meeting->window());
  root->view()->show();
  QvMeetingScreenShareState::setRootViewController(root);

  snapshots::Context context{shots, meeting, root};
  for (const auto& [name, group] : snapshots::groups()) {
    std::printf("-- %s\n", name.c_str());
    group(context);
    // Toasts and overlays a group leaves behind would show in the next group's renders.
    for (QWidget* parent : {meeting->window(), root->view()}) {
      for (QWidget* child : parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        // The root view is spared because the following groups draw on it too.
        if (child != root->view()) child->deleteLater();
      }
    }
    // deleteLater only posts an event and main runs no event loop, so the deletions are carried
    // out here, before the next group.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return shots.failures() == 0 ? 0 : 1;
}
