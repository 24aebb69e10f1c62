#pragma once

// Test support: the room's table of camera publications and video
// subscriptions and the forwarding of the shared engine video stream's
// packets to them, as the room does once it has entered: each RTP packet to
// the first camera publication's big layer, each RTCP packet to every camera
// publication and then to every video subscription. A template, so the
// forwarding can be proven with stand-ins.

#include "mervo/modules/core/media_engine/media_engine.h"
#include "mervo/modules/core/room/room_callback.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace mervo::testing {

// Publication needs sendRtp(SimulcastType, const uint8_t*, size_t) and
// sendRtcpPacket(const uint8_t*, size_t), callable on engine threads;
// Subscription needs the latter.
template <typename Publication, typename Subscription>
class VideoSendRoutes {
 public:
  template <typename T>
  struct Entry {
    int64_t id = 0;
    std::shared_ptr<T> item;
  };
  using PublicationEntry = Entry<Publication>;
  using SubscriptionEntry = Entry<Subscription>;

  // A keyed list in creation order; "first" is the earliest still present.
  template <typename T>
  class Table {
   public:
    bool add(int64_t id, std::shared_ptr<T> item) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (findLocked(id) != entries_.end()) return false;
      entries_.push_back({id, std::move(item)});
      return true;
    }
    // The removed one, for the caller to drop outside the lock.
    std::shared_ptr<T> remove(int64_t id) {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = findLocked(id);
      if (it == entries_.end()) return nullptr;
      std::shared_ptr<T> item = std::move(it->item);
      entries_.erase(it);
      return item;
    }
    std::shared_ptr<T> find(int64_t id) const {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = findLocked(id);
      return it == entries_.end() ? nullptr : it->item;
    }
    std::vector<Entry<T>> entries() const {
      std::lock_guard<std::mutex> lock(mutex_);
      return entries_;
    }
    std::vector<Entry<T>> takeAll() {
      std::lock_guard<std::mutex> lock(mutex_);
      return std::move(entries_);
    }
    // The list lock is held across the calls, so an entry leaves the table
    // only between two packets.
    template <typename F>
    void forEach(F&& f, bool firstOnly = false) const {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const Entry<T>& entry : entries_) {
        f(*entry.item);
        if (firstOnly) return;
      }
    }

   private:
    auto findLocked(int64_t id) const {
      return std::find_if(entries_.begin(), entries_.end(), [id](const Entry<T>& e) { return e.id == id; });
    }
    auto findLocked(int64_t id) {
      return std::find_if(entries_.begin(), entries_.end(), [id](const Entry<T>& e) { return e.id == id; });
    }
    mutable std::mutex mutex_;
    std::vector<Entry<T>> entries_;
  };

  Table<Publication>& publications() { return publications_; }
  const Table<Publication>& publications() const { return publications_; }
  Table<Subscription>& subscriptions() { return subscriptions_; }
  const Table<Subscription>& subscriptions() const { return subscriptions_; }

  // Engine threads.
  void forwardRtp(const uint8_t* packet, uint64_t length) const {
    publications_.forEach(
        [&](Publication& p) { p.sendRtp(SimulcastType::kBig, packet, static_cast<size_t>(length)); }, true);
  }
  // Each list under its own lock, never both held.
  void forwardRtcp(const uint8_t* packet, uint64_t length) const {
    publications_.forEach([&](Publication& p) { p.sendRtcpPacket(packet, static_cast<size_t>(length)); });
    subscriptions_.forEach([&](Subscription& s) { s.sendRtcpPacket(packet, static_cast<size_t>(length)); });
  }

  // Points the adapter's video send functions at the routes, held weakly:
  // once the routes are gone the functions do nothing. Call before any
  // publication exists, as the room does on entering.
  static void attach(MediaEngine& engine, const std::shared_ptr<VideoSendRoutes>& routes) {
    std::weak_ptr<VideoSendRoutes> weak = routes;
    engine.videoRtpSendFunction = [weak](const uint8_t* packet, uint64_t length) {
      if (auto self = weak.lock()) self->forwardRtp(packet, length);
    };
    engine.videoRtcpSendFunctions.push_back([weak](const uint8_t* packet, uint64_t length) {
      if (auto self = weak.lock()) self->forwardRtcp(packet, length);
    });
  }

 private:
  Table<Publication> publications_;
  Table<Subscription> subscriptions_;
};

}  // namespace mervo::testing
