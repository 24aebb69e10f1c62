/*
 * Shows I420 frames in a Qt widget, drawn either by OpenGL or by a CPU conversion painted with
 * QPainter. displayI420 stages a frame under contextLock_ and asks the main thread for an update;
 * the widget's paint event then calls paint, which takes the same lock to draw or copy the staged
 * frame. Widgets, the window observer and posted tasks hold the view weakly, so the view must be
 * owned by a shared_ptr. If the shaders cannot be built, fallBackToRaster swaps the GL widget for
 * a raster one.
 */
#include "mervo/modules/sink/mac/nq_mac_opengl_view.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/modules/sink/mac/nq_mac_opengl_renderer.h"
#include "mervo/modules/sink/mac/nq_mac_yuv_raster.h"
#include "platform/dispatch/main_queue.h"

#include <QCloseEvent>
#include <QEvent>
#include <QOffscreenSurface>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QOpenGLWidget>
#include <QPainter>
#include <QScreen>
#include <QSurfaceFormat>
#include <QWidget>
#include <QWindow>

#include <cmath>
#include <utility>

namespace mervo {
namespace {

// Consulted only when a widget is made, so changing it leaves an existing widget as it is.
std::atomic<bool> gOpenGLAllowed{true};

// The availability check and the GL widget share this format, so the check tries the kind of
// context the widget will ask for. Version 4.1 core matches the renderer's shaders and function
// table.
QSurfaceFormat coreFormat() {
  QSurfaceFormat format;
  format.setRenderableType(QSurfaceFormat::OpenGL);
  format.setVersion(4, 1);
  format.setProfile(QSurfaceFormat::CoreProfile);
  format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
  format.setDepthBufferSize(24);
  format.setSwapInterval(1);
  return format;
}

// Whether a 4.1 core context can be made and made current; asked once.
bool coreContextAvailable() {
  static const bool available = [] {
    // These platforms make a context whenever a display is around, yet cannot
    // compose a GL widget into a window: its first flush crashes.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return false;
    QOpenGLContext context;
    context.setFormat(coreFormat());
    if (!context.create()) return false;
    // create() can succeed with less than was requested, so the format actually made is what
    // counts. The pair compares major before minor: 3.3 and 4.0 are refused, 4.1 and 4.6 pass.
    const QSurfaceFormat made = context.format();
    if (made.renderableType() != QSurfaceFormat::OpenGL || made.profile() != QSurfaceFormat::CoreProfile ||
        std::make_pair(made.majorVersion(), made.minorVersion()) < std::make_pair(4, 1)) {
      return false;
    }
    QOffscreenSurface surface;
    surface.setFormat(made);
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface)) return false;
    context.doneCurrent();
    return true;
  }();
  return available;
}

int mainFlag() { return platform::dispatch::isMainThread() ? 1 : 0; }

}  // namespace

// The GL path: Qt gives the context, its framebuffer and the paint.
class NqMacOpenGLView::GLWidget final : public QOpenGLWidget {
 public:
  GLWidget(std::weak_ptr<NqMacOpenGLView> view, QWidget* parent) : QOpenGLWidget(parent), view_(std::move(view)) {
    // The format has to be set before Qt creates the widget's context, which happens when the
    // widget is first shown.
    setFormat(coreFormat());
    // What the last draw left stays when a paint draws nothing.
    setUpdateBehavior(QOpenGLWidget::PartialUpdate);
  }
  ~GLWidget() override {
    // While the view is being destroyed the weak pointer no longer locks and this does nothing;
    // the view's destructor frees the GL objects itself.
    releaseGL();
    // The base destroys the context after this part of the object is gone.
    QObject::disconnect(contextGone_);
  }

