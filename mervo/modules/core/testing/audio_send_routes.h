#pragma once

// Test support: the room's table of audio publications and the forwarding
// of the shared engine audio stream's packets to them, as the room does once
// it has entered: each RTP packet to the first microphone publication (source
// type 0), each RTCP packet to every audio publication. A template, so the
// forwarding can be proven with stand-ins for the publications.

#include "mervo/modules/core/media_engine/media_engine.h"
#include "mervo/modules/crovik/stack/protocol/signalling_types.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace mervo::testing {

// Publication needs sendRtp(AudioSourceType, const uint8_t*, size_t) and
// sendRtcpPacket(const uint8_t*, size_t), callable on engine threads.
template <typename Publication>
class AudioSendRoutes {
 public:
  struct Entry {
    int64_t publishId = 0;
    AudioSourceType sourceType = AudioSourceType::kMic;
    std::shared_ptr<Publication> publication;
  };

  // Creation order is kept: "first" is the earliest one still present.
  bool add(int64_t publishId, AudioSourceType sourceType, std::shared_ptr<Publication> publication) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (findLocked(publishId) != entries_.end()) return false;
    entries_.push_back({publishId, sourceType, std::move(publication)});
    return true;
  }
  // The removed publication, for the caller to drop outside the lock.
  std::shared_ptr<Publication> remove(int64_t publishId) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = findLocked(publishId);
    if (it == entries_.end()) return nullptr;
    std::shared_ptr<Publication> publication = std::move(it->publication);
    entries_.erase(it);
    return publication;
  }
  std::vector<Entry> takeAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(entries_);
  }
  std::shared_ptr<Publication> find(int64_t publishId) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = findLocked(publishId);
    return it == entries_.end() ? nullptr : it->publication;
  }
  std::vector<Entry> entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }
  size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
  }

  // Engine threads. The list lock is held across the call, so a publication
  // leaves the table only between two packets.
  void forwardRtp(const uint8_t* packet, uint64_t length) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Entry& entry : entries_) {
      if (entry.sourceType != AudioSourceType::kMic) continue;
      entry.publication->sendRtp(AudioSourceType::kMic, packet, static_cast<size_t>(length));
      return;
    }
  }
  void forwardRtcp(const uint8_t* packet, uint64_t length) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Entry& entry : entries_) entry.publication->sendRtcpPacket(packet, static_cast<size_t>(length));
  }

  // Points the adapter's audio send functions at the routes, held weakly:
  // once the routes are gone the functions do nothing. Call before any
  // publication exists, as the room does on entering.
  static void attach(MediaEngine& engine, const std::shared_ptr<AudioSendRoutes>& routes) {
    std::weak_ptr<AudioSendRoutes> weak = routes;
    engine.audioRtpSendFunction = [weak](const uint8_t* packet, uint64_t length) {
      if (auto self = weak.lock()) self->forwardRtp(packet, length);
    };
    engine.audioRtcpSendFunctions.push_back([weak](const uint8_t* packet, uint64_t length) {
      if (auto self = weak.lock()) self->forwardRtcp(packet, length);
    });
  }

 private:
  auto findLocked(int64_t publishId) const {
    return std::find_if(entries_.begin(), entries_.end(),
                        [publishId](const Entry& entry) { return entry.publishId == publishId; });
  }
  auto findLocked(int64_t publishId) {
    return std::find_if(entries_.begin(), entries_.end(),
                        [publishId](const Entry& entry) { return entry.publishId == publishId; });
  }

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace mervo::testing
