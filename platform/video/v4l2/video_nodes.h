#pragma once

// The video4linux nodes of the machine as udev lists them, and their
// hot-plug events.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::video::v4l2 {

struct VideoNode {
  std::string devnode;  // "/dev/video0"
  // The USB device's "removable" attribute ("fixed", "removable",
  // "unknown"); empty without a USB parent.
  std::string usbRemovable;
  // Names under /dev/v4l/by-id that lead to the node.
  std::vector<std::string> byIdNames;
  // From udev's ID_V4L_CAPABILITIES when udev has probed the node.
  std::optional<bool> capture;
  // udev's ID_V4L_PRODUCT (the driver's card name), empty when unknown.
  std::string product;
};

class VideoNodeSource {
 public:
  virtual ~VideoNodeSource() = default;
  // Nodes present now, in node number order (video2 before video10).
  virtual std::vector<VideoNode> nodes() = 0;
  // Reports nodes that appear (true) and go (false; only the devnode is
  // known) on a thread of the source until it is destroyed.
  using Handler = std::function<void(const VideoNode& node, bool added)>;
  virtual void watch(Handler handler) = 0;

  // libudev: enumeration of the "video4linux" subsystem and a monitor of
  // its add and remove events.
  static std::unique_ptr<VideoNodeSource> udev();
};

// "/dev/video2" < "/dev/video10": by the number at the end, then by text.
bool videoNodeBefore(const std::string& a, const std::string& b);

}  // namespace platform::video::v4l2
