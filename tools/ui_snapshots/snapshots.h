/*
 * Sets up the fixed-size meeting window, the PNG writer and the registration hook that the
 * snapshot groups build on. A group written with the macro below registers itself during static
 * initialisation, and main later calls it with a Context that holds the shared writer, window and
 * root controller. A failed write is counted, not thrown, so the run goes on and main turns the
 * count into its exit code.
 */
#pragma once

// What every group of offscreen renders shares: the meeting window with its
// root controller, and the writer of the PNG files.

#include "app/core/qv_window_controller.h"
#include "app/ui/kit/qvim_color.h"
#include "platform/ui/view_controller.h"

#include <QApplication>
#include <QDir>
#include <QPalette>
#include <QWidget>

#include <cstdio>
#include <functional>
#include <memory>

namespace snapshots {

constexpr int kWindowWidth = 940;
constexpr int kWindowHeight = 680;

class MeetingWindow final : public QvWindowController {
 public:
  MeetingWindow() {
    window_.resize(kWindowWidth, kWindowHeight);
    window_.setAutoFillBackground(true);
    QPalette palette = window_.palette();
    palette.setColor(QPalette::Window, QvIMColor::_1d1d1d());
    window_.setPalette(palette);
    window_.show();
  }
  // The window belongs to this object, so callers must not delete the pointer.
  QWidget* window() const override { return const_cast<QWidget*>(&window_); }
  QWidget window_;
};

class Snapshots {
 public:
  explicit Snapshots(QString folder) : folder_(std::move(folder)) {}

  void save(QWidget* widget, const char* name) {
    // Pending layout and paint events are handled first, so the grab shows the settled state.
    QApplication::processEvents();
    const QString path = QDir(folder_).filePath(QString::fromLatin1(name) + QStringLiteral(".png"));
    const bool ok = widget->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    failures_ += ok ? 0 : 1;
  }
  int failures() const { return failures_; }

 private:
  QString folder_;
  int failures_ = 0;
};

struct Context {
  Snapshots& shots;
  std::shared_ptr<MeetingWindow> meeting;
  std::shared_ptr<platform::ui::ViewController> root;
};

// Each source file of this tool registers its renders; they run in name order.
using Group = std::function<void(Context& context)>;
bool registerGroup(const char* name, Group group);

}  // namespace snapshots

// The function is declared first so the initialiser can pass it on. Names must be unique across
// the tool, as they are the registry's keys.
#define CORANDEL_SNAPSHOT_GROUP(name)                                                  \
  static void name(snapshots::Context& context);                                      \
  [[maybe_unused]] static const bool name##Registered = snapshots::registerGroup(#name, name); \
  static void name(snapshots::Context& context)
