#pragma once

// A shareable-content backend for tests. The content comes from the
// window-server layer in use (a virtual screen backend, usually); queries
// can be held unanswered or failed; start, stop and adding an output can be
// made to fail; frames, the system's end of a stream and the video-effect
// calls happen only when the test says so.

#include "platform/screen/shareable_content/shareable_content.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace platform::screen {

class VirtualShareableContentBackend final : public ShareableContentBackend {
 public:
  static std::shared_ptr<VirtualShareableContentBackend> create();

  // Queries: held ones wait until released (or forever); a set error
  // answers every query with it.
  void setHoldContentQueries(bool hold);
  size_t heldContentQueries() const;
  // Answers every held query now (with the content of now).
  void releaseHeldContentQueries();
  void setContentQueryError(std::optional<SCError> error);
  size_t contentQueryCount() const;

  // Failures of the stream operations (unset: they succeed).
  void setAddStreamOutputError(std::optional<SCError> error);
  void setStartError(std::optional<SCError> error);
  void setStopError(std::optional<SCError> error);

  // Every stream started or stopped here, in the order first seen.
  std::vector<std::shared_ptr<SCStream>> streams() const;
  std::shared_ptr<SCStream> lastStream() const;
  size_t startCount() const;
  size_t stopCount() const;
  // Content answers and start/stop completions posted and not yet returned
  // (held queries not counted): a test waits for none before it ends, so no
  // late answer reaches the next one.
  size_t pendingAnswers() const;

  // One frame of the stream: a BGRA buffer of the configured size (or 16 x
  // 16) filled with one colour (0xAARRGGBB); nothing while the stream is
  // not running. False when nothing was delivered.
  bool deliverFrame(const std::shared_ptr<SCStream>& stream, uint32_t argb = 0xFF808080);
  // A sample with no image buffer.
  bool deliverEmptySample(const std::shared_ptr<SCStream>& stream);
  // The system ends the stream.
  void endStream(const std::shared_ptr<SCStream>& stream, const SCError& error);
  void startVideoEffect(const std::shared_ptr<SCStream>& stream);
  void stopVideoEffect(const std::shared_ptr<SCStream>& stream);

  // ShareableContentBackend.
  std::string name() const override { return "virtual"; }
  void shareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly,
                        SCShareableContent::CompletionHandler completion) override;
  std::optional<SCError> addStreamOutput(SCStream& stream, SCStreamOutputType type) override;
  void startStream(const std::shared_ptr<SCStream>& stream, SCStream::CompletionHandler completion) override;
  void stopStream(const std::shared_ptr<SCStream>& stream, SCStream::CompletionHandler completion) override;

 private:
  VirtualShareableContentBackend() = default;
  void remember(const std::shared_ptr<SCStream>& stream);

  struct HeldQuery {
    bool excludeDesktopWindows;
    bool onScreenWindowsOnly;
    SCShareableContent::CompletionHandler completion;
  };

  mutable std::mutex mutex_;
  bool hold_ = false;
  std::vector<HeldQuery> held_;
  std::optional<SCError> queryError_;
  size_t queries_ = 0;
  std::optional<SCError> addOutputError_;
  std::optional<SCError> startError_;
  std::optional<SCError> stopError_;
  std::vector<std::shared_ptr<SCStream>> streams_;
  size_t starts_ = 0;
  size_t stops_ = 0;
  std::shared_ptr<std::atomic<size_t>> pendingAnswers_ = std::make_shared<std::atomic<size_t>>(0);
};

}  // namespace platform::screen
