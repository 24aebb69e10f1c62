#include "app/ui/subtitles/qvim_subtitle_view_controller.h"

#include "platform/ui/box.h"

QvIMSubtitleViewController::QvIMSubtitleViewController() = default;
QvIMSubtitleViewController::~QvIMSubtitleViewController() = default;

QWidget* QvIMSubtitleViewController::loadView() {
  auto* root = new platform::ui::Box;
  root->setFillColor(Qt::white);
  return root;
}
