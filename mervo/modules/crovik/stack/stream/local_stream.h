/*
 * Wraps a Publication together with the values it was built from. The options are taken in once,
 * at construction; after that the calls below drive the publication, and the accessors give out
 * the stream description and the publication themselves rather than copies.
 */
#pragma once

#include "mervo/modules/crovik/stack/protocol/signalling_types.h"
#include "mervo/modules/crovik/stack/publish/publication.h"

#include <cstdint>
#include <memory>
#include <string>

namespace mervo {
class JsonRpcClient;
namespace net {
class EventLoop;
}
}  // namespace mervo

namespace crovik {

// One stream the local participant publishes; every operation goes to its
// publication. Lives on the signalling loop.
class LocalStream {
 public:
  struct Options {
    std::string roomId;
    int64_t publicationId = 0;
    // Must not be null: the constructor and destructor both read its streamId.
    mervo::StreamPtr stream;
    std::string offerSdp;
    // Plain pointer, not owned; it is handed on to the publication.
    mervo::JsonRpcClient* rpcClient = nullptr;
    // The JSON-RPC client's loop; the publication's timers run on it.
    mervo::net::EventLoop* loop = nullptr;
  };

  using ResultCallback = Publication::ResultCallback;

  explicit LocalStream(Options options);
  ~LocalStream();
  // A copy would share the same publication, so two objects could publish and unpublish one
  // stream.
  LocalStream(const LocalStream&) = delete;
  LocalStream& operator=(const LocalStream&) = delete;

  void setPublishResultCallback(ResultCallback callback);
  void setRepublishResultCallback(ResultCallback callback);
  void publish();
  void unpublish();
  void simulcast(const SimulcastLayerList& layers);
  void muteAudio();
  void unmuteAudio();
  void muteVideo();
  void unmuteVideo();
  void pauseVideo();
  void resumeVideo();
  void onConnectionLost();
  void onConnectionRecovered(bool sessionTimeout);
  void onMediaTransportDisconnected(const std::string& newOfferSdp);

  const std::string& roomId() const { return roomId_; }
  int64_t publicationId() const { return publicationId_; }
  const mervo::StreamPtr& stream() const { return stream_; }
  const std::shared_ptr<Publication>& publication() const { return publication_; }

 private:
  std::string roomId_;
  int64_t publicationId_;
  mervo::StreamPtr stream_;
  std::string offerSdp_;
  mervo::JsonRpcClient* rpcClient_;
  mervo::net::EventLoop* loop_;
  // Built in the constructor body from the members above. A caller that copies the pointer from
  // publication() can keep it alive after this object is gone.
  std::shared_ptr<Publication> publication_;
};

}  // namespace crovik
