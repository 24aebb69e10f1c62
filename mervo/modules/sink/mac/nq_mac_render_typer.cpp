#include "mervo/modules/sink/mac/nq_mac_render_typer.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/modules/sink/mac/nq_mac_opengl_view.h"
#include "platform/dispatch/main_queue.h"
#include "platform/ui/geometry.h"

#include <QLayout>

namespace mervo {

namespace {
constexpr int32_t kNoContentView = -1;
constexpr int32_t kDefaultColorSpace = 3;

// Takes the view's widget out of the content view; the view keeps it.
void takeOutOfSuperview(NqMacOpenGLView& view) {
  if (view.hasSuperview()) platform::ui::detachFromSuperview(view.widget());
}
}  // namespace

NqMacRenderTyper::NqMacRenderTyper() {
  MERVO_LOG_INFO("[Mac]  %s", "-[NqMacRenderTyper init]");
  lastWidth_ = 0;
  lastHeight_ = 0;
  colorSpace_.store(kDefaultColorSpace);
}

NqMacRenderTyper::~NqMacRenderTyper() {
  MERVO_LOG_INFO("[Mac] NqMacRenderTyper dealloc in %d isMainThread", platform::dispatch::isMainThread());
  std::shared_ptr<NqMacOpenGLView> view = existingView();
  if (view && view->running()) {
    MERVO_LOG_INFO("[Mac] NqMacRenderTyper dealloc stop inner");
    stop();
  } else {
    MERVO_LOG_INFO("[Mac] NqMacRenderTyper dealloc no need stop inner");
  }
  {
    std::lock_guard<std::mutex> guard(members_mutex_);
    openGLView_.reset();
    contentView_.clear();
  }
  // The view owns a widget: its last reference goes on the GUI thread.
  if (view && !platform::dispatch::isMainThread()) {
    platform::dispatch::performOnMain([view = std::move(view)]() mutable { view.reset(); });
  }
  view.reset();
  MERVO_LOG_INFO("[Mac] NqMacRenderTyper dealloc out %d isMainThread", platform::dispatch::isMainThread());
}

int32_t NqMacRenderTyper::start() {
  MERVO_LOG_INFO("[Mac]  %s", "-[NqMacRenderTyper start]");
  if (!contentView()) {
    MERVO_LOG_ERROR("[Mac] start without contentView");
    return 0;
  }
  const bool onMain = platform::dispatch::isMainThread();
  if (onMain) {
    if (!startOnMain()) return 0;
  } else {
    // Whether the view runs is decided on the GUI thread, after the view
    // work queued before: a stop and start from the control thread in a row
    // leave it running.
    std::shared_ptr<NqMacRenderTyper> self = weak_from_this().lock();
    platform::dispatch::performOnMain([this, self] { (void)startOnMain(); });
  }
  MERVO_LOG_INFO("[Mac] %s %d isMainThread:%d", "-[NqMacRenderTyper start]", __LINE__, onMain);
  return 0;
}

bool NqMacRenderTyper::startOnMain() {
  std::shared_ptr<NqMacOpenGLView> view = existingView();
  if (view && view->running()) {
    if (view->hasSuperview()) {
      MERVO_LOG_ERROR("[Mac] start when _openGLView is running");
      return false;
    }
    // Still running from before its content view was released (the stop
    // then found none): it is placed in the new one and starts afresh.
    view->stopDisplay();
  }
  layoutRenderView();
  openGLView()->startDisplay();
  return true;
}

int32_t NqMacRenderTyper::stop() {
  MERVO_LOG_INFO("[Mac]  %s", "-[NqMacRenderTyper stop]");
  if (!contentView()) {
    MERVO_LOG_INFO("[Mac] stop without contentView");
    return 0;
  }
  std::shared_ptr<NqMacOpenGLView> view = existingView();
  if (platform::dispatch::isMainThread()) {
    if (!view || !view->running()) {
      MERVO_LOG_INFO("[Mac] stop when _openGLView is not running");
      return 0;
    }
    MERVO_LOG_INFO("[Mac] %s %d isMainThread: 1", "-[NqMacRenderTyper stop]", __LINE__);
    view->stopDisplay();
    takeOutOfSuperview(*view);
    return 0;
  }
  MERVO_LOG_INFO("[Mac] %s %d isMainThread: 0", "-[NqMacRenderTyper stop]", __LINE__);
  // Holds the view, never the host: a host released off the GUI thread stops
  // its view here after it is gone. A view a queued start is still to make
  // is found through the host, which that start keeps alive.
  std::weak_ptr<NqMacRenderTyper> host = weak_from_this();
  platform::dispatch::performOnMain([view, host] {
    std::shared_ptr<NqMacOpenGLView> target = view;
    if (!target) {
      if (std::shared_ptr<NqMacRenderTyper> alive = host.lock()) target = alive->existingView();
    }
    if (!target || !target->running()) {
      MERVO_LOG_INFO("[Mac] stop when _openGLView is not running");
      return;
    }
    target->stopDisplay();
    takeOutOfSuperview(*target);
  });
  return 0;
}

int32_t NqMacRenderTyper::pause() {
  MERVO_LOG_INFO("[Mac]  %s", "-[NqMacRenderTyper pause]");
  return 0;
}

int32_t NqMacRenderTyper::resume() {
  MERVO_LOG_INFO("[Mac]  %s", "-[NqMacRenderTyper resume]");
  return 0;
}

void NqMacRenderTyper::displayI420(const uint8_t* data, int32_t frameWidth, int32_t frameHeight, int32_t length) {
  std::shared_ptr<NqMacOpenGLView> view = existingView();
  if (!view || !view->running() || view->reshaping()) return;
  view->displayI420(data, frameWidth, frameHeight, length);
  std::shared_ptr<NqMacRenderTyper> self = weak_from_this().lock();
  if (!self) return;
  platform::dispatch::performOnMain([self] { self->sizeCheck(); });
}

void NqMacRenderTyper::sizeCheck() {
  const QPointer<QWidget> content = contentView();
  const int32_t width = content ? content->width() : 0;
  const int32_t height = content ? content->height() : 0;
  if (width == lastWidth_ && height == lastHeight_) return;
  lastWidth_ = width;
  lastHeight_ = height;
  std::lock_guard<std::mutex> guard(lock_);
  if (callBack_ && content) callBack_(content->width(), content->height());
}

int32_t NqMacRenderTyper::layoutRenderView() {
  const QPointer<QWidget> content = contentView();
  if (!content) {
    MERVO_LOG_INFO("[Mac] %s !_contentView is nil", "-[NqMacRenderTyper layoutRenderView]");
    return kNoContentView;
  }
  std::shared_ptr<NqMacOpenGLView> view = openGLView();
  QWidget* widget = view->widget();
  if (widget->parentWidget() != content) widget->setParent(content);
  widget->setGeometry(0, 0, content->width(), content->height());
  widget->show();
  if (QLayout* layout = content->layout()) layout->activate();
  std::lock_guard<std::mutex> guard(lock_);
  if (callBack_) callBack_(widget->width(), widget->height());
  return 0;
}

std::shared_ptr<NqMacOpenGLView> NqMacRenderTyper::openGLView() {
  std::shared_ptr<NqMacOpenGLView> made;
  {
    std::lock_guard<std::mutex> guard(members_mutex_);
    if (openGLView_) return openGLView_;
    made = std::make_shared<NqMacOpenGLView>();
    openGLView_ = made;
  }
  made->setColorSpace(colorSpace());
  return made;
}

void NqMacRenderTyper::setOpenGLView(std::shared_ptr<NqMacOpenGLView> view) {
  std::lock_guard<std::mutex> guard(members_mutex_);
  openGLView_ = std::move(view);
}

void NqMacRenderTyper::setSinkView(QWidget* view) {
  MERVO_LOG_INFO("[Mac]  %s %d isMainThread ", "-[NqMacRenderTyper setSinkView:]",
                 platform::dispatch::isMainThread());
  // Bound at once, so a start right after it from the control thread finds
  // the content view; its size is read on the GUI thread.
  setContentView(view);
  const QPointer<QWidget> held(view);
  std::shared_ptr<NqMacRenderTyper> self = weak_from_this().lock();
  platform::dispatch::performOnMain([this, self, held, isNull = view == nullptr] {
    if (!isNull && !held) return;
    lastWidth_ = held ? held->width() : 0;
    lastHeight_ = held ? held->height() : 0;
  });
}

void NqMacRenderTyper::setColorSpace(int32_t colorSpace) {
  MERVO_LOG_INFO("[Mac]  %s %d isMainThread ", "-[NqMacRenderTyper setColorSpace:]",
                 platform::dispatch::isMainThread());
  if (colorSpace_.exchange(colorSpace) == colorSpace) return;
  std::shared_ptr<NqMacOpenGLView> view = existingView();
  if (!view) return;
  std::shared_ptr<NqMacRenderTyper> self = weak_from_this().lock();
  platform::dispatch::performOnMain([this, self, view] { view->setColorSpace(this->colorSpace()); });
}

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

}  // namespace mervo
