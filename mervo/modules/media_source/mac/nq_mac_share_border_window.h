#pragma once

// The highlight border of a screen share: a transparent, click-through
// window around the shared display or window, stroked by one view. Made,
// moved, hidden and dropped by the share adapter on the main thread.

#include "mervo/modules/media_source/mac/nq_mac_share_protocol.h"
#include "platform/screen/geometry.h"

#include <QColor>
#include <QPointer>
#include <QRegion>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

namespace platform::ui {
class Window;
}

namespace mervo {

class NqMacShareAdapter;

// Strokes a rectangle along its bounds, centred on them: half the width
// lies inside the view.
class NqMacShareBorder : public QWidget {
 public:
  // Where the width comes from when painting (the adapter's highlight width).
  using WidthProvider = std::function<int32_t()>;

  explicit NqMacShareBorder(WidthProvider width, QWidget* parent = nullptr);

  QColor borderColor() const { return borderColor_; }
  void setBorderColor(const QColor& color) { borderColor_ = color; }
  int32_t lineWidth() const { return width_ ? width_() : 0; }

  // The pixels a stroke of `lineWidth` along the bounds of `size` covers
  // inside them: the band the window shows, the rest stays see-through.
  static QRegion strokeRegion(const QSize& size, int32_t lineWidth);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void updateWindowMask();

  WidthProvider width_;
  QColor borderColor_;
};

class NqMacShareBorderWindow : public NqMacShareBorderProtocol {
 public:
  // Above ordinary windows (and the full-screen ones) on every desktop.
  static constexpr int kBorderLevel = 101;
  static constexpr unsigned kNonactivatingPanelMask = 1u << 7;
  static constexpr unsigned kBorderlessMask = 0;
  // Can join all spaces, ignores the window cycle, full-screen auxiliary.
  static constexpr unsigned kCanJoinAllSpaces = 1u << 0;
  static constexpr unsigned kTransient = 1u << 3;
  static constexpr unsigned kIgnoresCycle = 1u << 6;
  static constexpr unsigned kFullScreenAuxiliary = 1u << 8;
  static constexpr unsigned kAuxiliary = 1u << 17;
  static constexpr unsigned kDisplayCollectionBehavior = kCanJoinAllSpaces | kIgnoresCycle | kFullScreenAuxiliary;
  static constexpr unsigned kWindowCollectionBehavior = kDisplayCollectionBehavior | kTransient;
  static constexpr int kAuxiliaryFromMajor = 13;

  // The adapter whose highlight width and colour the border shows; the
  // shared one by default.
  explicit NqMacShareBorderWindow(std::weak_ptr<NqMacShareAdapter> adapter = std::weak_ptr<NqMacShareAdapter>());
  ~NqMacShareBorderWindow() override;
  NqMacShareBorderWindow(const NqMacShareBorderWindow&) = delete;
  NqMacShareBorderWindow& operator=(const NqMacShareBorderWindow&) = delete;

  void showShareScreenBorder(int32_t displayId) override;
  void showShareWindowBorder(int32_t windowNumber, const platform::screen::CGRect& rect) override;
  void hidenGreenBorder() override;

  // Made on first use, with the colour read then.
  NqMacShareBorder* greenView();
  void setGreenView(NqMacShareBorder* view);
  bool show() const { return show_; }
  void setShow(bool show) { show_ = show; }
  bool canBecomeKeyWindow() const { return true; }

  // What the window was last set to.
  int level() const;
  unsigned styleMask() const { return styleMask_; }
  unsigned collectionBehavior() const { return collectionBehavior_; }
  platform::ui::Window& window() const { return *window_; }
  // The window-server number of the window (0 before it exists).
  uint32_t windowNumber() const;

  // What the adapter installs with setBorderFactory: a new border window of
  // that adapter on every first use after a hide.
  static std::function<std::shared_ptr<NqMacShareBorderProtocol>()> factoryFor(
      std::weak_ptr<NqMacShareAdapter> adapter);

  // The auxiliary bit joins from macOS 13.0 on.
  static unsigned withAuxiliary(unsigned behavior, int systemMajor);

 private:
  std::shared_ptr<NqMacShareAdapter> adapter() const;
  void setCollectionBehavior(unsigned behavior);
  void applyWindowFlags();
  // After a show: the window manager learns what the collection behaviour
  // asks of it.
  void orderInWithCollectionBehavior();
  void setContentFrame(const platform::screen::CGRect& frame);

  std::weak_ptr<NqMacShareAdapter> adapter_;
  std::shared_ptr<platform::ui::Window> window_;
  QPointer<NqMacShareBorder> greenView_;
  bool show_ = false;
  unsigned styleMask_ = 0;
  unsigned collectionBehavior_ = 0;
};

}  // namespace mervo
