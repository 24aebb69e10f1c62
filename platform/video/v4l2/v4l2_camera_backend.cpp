/*
 * Turns device nodes into camera descriptions and opens streams on them. Listing, the default
 * camera and opening a stream go through a fresh scan, which describes the nodes in order and
 * notes the results in known_. Hot-plug events arrive through the handler given to the node source
 * and use known_ to name a camera whose node is already gone. The mutex covers known_ only and is
 * not held during device calls or reports.
 */
#include "platform/video/v4l2/v4l2_camera_backend.h"

#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>

#include "platform/video/v4l2/v4l2_formats.h"
#include "platform/video/v4l2/v4l2_stream.h"

namespace platform::video::v4l2 {

namespace {

// The fixed-size text fields of V4L2 structs need not end in a NUL.
template <size_t N>
std::string fieldText(const uint8_t (&field)[N]) {
  return std::string(reinterpret_cast<const char*>(field), strnlen(reinterpret_cast<const char*>(field), N));
}

// Results are negative error numbers, hence the negated constants. Other failures, such as
// -ENOENT, are not a matter of access.
bool accessRefused(int result) { return result == -EACCES || result == -EPERM; }

}  // namespace

std::shared_ptr<V4l2CameraBackend> V4l2CameraBackend::create() {
  return create(V4l2Io::system(), VideoNodeSource::udev());
}

std::shared_ptr<V4l2CameraBackend> V4l2CameraBackend::create(std::shared_ptr<V4l2Io> io,
                                                             std::unique_ptr<VideoNodeSource> nodes) {
  // The constructor is private, which rules out std::make_shared. The handler below captures a
  // plain pointer because a shared one would form a cycle: the backend owns the source, which
  // keeps the handler.
  std::shared_ptr<V4l2CameraBackend> backend(new V4l2CameraBackend(std::move(io), std::move(nodes)));
  V4l2CameraBackend* self = backend.get();
  // The source's thread ends in the destructor, before anything it uses.
  backend->nodes_->watch([self](const VideoNode& node, bool added) { self->nodeChanged(node, added); });
  return backend;
}

V4l2CameraBackend::V4l2CameraBackend(std::shared_ptr<V4l2Io> io, std::unique_ptr<VideoNodeSource> nodes)
    : io_(std::move(io)), nodes_(std::move(nodes)) {}

// Members are destroyed in reverse order, so known_ and mutex_ would go before nodes_. Ending the
// source first keeps a late event from reaching them after they are gone.
V4l2CameraBackend::~V4l2CameraBackend() { nodes_.reset(); }

std::string V4l2CameraBackend::name() const { return "v4l2"; }

std::optional<CameraDescription> V4l2CameraBackend::describe(const VideoNode& node) {
  // capture has three states. Only a definite false stops here; an unset value goes on, and the
  // node's own capabilities decide.
  if (node.capture == false) return std::nullopt;
  CameraDescription description;
  const int fd = io_->open(node.devnode);
  if (fd < 0) {
    // Listed only when udev knows it for a camera: its access is what
    // keeps us out.
    if (!accessRefused(fd) || node.capture != true) return std::nullopt;
    description.uniqueID = cameraUniqueID(node.byIdNames, node.product, "", node.devnode);
    description.localizedName = node.product;
    description.deviceType = cameraDeviceType(node.usbRemovable, "");
    return description;
  }
  v4l2_capability capability{};
  const bool queried = io_->ioctl(fd, VIDIOC_QUERYCAP, &capability) == 0;
  // capabilities speaks for the whole device, which may have several nodes, while device_caps
  // speaks for the opened one. Without this choice a camera's metadata node could pass for a
  // capture node.
  const uint32_t caps =
      (capability.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? capability.device_caps : capability.capabilities;
  if (!queried || (caps & V4L2_CAP_VIDEO_CAPTURE) == 0 || (caps & V4L2_CAP_STREAMING) == 0) {
    io_->close(fd);
    return std::nullopt;
  }
  const std::string card = fieldText(capability.card);
  const std::string busInfo = fieldText(capability.bus_info);
  description.uniqueID = cameraUniqueID(node.byIdNames, card, busInfo, node.devnode);
  description.localizedName = card;
  description.deviceType = cameraDeviceType(node.usbRemovable, busInfo);
  // Both calls query the driver through fd, so they have to come before the close.
  description.formats = enumerateFormats(*io_, fd);
  description.activeFormatIndex = activeFormatIndex(*io_, fd, description.formats);
  io_->close(fd);
  // Metadata and infrared nodes offer nothing we can turn into '420f'.
  if (description.formats.empty()) return std::nullopt;
  return description;
}

std::vector<V4l2CameraBackend::Found> V4l2CameraBackend::scan() {
  std::vector<Found> found;
  for (const VideoNode& node : nodes_->nodes()) {
    if (auto description = describe(node)) found.push_back({node.devnode, std::move(*description)});
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Entries are added or refreshed but not removed here. A camera missing from this scan stays
  // known until its remove event has been reported.
  for (const Found& camera : found) known_[camera.devnode] = camera.description;
  return found;
}

std::vector<CameraDescription> V4l2CameraBackend::cameras() {
  std::vector<CameraDescription> descriptions;
  for (Found& camera : scan()) descriptions.push_back(std::move(camera.description));
  return descriptions;
}

std::string V4l2CameraBackend::defaultCameraUniqueID() {
  const std::vector<Found> found = scan();
  return found.empty() ? std::string() : found.front().description.uniqueID;
}

AuthorizationStatus V4l2CameraBackend::authorizationStatus(const std::string& mediaType) {
  if (mediaType != kMediaTypeVideo) return AuthorizationStatus::Authorized;
  for (const VideoNode& node : nodes_->nodes()) {
    if (!describe(node)) continue;
    // describe succeeds for a refused node as well, so a second open is needed to tell the two
    // apart. Only the first node that counts as a camera is tried, as the loop returns after it.
    const int fd = io_->open(node.devnode);
    if (fd >= 0) io_->close(fd);
    return accessRefused(fd) ? AuthorizationStatus::Denied : AuthorizationStatus::Authorized;
  }
  return AuthorizationStatus::Authorized;
}

int V4l2CameraBackend::openStream(const StreamRequest& request, StreamClient* client,
                                  std::unique_ptr<CameraStream>* stream) {
  // Scanning again finds the node the id belongs to now. When none matches, *stream is left
  // untouched; on a match the stream is created but not started.
  for (const Found& camera : scan()) {
    if (camera.description.uniqueID != request.uniqueID) continue;
    *stream = std::make_unique<V4l2Stream>(io_, camera.devnode, request, client);
    return 0;
  }
  return -ENODEV;
}

// An added node is described by opening it; a removed one can only be looked up. Nodes that were
// not cameras are absent from known_, so their removal is silent too.
void V4l2CameraBackend::nodeChanged(const VideoNode& node, bool added) {
  std::optional<CameraDescription> camera;
  if (added) {
    camera = describe(node);
    if (!camera) return;
    std::lock_guard<std::mutex> lock(mutex_);
    known_[node.devnode] = *camera;
  } else {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = known_.find(node.devnode);
    if (it == known_.end()) return;
    // Copied before the erase, which destroys the entry the iterator points to.
    camera = it->second;
    known_.erase(it);
  }
  // Both locks above have ended by now, so a connection handler may call back into the backend,
  // for instance to list the cameras, without a deadlock.
  reportConnection(*camera, added);
}

}  // namespace platform::video::v4l2