 protected:
  void initializeGL() override {
    // Qt runs this again when the widget gets a new context, for instance after a move to another
    // top-level window. The old connection is dropped so that only the present context triggers
    // the release.
    QObject::disconnect(contextGone_);
    // The direct connection runs releaseGL inside the signal, while the context can still be made
    // current.
    contextGone_ = connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, [this] { releaseGL(); },
                           Qt::DirectConnection);
    auto view = view_.lock();
    if (!view) return;
    if (!view->renderer()->initRenderContext()) {
      MERVO_LOG_ERROR("[Mac] %s shader program failed, drawing without OpenGL", "-[NqMacOpenGLView prepareOpenGL]");
      // The widget is inside its own initialisation: swapped once that is over.
      std::weak_ptr<NqMacOpenGLView> weak = view_;
      platform::dispatch::mainQueue()->async([weak] {
        if (auto v = weak.lock()) v->fallBackToRaster();
      });
    }
  }
  void resizeGL(int, int) override {
    // The size arguments are not needed, as reshape reads the widget's size and pixel ratio
    // itself. Qt has the context current here, so the renderer can set its viewport and clear.
    if (auto view = view_.lock()) view->reshape();
  }
  void paintGL() override {
    if (auto view = view_.lock()) view->paint();
  }

 private:
  void releaseGL() {
    auto view = view_.lock();
    if (!view || !context()) return;
    makeCurrent();
    view->renderer()->releaseGL();
    doneCurrent();
  }

  std::weak_ptr<NqMacOpenGLView> view_;
  QMetaObject::Connection contextGone_;
};

// The raster path: the picture converted on the CPU, painted with QPainter.
class NqMacOpenGLView::RasterWidget final : public QWidget {
 public:
  RasterWidget(std::weak_ptr<NqMacOpenGLView> view, QWidget* parent) : QWidget(parent), view_(std::move(view)) {
    // Qt no longer erases the background before a paint, so paintEvent must cover the whole
    // rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

 protected:
  void resizeEvent(QResizeEvent*) override {
    if (auto view = view_.lock()) view->reshape();
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // The product is 25.5, which lrint takes to 26 under the default rounding to even.
    const int grey = static_cast<int>(std::lrint(0.1 * 255));
    painter.fillRect(rect(), QColor(grey, grey, grey));
    auto view = view_.lock();
    if (!view) return;
    // This only refreshes raster_. When it declines, as after stopDisplay, the image from the last
    // conversion is drawn again; when there is none, the grey stays.
    view->paint();
    const QImage& image = view->raster_;
    if (image.isNull()) return;
    // One image pixel per device pixel.
    const qreal ratio = devicePixelRatioF();
    painter.drawImage(QRectF(0, 0, image.width() / ratio, image.height() / ratio), image);
  }

 private:
  std::weak_ptr<NqMacOpenGLView> view_;
};

// Watches the top-level window the view was in when it started.
class NqMacOpenGLView::WindowObserver final : public QObject {
 public:
  WindowObserver(std::weak_ptr<NqMacOpenGLView> view, QWidget* window) : view_(std::move(view)), window_(window) {
    window_->installEventFilter(this);
    connectScreen();
  }
  ~WindowObserver() override {
    if (window_) window_->removeEventFilter(this);
  }
  // Cuts the observer off at once, although the object itself is deleted later. Resetting view_
  // turns any callback that still arrives into a no-op.
  void detach() {
    if (window_) window_->removeEventFilter(this);
    QObject::disconnect(screenConnection_);
    view_.reset();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_) {
      if (event->type() == QEvent::Show) connectScreen();
      // The window may still refuse the close; one it accepts hides it
      // before the close returns.
      if (event->type() == QEvent::Close) {
        // A hide that follows within the same close finds the flag set. The queued call clears it
        // once control is back in the event loop, so a refused close followed by an ordinary
        // hide() does not stop the display.
        closing_ = true;
        QMetaObject::invokeMethod(this, [this] { closing_ = false; }, Qt::QueuedConnection);
      }
      if (event->type() == QEvent::Hide && closing_) {
        closing_ = false;
        // windowWillClose may detach this observer and schedule its deletion. The local shared_ptr
        // keeps the view alive until the call returns.
        if (auto view = view_.lock()) view->windowWillClose(watched);
      }
    }
    // The event is only watched; returning false lets the window handle it as usual.
    return false;
  }

