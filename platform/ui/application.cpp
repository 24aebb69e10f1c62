#include "platform/ui/application.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QPalette>
#include <QStyleFactory>

#include <cstdlib>

namespace platform::ui {
namespace {

constexpr const char* kCjkFamilies[] = {"Noto Sans CJK SC", "Noto Sans CJK JP", "Noto Sans CJK TC"};
constexpr int kDefaultFontPixels = 13;

QPalette lightPalette() {
  QPalette p;
  p.setColor(QPalette::Window, QColor(0xEC, 0xEC, 0xEC));
  p.setColor(QPalette::WindowText, Qt::black);
  p.setColor(QPalette::Base, Qt::white);
  p.setColor(QPalette::AlternateBase, QColor(0xF5, 0xF5, 0xF5));
  p.setColor(QPalette::Text, Qt::black);
  p.setColor(QPalette::Button, QColor(0xEC, 0xEC, 0xEC));
  p.setColor(QPalette::ButtonText, Qt::black);
  p.setColor(QPalette::Highlight, QColor(0x1E, 0x64, 0xFF));
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::ToolTipBase, Qt::white);
  p.setColor(QPalette::ToolTipText, Qt::black);
  return p;
}

}  // namespace

void selectPlatformBeforeStart() {
  if (std::getenv("QT_QPA_PLATFORM")) return;
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!x11 || !*x11) && (!wayland || !*wayland)) setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

Application::Application(int& argc, char** argv) {
  selectPlatformBeforeStart();
  app_ = std::make_unique<QApplication>(argc, argv);
  // The client always shows the light appearance, whatever the desktop uses.
  if (QStyle* fusion = QStyleFactory::create("Fusion")) QApplication::setStyle(fusion);
  QApplication::setPalette(lightPalette());
  const QString family = uiFontFamily();
  if (!family.isEmpty()) {
    QFont font(family);
    font.setPixelSize(kDefaultFontPixels);
    QApplication::setFont(font);
  }
}

Application::~Application() {
  // Blocks still queued may own widgets, and Qt's own teardown deletes its
  // leftover events under the lock a widget's destructor takes again.
  QCoreApplication::removePostedEvents(nullptr);
}

int Application::exec() { return app_->exec(); }

QString Application::uiFontFamily() {
  const QStringList families = QFontDatabase::families();
  for (const char* name : kCjkFamilies) {
    if (families.contains(QString::fromLatin1(name))) return QString::fromLatin1(name);
  }
  return {};
}

}  // namespace platform::ui
