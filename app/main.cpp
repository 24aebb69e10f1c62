// Corandel: one meeting client process per meeting, started by the host with
// the launch record as its argument.
#include "app/core/app_delegate.h"
#include "app/core/qv_pre_meeting_socket_mgr.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "mervo/mervo_sdk/include/nq_rtc_cloud_impl.h"
#include "platform/ui/application.h"
#include "platform/video/capture/virtual_camera_backend.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

int terminationPipe[2] = {-1, -1};

void onTerminationSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(terminationPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the client the way any other termination does
// (through applicationWillTerminate), not in the middle of a queue block.
// exit() rather than quit(): windows that refuse to close must not cancel it.
void routeTerminationSignals(QApplication& app) {
  if (::pipe2(terminationPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(terminationPipe[0], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::exit(0); });
  struct sigaction action {};
  action.sa_handler = &onTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

// The test setting's cameras in place of the machine's: "Virtual Camera",
// "Virtual Camera 2", ... in the setting's order. An entry that cannot be
// served is reported and left out; with none left the machine's cameras stay.
void installVirtualCameraFromEnvironment() {
  const char* variable = QvPreMeetingSocketMgr::kVirtualCameraEnvironmentVariable;
  const char* setting = std::getenv(variable);
  if (!setting || !*setting) return;
  std::vector<std::string> rejected;
  const auto entries = QvPreMeetingSocketMgr::virtualCamerasOf(setting, &rejected);
  for (const std::string& entry : rejected)
    std::fprintf(stderr, "%s: expected <width>x<height>:<path>, skipped \"%s\"\n", variable, entry.c_str());
  auto backend = platform::video::VirtualCameraBackend::create();
  int served = 0;
  for (const auto& entry : entries) {
    const std::string id = "virtual-camera-" + std::to_string(served);
    const std::string name = served == 0 ? "Virtual Camera" : "Virtual Camera " + std::to_string(served + 1);
    backend->addCamera(platform::video::VirtualCameraSpec::camera(
        id, name, {{entry.width, entry.height}, {640, 480}, {320, 240}}, 1, 30));
    if (!backend->setRawNv12File(id, entry.path, entry.width, entry.height)) {
      std::fprintf(stderr, "%s: no whole %dx%d frame in %s, skipped\n", variable, entry.width, entry.height,
                   entry.path.c_str());
      backend->removeCamera(id);
      continue;
    }
    ++served;
  }
  if (served == 0) return;
  backend->setAuthorizationStatus(platform::video::AuthorizationStatus::Authorized);
  platform::video::setBackend(backend);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  platform::ui::Application app(argc, argv);
  routeTerminationSignals(app.qt());
  installVirtualCameraFromEnvironment();
  // Only this binary links the RTC stack; the meeting window sets it up.
  QvMeetingManager::setRtcCloudSource([]() -> mervo::NqRTCCloud* { return mervo::NqRTCCloudImpl::getInstance(); });

  auto delegate = std::make_shared<AppDelegate>(arguments);
  QObject::connect(&app.qt(), &QCoreApplication::aboutToQuit, [delegate] { delegate->applicationWillTerminate(); });
  QTimer::singleShot(0, &app.qt(), [delegate] { delegate->applicationDidFinishLaunching(); });
  return app.exec();
}
