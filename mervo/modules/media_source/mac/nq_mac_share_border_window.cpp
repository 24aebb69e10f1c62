#include "mervo/modules/media_source/mac/nq_mac_share_border_window.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/platform/apple_util.h"
#include "mervo/modules/media_source/mac/nq_mac_share_adapter.h"
#include "platform/foundation/system_version.h"
#include "platform/screen/app_kit.h"
#include "platform/screen/backend.h"
#include "platform/ui/geometry.h"
#include "platform/ui/window.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPainter>
#include <QPen>

#include <cmath>

namespace mervo {
namespace screen = platform::screen;

namespace {

constexpr const char* kBorderInit = "-[NqMacShareBorderWindow init]";
constexpr const char* kBorderDealloc = "-[NqMacShareBorderWindow dealloc]";
constexpr const char* kShowScreenBorder = "-[NqMacShareBorderWindow showShareScreenBorder:]";

QRectF toQRect(const screen::CGRect& r) { return QRectF(r.origin.x, r.origin.y, r.size.width, r.size.height); }

}  // namespace

// --- NqMacShareBorder ---

NqMacShareBorder::NqMacShareBorder(WidthProvider width, QWidget* parent) : QWidget(parent), width_(std::move(width)) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

QRegion NqMacShareBorder::strokeRegion(const QSize& size, int32_t lineWidth) {
  const QRect bounds(QPoint(0, 0), size);
  if (bounds.isEmpty() || lineWidth <= 0) return QRegion();
  // The stroke is centred on the bounds; an odd width rounds its half up.
  const int inside = (lineWidth + 1) / 2;
  const QRect inner = bounds.adjusted(inside, inside, -inside, -inside);
  return inner.isEmpty() ? QRegion(bounds) : QRegion(bounds).subtracted(QRegion(inner));
}

void NqMacShareBorder::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  QPainter painter(this);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  // Fill what the stroke leaves inside with nothing; the band is opaque.
  painter.fillRect(rect(), Qt::transparent);
  const int32_t width = lineWidth();
  if (width <= 0) return;
  // Centred on the bounds, half the width falls inside; an odd width covers
  // its rounded-up half on every side alike, which the clip keeps exact.
  const int inside = (width + 1) / 2;
  painter.setClipRegion(strokeRegion(size(), width));
  QPen pen(borderColor_);
  pen.setWidth(2 * inside);
  pen.setJoinStyle(Qt::MiterJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(QRectF(rect()));
}

void NqMacShareBorder::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  updateWindowMask();
}

void NqMacShareBorder::updateWindowMask() {
  // Without a compositor a translucent window is not see-through: its shape
  // is cut to the band, which also lets clicks through everywhere else.
  QWidget* top = window();
  if (!top || top == this) return;
  const QRegion band = strokeRegion(size(), lineWidth()).translated(pos());
  top->setMask(band.isEmpty() ? QRegion(0, 0, 1, 1) : band);
}

// --- NqMacShareBorderWindow ---

NqMacShareBorderWindow::NqMacShareBorderWindow(std::weak_ptr<NqMacShareAdapter> adapter)
    : adapter_(std::move(adapter)), window_(platform::ui::Window::create(platform::ui::Window::kBorderless)) {
  QWidget* widget = window_->widget();
  widget->setAttribute(Qt::WA_NoSystemBackground);
  widget->setAttribute(Qt::WA_ShowWithoutActivating);
  applyWindowFlags();
  MERVO_LOG_INFO("[Mac] [Share] %s", kBorderInit);
}

NqMacShareBorderWindow::~NqMacShareBorderWindow() { MERVO_LOG_INFO("[Mac] [Share] %s", kBorderDealloc); }

std::shared_ptr<NqMacShareAdapter> NqMacShareBorderWindow::adapter() const {
  if (auto adapter = adapter_.lock()) return adapter;
  return NqMacShareAdapter::sharedInstance();
}

int NqMacShareBorderWindow::level() const { return window_->level(); }

uint32_t NqMacShareBorderWindow::windowNumber() const {
  QWidget* widget = window_->widget();
  return widget ? static_cast<uint32_t>(widget->winId()) : 0;
}

std::function<std::shared_ptr<NqMacShareBorderProtocol>()> NqMacShareBorderWindow::factoryFor(
    std::weak_ptr<NqMacShareAdapter> adapter) {
  return [adapter] { return std::make_shared<NqMacShareBorderWindow>(adapter); };
}

unsigned NqMacShareBorderWindow::withAuxiliary(unsigned behavior, int systemMajor) {
  return systemMajor >= kAuxiliaryFromMajor ? behavior | kAuxiliary : behavior;
}

