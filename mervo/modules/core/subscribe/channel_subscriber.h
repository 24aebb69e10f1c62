#pragma once

// The steps the audio and video subscribers take alike around their engine
// stream's one receive channel: the offer's common part, the subscribe
// request, the reply and its updates, packets to the stream, RTX and the
// channel's end. The medium's own parts are the hooks below.

#include "mervo/common/foundation/base/status.h"
#include "mervo/modules/core/subscribe/stream_subscriber.h"
#include "mervo/modules/core/subscribe/subscriber_common.h"
#include "mervo/modules/crovik/stack/protocol/signalling_types.h"
#include "mervo/modules/sdp/offer_builder.h"
#include "mervo/modules/sdp/session_description.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace crovik {
class SubscribeParams;
}

namespace mervo {

struct StreamStatistics;

// StreamHolder owns the engine stream (a shared or unique pointer); Values
// is the subscriber's reading of an answer. Instantiated for the audio and
// the video subscriber in channel_subscriber.cpp.
template <typename StreamHolder, typename Values, SubscribeMedia kMedia>
class ChannelSubscriber : public StreamSubscriber {
 public:
  void unsubscribe(bool localOnly) override;
  // Any thread; nothing happens without a receive channel.
  void getRecvQosStatistics(StreamStatistics* statistics);

 protected:
  using StreamSubscriber::StreamSubscriber;

  // ---- The medium's parts
  // The offer's codecs and what else the medium adds to it.
  virtual void addOfferMedia(sdp::OfferParams* offer, sdp::MediaParams* media) = 0;
  // Room loop, before the request: the remote source, made once and
  // registered.
  virtual void registerRemoteSource() = 0;
  virtual void unregisterRemoteSource() = 0;
  // The parse status for text that does not parse; 70004 for an answer this
  // subscription cannot use.
  virtual Status readAnswer(const std::string& answer, Values* values) const = 0;
  // The receive channel for the answer's codec: the codec's kind, nothing
  // when the engine has no such codec or refuses the channel.
  virtual std::optional<int> initStream(const Values& values) = 0;
  virtual void postSubscribeSuccess(int codecKind) = 0;
  // An update's answer that does not read, and one taken.
  virtual void logUpdateNotRead(const Status& read) const = 0;
  virtual void logUpdateApplied() const {}

  // subscribe's steps once the state, the transport and the medium's
  // request values are ready: the name, the offer, the remote source, the
  // request.
  void sendSubscribe(StreamKind kind, crovik::SubscribeParams* params);
  // The answer's checks every medium shares.
  Status readCommonAnswer(const std::string& answer, Values* values) const;
  // RTX reception on the existing channel, with the stream lock held.
  void configureRtxLocked(const Values& values);
  // Stops and destroys the receive channel, with the stream lock held.
  void closeRecvChannelLocked();

  // Room loop.
  std::string cname_;
  std::unique_ptr<sdp::SessionDescription> localOffer_;

  // Guards stream_ and the receive channel; never held with the transport
  // lock.
  std::mutex streamMutex_;
  StreamHolder stream_;
  // Engine channel 0 is a valid channel: the flag says whether there is one.
  bool hasRecvChannel_ = false;
  int recvChannel_ = -1;

  // Set by the first received frame, never cleared.
  std::atomic<bool> firstFrameReported_{false};

  void initLocalOfferSdp();
  // The answer read; when it reads, its values stored and its DTLS values
  // applied.
  Status takeAnswer(const std::string& answer, Values* values);

  // Decrypted packets from the ICE loop.
  void onReceivedRtcp(const uint8_t* data, size_t length) override;
  void onReceivedRtp(const uint8_t* data, size_t length) override;

  // The reply and its updates, hopped to the room loop.
  void onSubscribeStreamEndInLoop(const std::string& lead, const std::string& subscriptionId, const Status& status,
                                  const std::string& answer) override;
  void onSubscribeStreamUpdateInLoop(const std::string& lead, const std::string& subscriptionId,
                                     const Status& status, const std::string& answer) override;
};

}  // namespace mervo
