#include "platform/ui/screen.h"

#include "platform/ui/geometry.h"

#include <QGuiApplication>
#include <QScreen>

namespace platform::ui {

std::vector<Screen> screens() {
  std::vector<Screen> list;
  // Qt lists the primary screen first.
  for (const QScreen* screen : QGuiApplication::screens()) {
    list.push_back(Screen{screenRectFromQt(QRectF(screen->geometry())), screenRectFromQt(QRectF(screen->availableGeometry()))});
  }
  return list;
}

}  // namespace platform::ui