 private:
  void connectScreen() {
    // A window has no native handle before it is created, so this is tried again on each Show
    // until one connection is made.
    if (screenConnection_ || !window_ || !window_->windowHandle()) return;
    screenConnection_ = connect(window_->windowHandle(), &QWindow::screenChanged, this, [this](QScreen*) {
      if (auto view = view_.lock()) view->windowChangeScreen();
    });
  }

  std::weak_ptr<NqMacOpenGLView> view_;
  QPointer<QWidget> window_;
  QMetaObject::Connection screenConnection_;
  bool closing_ = false;
};

void NqMacOpenGLView::setOpenGLAllowed(bool allowed) { gOpenGLAllowed.store(allowed); }

NqMacOpenGLView::NqMacOpenGLView() {
  MERVO_LOG_INFO("[Mac] %s", "-[NqMacOpenGLView init]");
  renderer_ = std::make_unique<NqMacOpenGLRenderer>();
  sampleCount_.store(0);
}

NqMacOpenGLView::~NqMacOpenGLView() {
  MERVO_LOG_INFO("[Mac] NqMacOpenGLView dealloc in %d isMainThread", mainFlag());
  // The guarded pointers read null if a parent widget has already deleted the widget, and deleting
  // null does nothing. They are also copied into the posted task, which therefore never touches
  // this view.
  QPointer<QWidget> widget = widget_;
  QPointer<QObject> observer = observer_;
  if (platform::dispatch::isMainThread()) {
    delete observer.data();
    // The GL objects must be freed before renderer_ is reset, and the widget cannot do it because
    // its weak pointer has expired by now.
    if (auto* gl = qobject_cast<QOpenGLWidget*>(widget.data()); gl && gl->context()) {
      gl->makeCurrent();
      renderer_->releaseGL();
      gl->doneCurrent();
    }
    delete widget.data();
  } else {
    // Widgets belong to the GUI thread; their GL objects go with the context.
    platform::dispatch::mainQueue()->async([widget, observer] {
      delete observer.data();
      delete widget.data();
    });
  }
  renderer_.reset();
  MERVO_LOG_INFO("[Mac] NqMacOpenGLView dealloc out %d isMainThread", mainFlag());
}

// Chooses the path for the new widget and records it in usesOpenGL_, which paint and reshapeImple
// follow. Emptying the cached image and its key makes the first raster paint convert afresh.
QWidget* NqMacOpenGLView::makeWidget(QWidget* parent) {
  bool gl = false;
  if (gOpenGLAllowed.load() && !shaderFailed_) {
    gl = coreContextAvailable();
    if (!gl) MERVO_LOG_INFO("[Mac] %s NO OpenGLPixelFormat", "-[NqMacOpenGLView setUpOpenGLView]");
  }
  usesOpenGL_.store(gl);
  QWidget* widget = gl ? static_cast<QWidget*>(new GLWidget(weak_from_this(), parent))
                       : static_cast<QWidget*>(new RasterWidget(weak_from_this(), parent));
  raster_ = QImage();
  rasterKey_ = {};
  return widget;
}

QWidget* NqMacOpenGLView::widget() {
  // Made on first use, and again if a parent has deleted the earlier one. It starts without a
  // parent; the caller places it in a window.
  if (!widget_) widget_ = makeWidget(nullptr);
  return widget_;
}

bool NqMacOpenGLView::hasSuperview() const { return widget_ && widget_->parentWidget(); }

// Runs on the main thread after the GL widget has finished initialising. shaderFailed_ stays set,
// so later widgets use the raster path too, and a second call returns early because usesOpenGL_ is
// already false.
void NqMacOpenGLView::fallBackToRaster() {
  shaderFailed_ = true;
  QPointer<QWidget> old = widget_;
  if (!old || !usesOpenGL()) return;
  QWidget* parent = old->parentWidget();
  QWidget* replacement = makeWidget(parent);
  replacement->setGeometry(old->geometry());
  widget_ = replacement;
  // The observer is rebuilt because a widget without a parent is its own window, and that window
  // has just changed. Removal must come first, as addNSNotification does nothing while an observer
  // exists.
  if (running()) {
    removeNSNotification();
    addNSNotification();
  }
  if (!old->isHidden()) replacement->show();
  old->hide();
  old->deleteLater();
  replacement->update();
}

