#include "mervo/modules/sink/mac/nq_mac_opengl_view.h"

#include "mervo/modules/sink/mac/nq_mac_opengl_renderer.h"

#include <QWidget>

namespace mervo {

NqMacOpenGLView::NqMacOpenGLView() : renderer_(std::make_unique<NqMacOpenGLRenderer>()) {}
NqMacOpenGLView::~NqMacOpenGLView() = default;
QWidget* NqMacOpenGLView::widget() {
  if (!widget_) widget_ = new QWidget;
  return widget_;
}
void NqMacOpenGLView::startDisplay() { running_.store(true); }
void NqMacOpenGLView::stopDisplay() { running_.store(false); }
void NqMacOpenGLView::displayI420(const uint8_t*, int32_t, int32_t, int32_t) {}
void NqMacOpenGLView::drawView() {}
void NqMacOpenGLView::reshape() {}
void NqMacOpenGLView::reshapeImple() {}
void NqMacOpenGLView::setColorSpace(int32_t colorSpace) { renderer_->setColorSpace(colorSpace); }
bool NqMacOpenGLView::hasSuperview() const { return widget_ && widget_->parentWidget(); }
QImage NqMacOpenGLView::grabFrame() { return {}; }
void NqMacOpenGLView::setOpenGLAllowed(bool) {}
void NqMacOpenGLView::windowWillClose(QObject*) {}
void NqMacOpenGLView::windowChangeScreen() {}

}  // namespace mervo
