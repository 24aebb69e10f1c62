// Corandel: one meeting client process per meeting, started by the host with
// the launch record as its argument.
#include "app/core/app_delegate.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "mervo/mervo_sdk/include/nq_rtc_cloud_impl.h"
#include "platform/ui/application.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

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

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  platform::ui::Application app(argc, argv);
  routeTerminationSignals(app.qt());
  // Only this binary links the RTC stack; the meeting window sets it up.
  QvMeetingManager::setRtcCloudSource([]() -> mervo::NqRTCCloud* { return mervo::NqRTCCloudImpl::getInstance(); });

  auto delegate = std::make_shared<AppDelegate>(arguments);
  QObject::connect(&app.qt(), &QCoreApplication::aboutToQuit, [delegate] { delegate->applicationWillTerminate(); });
  QTimer::singleShot(0, &app.qt(), [delegate] { delegate->applicationDidFinishLaunching(); });
  return app.exec();
}