// widget() has to be called, and the widget placed in its window, before this. Without a widget no
// observer is made, and the window observed is the one the widget is in at this moment.
void NqMacOpenGLView::startDisplay() {
  MERVO_LOG_INFO("[Mac] %s", "-[NqMacOpenGLView startDisplay]");
  sampleCount_.store(0);
  renderer_->setReshapeCount(0);
  addNSNotification();
  setRunning(true);
}

void NqMacOpenGLView::stopDisplay() {
  MERVO_LOG_INFO("[Mac] %s", "-[NqMacOpenGLView stopDisplay]");
  sampleCount_.store(0);
  // Cleared before the observer goes, so frames and paints that come after this point are dropped.
  setRunning(false);
  removeNSNotification();
}

void NqMacOpenGLView::addNSNotification() {
  if (observer_ || !widget_) return;
  observer_ = new WindowObserver(weak_from_this(), widget_->window());
}

void NqMacOpenGLView::removeNSNotification() {
  if (!observer_) return;
  // May run inside the observer's own event filter.
  static_cast<WindowObserver*>(observer_.data())->detach();
  observer_->deleteLater();
  observer_ = nullptr;
}

void NqMacOpenGLView::windowWillClose(QObject* window) {
  // The widget may have moved to another window since the observer was made; the close of its
  // former window must not stop the display.
  if (!widget_ || !window || window != widget_->window()) return;
  MERVO_LOG_INFO("[Mac] %s sink need stop", "-[NqMacOpenGLView windowWillClose:]");
  if (running()) stopDisplay();
}

void NqMacOpenGLView::windowChangeScreen() {
  if (!widget_) return;
  if (renderer_->reshapeCount() <= kReshapeLogLimit) {
    QWindow* handle = widget_->window()->windowHandle();
    const double scale = handle && handle->screen() ? handle->screen()->devicePixelRatio() : widget_->devicePixelRatioF();
    MERVO_LOG_INFO("[Mac] windowChangeScreen scale factor:  %f", scale);
  }
  auto* gl = qobject_cast<QOpenGLWidget*>(widget_.data());
  // A screen change arrives outside Qt's GL callbacks, so the context is made current by hand for
  // the viewport and clear in resetSize. A raster widget skips this.
  if (gl && gl->context()) gl->makeCurrent();
  reshapeImple();
  if (gl && gl->context()) gl->doneCurrent();
}

void NqMacOpenGLView::reshape() {
  if (renderer_->reshapeCount() <= kReshapeLogLimit) MERVO_LOG_INFO("[Mac] %s", "-[NqMacOpenGLView reshape]");
  reshapeImple();
}

void NqMacOpenGLView::reshapeImple() {
  std::lock_guard<std::mutex> lock(contextLock_);
  // displayI420 reads this flag without the lock, so a frame that arrives during a reshape is
  // dropped instead of waiting.
  setReshaping(true);
  const QSize bounds = widget_ ? widget_->size() : QSize();
  if (renderer_->reshapeCount() <= kReshapeLogLimit) {
    MERVO_LOG_INFO("[Mac] %s %d %d", "-[NqMacOpenGLView reshapeImple]", bounds.width(), bounds.height());
  }
  // Widget sizes are in logical units and the renderer wants pixels: 640x360 at ratio 2 becomes
  // 1280x720.
  const double ratio = widget_ ? widget_->devicePixelRatioF() : 1.0;
  renderer_->resetSize(static_cast<int32_t>(std::lround(bounds.width() * ratio)),
                       static_cast<int32_t>(std::lround(bounds.height() * ratio)));
  // As resetSize clears the GL drawable: the old conversion is not shown again.
  if (!usesOpenGL()) raster_ = QImage();
  setReshaping(false);
  int32_t count = renderer_->reshapeCount() + 1;
  // Going back to 0 keeps the counter from overflowing, and lets the log lines that test it appear
  // again for a while.
  if (count > kReshapeCountLimit) count = 0;
  renderer_->setReshapeCount(count);
}

