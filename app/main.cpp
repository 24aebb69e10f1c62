// Corandel: one meeting client process per meeting, started by the host with
// the launch record as its argument.
#include "platform/ui/application.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char** argv) {
  platform::ui::Application app(argc, argv);
  // Nothing to run yet beyond the toolkit: leave the event loop at once.
  QTimer::singleShot(0, &app.qt(), [] { QCoreApplication::exit(0); });
  return app.exec();
}