void NqMacShareBorderWindow::applyWindowFlags() {
  // Borderless and click-through whatever the level; the level sets the
  // stays-on-top hint, the mask the frame.
  QWidget* widget = window_->widget();
  Qt::WindowFlags flags = widget->windowFlags() | Qt::FramelessWindowHint | Qt::WindowTransparentForInput |
                          Qt::WindowDoesNotAcceptFocus;
  if (collectionBehavior_ & kIgnoresCycle) flags |= Qt::Tool;
  if (flags == widget->windowFlags()) return;
  const bool shown = widget->isVisible();
  widget->setWindowFlags(flags);
  if (shown) widget->show();
}

void NqMacShareBorderWindow::setCollectionBehavior(unsigned behavior) {
  collectionBehavior_ = behavior;
  applyWindowFlags();
}

void NqMacShareBorderWindow::orderInWithCollectionBehavior() {
  // Our requests go over the screen layer's own connection: let Qt send the
  // map first, so the manager has the window when they arrive.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  // Joining all spaces: on every desktop and out of the task list.
  if (collectionBehavior_ & kCanJoinAllSpaces) screen::currentBackend()->setWindowOnAllDesktops(windowNumber());
}

void NqMacShareBorderWindow::setContentFrame(const screen::CGRect& frame) {
  // Bottom-left screen rect: the platform window converts it.
  window_->setFrame(toQRect(frame));
}

NqMacShareBorder* NqMacShareBorderWindow::greenView() {
  if (greenView_) return greenView_;
  std::weak_ptr<NqMacShareAdapter> weakAdapter = adapter_;
  auto view = new NqMacShareBorder([weakAdapter] {
    auto owner = weakAdapter.lock();
    if (!owner) owner = NqMacShareAdapter::sharedInstance();
    return owner->getHighLightWidth();
  });
  float red = 0;
  float green = 0;
  float blue = 0;
  colorFromRgb(static_cast<uint32_t>(adapter()->getHighLightColor()), &red, &green, &blue);
  view->setBorderColor(QColor::fromRgbF(red, green, blue, 1.0f));
  view->setGeometry(0, 0, 0, 0);
  view->setParent(platform::ui::contentView(window_->widget()));
  view->show();
  greenView_ = view;
  return view;
}

void NqMacShareBorderWindow::setGreenView(NqMacShareBorder* view) { greenView_ = view; }

void NqMacShareBorderWindow::showShareScreenBorder(int32_t displayId) {
  std::optional<screen::NSScreen> found;
  for (const screen::NSScreen& candidate : screen::NSScreen::screens()) {
    const auto& description = candidate.deviceDescription();
    const auto number = description.find(screen::kNSScreenNumber);
    if (number != description.end() && number->is_number_integer() && number->get<int64_t>() == displayId) {
      found = candidate;
      break;
    }
  }
  if (!found) {
    MERVO_LOG_INFO("[Mac] [Share] %s cannot show border case by not find scren", kShowScreenBorder);
    return;
  }
  const screen::CGRect frame = found->frame();
  setContentFrame(frame);
  if (!show_) {
    MERVO_LOG_INFO("[Mac] [Share] %s show border success", kShowScreenBorder);
    show_ = true;
  }
  // The platform window re-applies its own flags on every level change,
  // which drops ours and remaps the window: the manager then forgets that it
  // is kept above. The same level again changes nothing.
  if (window_->level() != kBorderLevel) window_->setLevel(kBorderLevel);
  styleMask_ = kNonactivatingPanelMask;
  NqMacShareBorder* view = greenView();
  platform::ui::setAppKitFrame(view, QRectF(0, 0, frame.size.width, frame.size.height));
  view->update();
  setCollectionBehavior(withAuxiliary(kDisplayCollectionBehavior,
                                      platform::foundation::operatingSystemVersion().majorVersion));
  QWidget* widget = window_->widget();
  widget->show();
  widget->raise();
  orderInWithCollectionBehavior();
}

void NqMacShareBorderWindow::showShareWindowBorder(int32_t windowNumber, const screen::CGRect& rect) {
  setContentFrame(rect);
  NqMacShareBorder* view = greenView();
  platform::ui::setAppKitFrame(view, QRectF(0, 0, rect.size.width, rect.size.height));
  view->update();
  if (!show_) {
    styleMask_ = kBorderlessMask;
    setCollectionBehavior(withAuxiliary(kWindowCollectionBehavior,
                                        platform::foundation::operatingSystemVersion().majorVersion));
    show_ = true;
  }
  window_->widget()->show();
  orderInWithCollectionBehavior();
  screen::currentBackend()->orderWindowBelow(this->windowNumber(), static_cast<screen::CGWindowID>(windowNumber));
}

void NqMacShareBorderWindow::hidenGreenBorder() {
  window_->widget()->hide();
  show_ = false;
  if (greenView_) {
    platform::ui::removeFromSuperview(greenView_);
    greenView_ = nullptr;
  }
  // Closing leaves nothing to show; the adapter drops the window next.
  window_->orderOut();
}

}  // namespace mervo
