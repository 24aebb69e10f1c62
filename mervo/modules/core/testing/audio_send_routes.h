#pragma once

// Test support: the room's table of audio publications and the forwarding
// of the shared engine audio stream's packets to them, as the room does once
// it has entered: each RTP packet to the first microphone publication (source
// type 0), each RTCP packet to every audio publication and then to every
// audio subscription. A template, so the forwarding can be proven with
// stand-ins.

#include "mervo/modules/core/media_engine/media_engine.h"
#include "mervo/modules/crovik/stack/protocol/signalling_types.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace mervo::testing {

// Publication needs sendRtp(AudioSourceType, const uint8_t*, size_t) and
// sendRtcpPacket(const uint8_t*, size_t), callable on engine threads;
// Subscription needs the latter.
template <typename Publication, typename Subscription = Publication>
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
  // Each list under its own lock, never both held.
  void forwardRtcp(const uint8_t* packet, uint64_t length) const {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const Entry& entry : entries_) entry.publication->sendRtcpPacket(packet, static_cast<size_t>(length));
    }
    std::lock_guard<std::mutex> lock(subscriptionMutex_);
    for (const SubscriptionEntry& entry : subscriptions_)
      entry.subscription->sendRtcpPacket(packet, static_cast<size_t>(length));
  }

  // ---- Audio subscriptions, keyed by subscribe id.
  struct SubscriptionEntry {
    int64_t subscribeId = 0;
    std::shared_ptr<Subscription> subscription;
  };
  bool addSubscription(int64_t subscribeId, std::shared_ptr<Subscription> subscription) {
    std::lock_guard<std::mutex> lock(subscriptionMutex_);
    if (findSubscriptionLocked(subscribeId) != subscriptions_.end()) return false;
    subscriptions_.push_back({subscribeId, std::move(subscription)});
    return true;
  }
  std::shared_ptr<Subscription> removeSubscription(int64_t subscribeId) {
    std::lock_guard<std::mutex> lock(subscriptionMutex_);
    auto it = findSubscriptionLocked(subscribeId);
    if (it == subscriptions_.end()) return nullptr;
    std::shared_ptr<Subscription> subscription = std::move(it->subscription);
    subscriptions_.erase(it);
    return subscription;
  }
  std::shared_ptr<Subscription> findSubscription(int64_t subscribeId) const {
    std::lock_guard<std::mutex> lock(subscriptionMutex_);
    auto it = findSubscriptionLocked(subscribeId);
    return it == subscriptions_.end() ? nullptr : it->subscription;
  }
  std::vector<SubscriptionEntry> subscriptions() const {
    std::lock_guard<std::mutex> lock(subscriptionMutex_);
    return subscriptions_;
  }
  std::vector<SubscriptionEntry> takeAllSubscriptions() {
    std::lock_guard<std::mutex> lock(subscriptionMutex_);
    return std::move(subscriptions_);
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

  auto findSubscriptionLocked(int64_t subscribeId) const {
    return std::find_if(subscriptions_.begin(), subscriptions_.end(),
                        [subscribeId](const SubscriptionEntry& entry) { return entry.subscribeId == subscribeId; });
  }
  auto findSubscriptionLocked(int64_t subscribeId) {
    return std::find_if(subscriptions_.begin(), subscriptions_.end(),
                        [subscribeId](const SubscriptionEntry& entry) { return entry.subscribeId == subscribeId; });
  }

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  mutable std::mutex subscriptionMutex_;
  std::vector<SubscriptionEntry> subscriptions_;
};

}  // namespace mervo::testing
