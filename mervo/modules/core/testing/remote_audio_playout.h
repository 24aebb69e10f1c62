#pragma once

// Test support: the speaker's side of a subscription. A thread of its own
// looks the remote source up in the media registry and pulls it in 10 ms
// blocks, as a playout device would, keeping what it got with the wall-clock
// time of each block. Before the source is registered (or after it left) a
// block is not kept.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
class RemoteAudioSource;
}  // namespace mervo

namespace mervo::testing {

class RemoteAudioPlayout {
 public:
  static constexpr int kBlockMs = 10;

  // `key`: the registry key of the remote source. The blocks are asked for
  // at `sampleRate` with `channels`; what is kept is the first channel.
  RemoteAudioPlayout(std::string key, int32_t sampleRate = 48000, int32_t channels = 2);
  // Pulls that source itself, never the registry: two rooms of one id in a
  // process share a registry key.
  explicit RemoteAudioPlayout(std::shared_ptr<RemoteAudioSource> source, int32_t sampleRate = 48000,
                              int32_t channels = 2);
  // Joins the thread.
  ~RemoteAudioPlayout();
  RemoteAudioPlayout(const RemoteAudioPlayout&) = delete;
  RemoteAudioPlayout& operator=(const RemoteAudioPlayout&) = delete;

  void start();
  void stop();

  struct Block {
    int64_t pulledUnixMs = 0;
    // Index of the block's first sample in samples().
    size_t firstSample = 0;
  };
  std::vector<int16_t> samples() const;
  std::vector<Block> blocks() const;
  size_t sampleCount() const;
  // Pulls made, with the source registered or not.
  uint64_t pulls() const { return pulls_.load(); }
  int32_t sampleRate() const { return sampleRate_; }

 private:
  void run();

  const std::string key_;
  const std::shared_ptr<RemoteAudioSource> heldSource_;
  const int32_t sampleRate_;
  const int32_t channels_;
  std::atomic<bool> running_{false};
  std::atomic<uint64_t> pulls_{0};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<int16_t> samples_;
  std::vector<Block> blocks_;
};

}  // namespace mervo::testing