// Takes no lock, as the renderer keeps the value in an atomic. No repaint is requested, so the
// change shows with the next paint.
void NqMacOpenGLView::setColorSpace(int32_t colorSpace) { renderer_->setColorSpace(colorSpace); }

void NqMacOpenGLView::displayI420(const uint8_t* data, int32_t frameWidth, int32_t frameHeight, int32_t length) {
  const int32_t count = sampleCount_.load();
  if (count % kSampleLogInterval == 0) {
    MERVO_LOG_INFO("[Mac] %s %d running:%d reshaping:%d",
                   "-[NqMacOpenGLView displayI420:frameWidth:frameHeight:length:]", count, running() ? 1 : 0,
                   reshaping() ? 1 : 0);
  }
  // Refused frames are counted too, since this comes before the checks. The counter returns to 0
  // at its limit.
  sampleCount_.store(count < kSampleCountLimit ? count + 1 : 0);
  if (!data || frameWidth <= 0 || frameHeight <= 0 || !running() || reshaping()) return;
  {
    std::lock_guard<std::mutex> lock(contextLock_);
    // A picture shorter than its planes is refused, and then no repaint is requested.
    if (!renderer_->presentYUVData(data, static_cast<uint32_t>(frameWidth), static_cast<uint32_t>(frameHeight),
                                   length)) {
      return;
    }
  }
  std::weak_ptr<NqMacOpenGLView> weak = weak_from_this();
  platform::dispatch::performOnMain([weak] {
    auto view = weak.lock();
    // The widget can be touched only on the main thread, so this check waits until here. The frame
    // stays staged even when no repaint follows.
    if (!view || !view->hasSuperview()) return;
    // Qt may merge these: the paint draws whatever was staged last.
    view->framePending_.store(true);
    view->widget_->update();
  });
}

void NqMacOpenGLView::drawView() {
  if (widget_) widget_->update();
}

void NqMacOpenGLView::paint() {
  RasterKey key;
  int32_t width = 0;
  int32_t height = 0;
  bool convert = false;
  {
    std::lock_guard<std::mutex> lock(contextLock_);
    bool draw = false;
    // Separates a paint asked for by a new frame from one caused by an expose or drawView. The
    // flag is consumed even if nothing is drawn; a frame paint is skipped during a reshape, and
    // both kinds are skipped once stopped.
    if (framePending_.exchange(false)) {
      draw = running() && !reshaping();
    } else if (running()) {
      MERVO_LOG_INFO("[Mac] drawView ING");
      draw = true;
    }
    if (!draw) return;
    if (usesOpenGL()) {
      renderer_->render();
      return;
    }
    // The key holds everything the converted image depends on. An expose with no new frame, size
    // or colour space matches the cached key and reuses raster_.
    key = {renderer_->stagedGeneration(), renderer_->viewWidth(), renderer_->viewHeight(), renderer_->colorSpace()};
    if (!raster_.isNull() && key == rasterKey_) return;
    // Only the copy holds the lock: the frame thread never waits for a conversion.
    convert = renderer_->copyStaged(&rasterPlanes_, &width, &height);
  }
  // Converts with the values taken under the lock rather than the renderer's present ones, so the
  // image agrees with the key stored for it even if the colour space changes meanwhile. With
  // nothing staged, null planes are passed.
  raster_ = nqMacRasterI420(convert ? rasterPlanes_.data() : nullptr, width, height, key.colorSpace, key.width,
                            key.height);
  rasterKey_ = key;
}

QImage NqMacOpenGLView::grabFrame() {
  if (!widget_) return {};
  // A GL widget is read back through its framebuffer, while a raster widget is painted into a
  // pixmap. Without a widget the result is a null image.
  if (auto* gl = qobject_cast<QOpenGLWidget*>(widget_.data())) return gl->grabFramebuffer();
  return widget_->grab().toImage();
}

}  // namespace mervo
