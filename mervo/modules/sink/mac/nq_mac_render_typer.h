#pragma once

#include <QPointer>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace mervo {

class NqMacOpenGLView;

// Hosts one sink's OpenGL view inside the application's view (the content
// view): places, starts and stops it on the GUI thread, hands it each finished
// I420 picture and reports the content view's size back through the size
// callback. Held by the render transfer in a shared_ptr.
class NqMacRenderTyper : public std::enable_shared_from_this<NqMacRenderTyper> {
 public:
  using SizeCallback = std::function<void(double width, double height)>;

  NqMacRenderTyper();
  virtual ~NqMacRenderTyper();
  NqMacRenderTyper(const NqMacRenderTyper&) = delete;
  NqMacRenderTyper& operator=(const NqMacRenderTyper&) = delete;

  // 0 in every case; the view work runs on the GUI thread.
  int32_t start();
  int32_t stop();
  int32_t pause();
  int32_t resume();

  // Frame thread. Virtual so tests and benchmarks can take the pictures.
  virtual void displayI420(const uint8_t* data, int32_t frameWidth, int32_t frameHeight, int32_t length);

  // GUI thread only; -1 without a content view.
  int32_t layoutRenderView();

  // Creates the view on first use (GUI thread) with the current colour space.
  std::shared_ptr<NqMacOpenGLView> openGLView();
  void setOpenGLView(std::shared_ptr<NqMacOpenGLView> view);

  void setSinkView(QWidget* view);
  void setColorSpace(int32_t colorSpace);
  int32_t colorSpace() const { return colorSpace_.load(std::memory_order_acquire); }

  // Used under lock() only.
  SizeCallback callBack() const { return callBack_; }
  void setCallBack(SizeCallback callBack) { callBack_ = std::move(callBack); }

  // Guards every use of the size callback.
  void lock() { lock_.lock(); }
  void unlock() { lock_.unlock(); }

  QPointer<QWidget> contentView() const;
  void setContentView(QWidget* view);

  // Content view size last seen by the size check (GUI thread).
  int32_t lastWidth() const { return lastWidth_; }
  int32_t lastHeight() const { return lastHeight_; }

 private:
  // The view if it exists; never creates one.
  std::shared_ptr<NqMacOpenGLView> existingView() const;
  // GUI thread: places and starts the view; false when it already runs in
  // a superview.
  bool startOnMain();
  void sizeCheck();

  int32_t lastWidth_ = 0;
  int32_t lastHeight_ = 0;
  std::atomic<int32_t> colorSpace_{3};
  SizeCallback callBack_;
  std::mutex lock_;
  // The content view is set on the GUI thread and tested on the control
  // thread; the view pointer is read on the frame thread.
  mutable std::mutex members_mutex_;
  QPointer<QWidget> contentView_;
  std::shared_ptr<NqMacOpenGLView> openGLView_;
};

}  // namespace mervo
