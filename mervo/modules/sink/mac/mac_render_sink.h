#pragma once

#include "mervo/common/foundation/base/status.h"
#include "mervo/modules/media_source/media_frame.h"
#include "mervo/modules/sink/mervo_render_params.h"
#include "mervo/modules/sink/sink.h"

#include <QPointer>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace mervo {

class NqMacRenderTyper;

// Rotates, mirrors and (fill mode) crops and scales each frame into its own
// working buffers and hands the picture to the render view host.
class MacRenderTransfer {
 public:
  // Initial size of each working buffer; they grow once for larger pictures.
  static constexpr size_t kBufferBytes = 7372800;
  static constexpr int32_t kDefaultWinWidth = 640;
  static constexpr int32_t kDefaultWinHeight = 360;

  MacRenderTransfer();
  // With the host given (may be null: every control call then answers -1).
  explicit MacRenderTransfer(std::shared_ptr<NqMacRenderTyper> typer);
  ~MacRenderTransfer();
  MacRenderTransfer(const MacRenderTransfer&) = delete;
  MacRenderTransfer& operator=(const MacRenderTransfer&) = delete;

  int32_t render_Start();
  int32_t render_Stop();
  int32_t render_Pause();
  int32_t render_Resume();
  // view is a QWidget* or null.
  void render_SetRenderWindow(void* view);
  void render_SetRenderParams(const MERVORenderParams& params);
  // The thread that delivered the frame; callers serialise frames.
  void render_Frame(const VideoFrame* frame);

  const std::shared_ptr<NqMacRenderTyper>& typer() const { return typer_; }
  MERVORenderParams params() const;
  int32_t winWidth() const;
  int32_t winHeight() const;
  // Current capacities of the working buffers.
  size_t rotateCapacity() const { return rotate_capacity_; }
  size_t mirrorCapacity() const { return mirror_capacity_; }
  size_t scaleCapacity() const { return scale_capacity_; }

 private:
  // What the control, GUI and frame threads share: the parameters and the
  // window size. Blocks queued to the GUI thread hold it, never the transfer.
  struct WindowState {
    std::mutex mutex;
    MERVORenderParams params_{MERVOVideoRotation_0, 1, 2, MERVOColorSpace_BT709_LIMITED};
    int32_t win_width_ = kDefaultWinWidth;
    int32_t win_height_ = kDefaultWinHeight;
    // Counts bindings, so a size read queued for an older binding is ignored.
    uint64_t binding_ = 0;
  };

  void allocateBuffers();
  void installSizeCallback();
  static void applyWindowSize(WindowState& state, uint64_t binding, double width, double height);
  // Makes the buffer hold at least `bytes`; false when it cannot grow.
  static bool reserve(std::unique_ptr<uint8_t[]>& buffer, size_t& capacity, size_t bytes);

  std::shared_ptr<NqMacRenderTyper> typer_;
  void* view_ = nullptr;
  // Whether view_ still exists: a new view may be made at a deleted one's
  // address.
  QPointer<QWidget> boundView_;
  const std::shared_ptr<WindowState> state_;
  std::unique_ptr<uint8_t[]> rotate_buffer_;
  std::unique_ptr<uint8_t[]> mirror_buffer_;
  std::unique_ptr<uint8_t[]> scale_buffer_;
  size_t rotate_capacity_ = 0;
  size_t mirror_capacity_ = 0;
  size_t scale_capacity_ = 0;
};

// The video sink that shows one stream in a view the application supplies.
class MacRenderSink : public VideoSink {
 public:
  MacRenderSink();
  // With a transfer made by the caller.
  explicit MacRenderSink(std::unique_ptr<MacRenderTransfer> transfer);
  ~MacRenderSink() override;
  MacRenderSink(const MacRenderSink&) = delete;
  MacRenderSink& operator=(const MacRenderSink&) = delete;

  Status Start() override;
  Status Pause() override;
  Status Resume() override;
  Status Stop() override;
  void OnFrame(const VideoFrame* frame) override;
  // view is a QWidget* or null.
  void SetRenderWindow(void* view) override;
  void SetRenderParams(const MERVORenderParams& params) override;

  MacRenderTransfer* transfer() const { return transfer_.get(); }

 private:
  std::unique_ptr<MacRenderTransfer> transfer_;
  std::mutex window_mutex_;
};

}  // namespace mervo
