#include "platform/ui/screen.h"

#include "platform/ui/geometry.h"

#include <QGuiApplication>
#include <QScreen>

namespace platform::ui {
namespace {

std::optional<std::vector<Screen>>& listedScreens() {
  static std::optional<std::vector<Screen>> list;
  return list;
}

}  // namespace

std::vector<Screen> screens() {
  if (listedScreens()) return *listedScreens();
  std::vector<Screen> list;
  // Qt lists the primary screen first.
  for (const QScreen* screen : QGuiApplication::screens()) {
    list.push_back(Screen{screenRectFromQt(QRectF(screen->geometry())), screenRectFromQt(QRectF(screen->availableGeometry()))});
  }
  return list;
}

ScopedScreens::ScopedScreens(std::vector<Screen> list) : previous_(std::move(listedScreens())) {
  listedScreens() = std::move(list);
}

ScopedScreens::~ScopedScreens() { listedScreens() = std::move(previous_); }

}  // namespace platform::ui
