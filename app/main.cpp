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

// The test setting's camera in place of the machine's; a setting that
// cannot be served leaves the machine's cameras and says why.
void installVirtualCameraFromEnvironment() {
  const char* setting = std::getenv(QvPreMeetingSocketMgr::kVirtualCameraEnvironmentVariable);
  if (!setting || !*setting) return;
  int width = 0, height = 0, consumed = 0;
  if (std::sscanf(setting, "%dx%d:%n", &width, &height, &consumed) != 2 || consumed == 0 || width <= 0 ||
      height <= 0 || setting[consumed] == '\0') {
    std::fprintf(stderr, "%s: expected <width>x<height>:<path>\n", QvPreMeetingSocketMgr::kVirtualCameraEnvironmentVariable);
    return;
  }
  const std::string id = "virtual-camera-0";
  auto backend = platform::video::VirtualCameraBackend::create();
  backend->addCamera(platform::video::VirtualCameraSpec::camera(
      id, "Virtual Camera", {{width, height}, {640, 480}, {320, 240}}, 1, 30));
  if (!backend->setRawNv12File(id, setting + consumed, width, height)) {
    std::fprintf(stderr, "%s: no whole %dx%d frame in %s\n", QvPreMeetingSocketMgr::kVirtualCameraEnvironmentVariable,
                 width, height, setting + consumed);
    return;
  }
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
