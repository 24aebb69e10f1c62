#pragma once

#include <QString>

#include <memory>

class QApplication;

namespace platform::ui {

// The toolkit's process bootstrap: one QApplication with the light appearance
// and the CJK-capable UI font. Offscreen when there is no display, so the
// client also runs on a headless machine.
class Application {
 public:
  Application(int& argc, char** argv);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  QApplication& qt() { return *app_; }
  int exec();

  // The family used for "System N" fonts; empty when no CJK font is installed.
  static QString uiFontFamily();

 private:
  std::unique_ptr<QApplication> app_;
};

// Chooses the Qt platform before the QApplication exists: keeps an explicit
// QT_QPA_PLATFORM, otherwise falls back to "offscreen" without a display.
void selectPlatformBeforeStart();

}  // namespace platform::ui
