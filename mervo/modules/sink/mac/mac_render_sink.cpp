#include "mervo/modules/sink/mac/mac_render_sink.h"

#include "mervo/modules/sink/mac/nq_mac_render_typer.h"

namespace mervo {

MacRenderTransfer::MacRenderTransfer() : MacRenderTransfer(std::make_shared<NqMacRenderTyper>()) {}
MacRenderTransfer::MacRenderTransfer(std::shared_ptr<NqMacRenderTyper> typer) : typer_(std::move(typer)) {}
MacRenderTransfer::~MacRenderTransfer() = default;

int32_t MacRenderTransfer::render_Start() { return typer_ ? typer_->start() : -1; }
int32_t MacRenderTransfer::render_Stop() { return typer_ ? typer_->stop() : -1; }
int32_t MacRenderTransfer::render_Pause() { return typer_ ? typer_->pause() : -1; }
int32_t MacRenderTransfer::render_Resume() { return typer_ ? typer_->resume() : -1; }
void MacRenderTransfer::render_SetRenderWindow(void*) {}
void MacRenderTransfer::render_SetRenderParams(const MERVORenderParams&) {}
void MacRenderTransfer::render_Frame(const VideoFrame*) {}

MERVORenderParams MacRenderTransfer::params() const {
  std::lock_guard<std::mutex> guard(params_mutex_);
  return params_;
}
int32_t MacRenderTransfer::winWidth() const {
  std::lock_guard<std::mutex> guard(params_mutex_);
  return win_width_;
}
int32_t MacRenderTransfer::winHeight() const {
  std::lock_guard<std::mutex> guard(params_mutex_);
  return win_height_;
}

void MacRenderTransfer::installSizeCallback() {}
void MacRenderTransfer::reserve(std::unique_ptr<uint8_t[]>&, size_t&, size_t) {}

MacRenderSink::MacRenderSink() : MacRenderSink(std::make_unique<MacRenderTransfer>()) {}
MacRenderSink::MacRenderSink(std::unique_ptr<MacRenderTransfer> transfer) : transfer_(std::move(transfer)) {}
MacRenderSink::~MacRenderSink() = default;

Status MacRenderSink::Start() { return Status::OK(); }
Status MacRenderSink::Pause() { return Status::OK(); }
Status MacRenderSink::Resume() { return Status::OK(); }
Status MacRenderSink::Stop() { return Status::OK(); }
void MacRenderSink::OnFrame(const VideoFrame*) {}
void MacRenderSink::SetRenderWindow(void*) {}
void MacRenderSink::SetRenderParams(const MERVORenderParams&) {}

}  // namespace mervo
