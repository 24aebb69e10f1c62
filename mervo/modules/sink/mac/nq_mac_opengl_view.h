#pragma once

// The view a render sink's pictures appear in. A frame thread offers each
// I420 picture; it is staged under the context lock and drawn on the GUI
// thread, through OpenGL (a 4.1 core context) when one can be made, else
// converted on the CPU and painted with QPainter, with the same colours and
// letterbox.

#include <QImage>
#include <QPointer>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class QWidget;
class QObject;

namespace mervo {

class NqMacOpenGLRenderer;

class NqMacOpenGLView : public std::enable_shared_from_this<NqMacOpenGLView> {
 public:
  static constexpr int32_t kSampleLogInterval = 100;
  static constexpr int32_t kSampleCountLimit = 200000000;
  static constexpr int32_t kReshapeCountLimit = 20;
  static constexpr int32_t kReshapeLogLimit = 1;

  // Held in a std::shared_ptr: queued draws and the widget refer to the view
  // weakly. May be released on any thread; the widget is deleted on the GUI
  // thread.
  NqMacOpenGLView();
  ~NqMacOpenGLView();
  NqMacOpenGLView(const NqMacOpenGLView&) = delete;
  NqMacOpenGLView& operator=(const NqMacOpenGLView&) = delete;

  // The widget (GUI thread). Made again when the one before was destroyed
  // with its parent.
  QWidget* widget();

  // GUI thread: start and stop accepting pictures, and watching the window.
  void startDisplay();
  void stopDisplay();
  // Any thread: stages the picture and queues a draw on the GUI thread.
  void displayI420(const uint8_t* data, int32_t frameWidth, int32_t frameHeight, int32_t length);
  // Asks for a redraw of the staged picture (GUI thread); Qt merges it with
  // pending paints.
  void drawView();
  // The widget's size changed (GUI thread).
  void reshape();
  void reshapeImple();
  void setColorSpace(int32_t colorSpace);

  bool running() const { return running_.load(); }
  void setRunning(bool running) { running_.store(running); }
  bool reshaping() const { return reshaping_.load(); }
  void setReshaping(bool reshaping) { reshaping_.store(reshaping); }
  int32_t sampleCount() const { return sampleCount_.load(); }
  // Tests: the counter's value before the next picture.
  void setSampleCount(int32_t count) { sampleCount_.store(count); }

  NqMacOpenGLRenderer* renderer() { return renderer_.get(); }
  // The widget exists and has a parent (GUI thread).
  bool hasSuperview() const;
  bool usesOpenGL() const { return usesOpenGL_.load(); }
  std::mutex& contextLock() { return contextLock_; }

  // What the widget shows now, in device pixels (GUI thread).
  QImage grabFrame();

  // Tests: whether views made from now on may use OpenGL.
  static void setOpenGLAllowed(bool allowed);

  // Window observation (GUI thread).
  void windowWillClose(QObject* window);
  void windowChangeScreen();

 private:
  class GLWidget;
  class RasterWidget;
  class WindowObserver;
  friend class GLWidget;
  friend class RasterWidget;

  QWidget* makeWidget(QWidget* parent);
  void addNSNotification();
  void removeNSNotification();
  // The paint of either widget (GUI thread, context current on the GL path).
  void paint();
  void fallBackToRaster();

  std::unique_ptr<NqMacOpenGLRenderer> renderer_;
  std::atomic<int32_t> sampleCount_{0};
  std::atomic<bool> running_{false};
  std::atomic<bool> reshaping_{false};
  std::atomic<bool> usesOpenGL_{false};
  // A picture was staged since the last paint.
  std::atomic<bool> framePending_{false};
  std::mutex contextLock_;
  QPointer<QWidget> widget_;
  QPointer<QObject> observer_;
  // The program could not be built once: no more GL widgets for this view.
  bool shaderFailed_ = false;

  // Raster path: the last conversion and what it was made from (GUI thread).
  struct RasterKey {
    uint64_t generation = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t colorSpace = -1;
    bool operator==(const RasterKey& o) const {
      return generation == o.generation && width == o.width && height == o.height && colorSpace == o.colorSpace;
    }
  };
  QImage raster_;
  RasterKey rasterKey_;
  std::vector<uint8_t> rasterPlanes_;
};

}  // namespace mervo
