#include "mervo/modules/sink/mac/nq_mac_render_typer.h"

namespace mervo {

NqMacRenderTyper::NqMacRenderTyper() = default;
NqMacRenderTyper::~NqMacRenderTyper() = default;

int32_t NqMacRenderTyper::start() { return 0; }
int32_t NqMacRenderTyper::stop() { return 0; }
int32_t NqMacRenderTyper::pause() { return 0; }
int32_t NqMacRenderTyper::resume() { return 0; }

void NqMacRenderTyper::displayI420(const uint8_t*, int32_t, int32_t, int32_t) {}

int32_t NqMacRenderTyper::layoutRenderView() { return -1; }

std::shared_ptr<NqMacOpenGLView> NqMacRenderTyper::openGLView() { return existingView(); }
void NqMacRenderTyper::setOpenGLView(std::shared_ptr<NqMacOpenGLView> view) {
  std::lock_guard<std::mutex> guard(members_mutex_);
  openGLView_ = std::move(view);
}

void NqMacRenderTyper::setSinkView(QWidget* view) { setContentView(view); }
void NqMacRenderTyper::setColorSpace(int32_t colorSpace) { colorSpace_.store(colorSpace); }

QPointer<QWidget> NqMacRenderTyper::contentView() const {
  std::lock_guard<std::mutex> guard(members_mutex_);
  return contentView_;
}
void NqMacRenderTyper::setContentView(QWidget* view) {
  std::lock_guard<std::mutex> guard(members_mutex_);
  contentView_ = view;
}

std::shared_ptr<NqMacOpenGLView> NqMacRenderTyper::existingView() const {
  std::lock_guard<std::mutex> guard(members_mutex_);
  return openGLView_;
}

void NqMacRenderTyper::sizeCheck() {}

}  // namespace mervo
