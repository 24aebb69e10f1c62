#pragma once

// The capture layer's system backend on Linux: the V4L2 cameras udev lists
// (capture nodes with a YUYV or Motion-JPEG format), their formats and
// frame-rate ranges, camera access from whether the node may be opened,
// memory-mapped streams converted to '420f', and udev's add and remove
// events as the layer's connected and disconnected notifications.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/video/capture/capture_backend.h"
#include "platform/video/v4l2/v4l2_io.h"
#include "platform/video/v4l2/video_nodes.h"

namespace platform::video::v4l2 {

class V4l2CameraBackend final : public CameraBackend {
 public:
  // The machine's cameras: real system calls and udev.
  static std::shared_ptr<V4l2CameraBackend> create();
  // Over other calls and another node list (tests). Starts watching the
  // nodes for hot-plug at once.
  static std::shared_ptr<V4l2CameraBackend> create(std::shared_ptr<V4l2Io> io,
                                                   std::unique_ptr<VideoNodeSource> nodes);
  ~V4l2CameraBackend() override;

  std::string name() const override;
  // Capture nodes in node order. A node that may not be opened is listed
  // from what udev knows of it, without formats.
  std::vector<CameraDescription> cameras() override;
  // The first camera.
  std::string defaultCameraUniqueID() override;
  // Video: Denied when the default camera's node may not be opened, else
  // Authorized (also without a camera). Other media types: Authorized.
  AuthorizationStatus authorizationStatus(const std::string& mediaType) override;
  // -ENODEV for an id no camera has now.
  int openStream(const StreamRequest& request, StreamClient* client, std::unique_ptr<CameraStream>* stream) override;

  // One node as a camera, or none when it is no camera of ours.
  std::optional<CameraDescription> describe(const VideoNode& node);

 private:
  V4l2CameraBackend(std::shared_ptr<V4l2Io> io, std::unique_ptr<VideoNodeSource> nodes);
  struct Found {
    std::string devnode;
    CameraDescription description;
  };
  std::vector<Found> scan();
  void nodeChanged(const VideoNode& node, bool added);

  const std::shared_ptr<V4l2Io> io_;
  std::unique_ptr<VideoNodeSource> nodes_;

  std::mutex mutex_;
  // Cameras last seen, by node, so a removed node can still be named.
  std::map<std::string, CameraDescription> known_;
};

}  // namespace platform::video::v4l2
