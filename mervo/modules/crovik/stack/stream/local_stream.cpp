/*
 * Puts one Publication behind every operation on a stream the local side sends. The constructor
 * keeps the options and builds the publication from them; the two setters store callbacks in it,
 * and the remaining calls pass straight through, with a log line first for publish, unpublish and
 * simulcast. No publish state is kept here, so what a call does at a given moment is decided by
 * the publication.
 */
#include "mervo/modules/crovik/stack/stream/local_stream.h"

#include "mervo/common/foundation/log/xlog.h"

namespace crovik {

LocalStream::LocalStream(Options options)
    : roomId_(std::move(options.roomId)),
      publicationId_(options.publicationId),
      stream_(std::move(options.stream)),
      offerSdp_(std::move(options.offerSdp)),
      rpcClient_(options.rpcClient),
      loop_(options.loop) {
  // From here on the members must be read, not options: its strings and stream pointer were moved
  // out by the initialisers above.
  MERVO_LOG_INFO("LocalStream ctor[%p], id: %s", static_cast<void*>(this), stream_->streamId.c_str());
  // The publication shares the description, so its stream id and flags are ours.
  publication_ = std::make_shared<Publication>(
      Publication::Options{roomId_, publicationId_, stream_, offerSdp_, rpcClient_, loop_});
}

LocalStream::~LocalStream() {
  // Reading stream_ is fine in the body, since members are released only after it ends.
  MERVO_LOG_INFO("LocalStream dtor[%p], id: %s", static_cast<void*>(this), stream_->streamId.c_str());
}

void LocalStream::setPublishResultCallback(ResultCallback callback) {
  // Replaces the callback held before; set it ahead of publish so that the result has somewhere to
  // go.
  publication_->publishResultCallback = std::move(callback);
}

void LocalStream::setRepublishResultCallback(ResultCallback callback) {
  publication_->republishResultCallback = std::move(callback);
}

void LocalStream::publish() {
  MERVO_LOG_INFO("Publish stream: %s", stream_->streamId.c_str());
  publication_->publish();
}

void LocalStream::unpublish() {
  MERVO_LOG_INFO("Unpublish stream: %s", stream_->streamId.c_str());
  publication_->unpublish();
}

void LocalStream::simulcast(const SimulcastLayerList& layers) {
  MERVO_LOG_INFO("Simulcast stream: %s", stream_->streamId.c_str());
  publication_->publishControl(layers);
}

void LocalStream::muteAudio() { publication_->muteAudio(); }
void LocalStream::unmuteAudio() { publication_->unmuteAudio(); }
void LocalStream::muteVideo() { publication_->muteVideo(); }
void LocalStream::unmuteVideo() { publication_->unmuteVideo(); }
void LocalStream::pauseVideo() { publication_->pauseVideo(); }
void LocalStream::resumeVideo() { publication_->resumeVideo(); }
void LocalStream::onConnectionLost() { publication_->onConnectionLost(); }
void LocalStream::onConnectionRecovered(bool sessionTimeout) { publication_->onConnectionRecovered(sessionTimeout); }

void LocalStream::onMediaTransportDisconnected(const std::string& newOfferSdp) {
  publication_->onMediaTransportDisconnected(newOfferSdp);
}

}  // namespace crovik
