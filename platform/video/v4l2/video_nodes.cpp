/*
 * Lists video4linux nodes through libudev and reports those that come and go. nodes() makes a
 * sorted snapshot with a udev context of its own, while watch() starts one thread that polls a
 * udev monitor and calls the handler. Both describe a present node through nodeOf(), so a listed
 * camera and a plugged one carry the same details. The destructor wakes the thread through an
 * eventfd and joins it, so the handler is not called once destruction is complete.
 */
#include "platform/video/v4l2/video_nodes.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

namespace platform::video::v4l2 {

namespace {

namespace fs = std::filesystem;

constexpr const char* kSubsystem = "video4linux";
constexpr const char* kByIdFolder = "/dev/v4l/by-id";

// The number at the end of the path: "/dev/video10" gives 10. Without trailing digits the result
// is -1, as it is beyond nine digits, which keeps std::stol within a 32-bit long.
long nodeNumber(const std::string& devnode) {
  size_t digits = devnode.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(devnode[digits - 1]))) --digits;
  if (digits == devnode.size() || devnode.size() - digits > 9) return -1;
  return std::stol(devnode.substr(digits));
}

// Finds the links by resolving each entry of the folder and comparing it with the resolved node. A
// missing folder sets the error code instead of throwing, and the list is then empty. Sorting
// makes the result independent of directory order.
std::vector<std::string> byIdNamesOf(const std::string& devnode) {
  std::vector<std::string> names;
  std::error_code error;
  const fs::path target = fs::weakly_canonical(devnode, error);
  if (error) return names;
  for (fs::directory_iterator it(kByIdFolder, error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    if (fs::weakly_canonical(it->path(), ignored) == target && !ignored) names.push_back(it->path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

VideoNode nodeOf(udev_device* device) {
  VideoNode node;
  if (const char* devnode = udev_device_get_devnode(device)) node.devnode = devnode;
  if (const char* caps = udev_device_get_property_value(device, "ID_V4L_CAPABILITIES")) {
    // The colons on both sides make this match a whole entry of the list, not part of a longer
    // name. Without the property, capture stays unset, which differs from false.
    node.capture = std::strstr(caps, ":capture:") != nullptr;
  }
  if (const char* product = udev_device_get_property_value(device, "ID_V4L_PRODUCT")) node.product = product;
  // The parent belongs to the child device, so it is not unreferenced here.
  if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device")) {
    const char* removable = udev_device_get_sysattr_value(usb, "removable");
    node.usbRemovable = removable != nullptr ? removable : "unknown";
  }
  if (!node.devnode.empty()) node.byIdNames = byIdNamesOf(node.devnode);
  return node;
}

class UdevNodeSource final : public VideoNodeSource {
 public:
  ~UdevNodeSource() override {
    if (thread_.joinable()) {
      const uint64_t one = 1;
      [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
      // The thread reads wakeFd_ on each poll, so the descriptor is closed only after the join.
      thread_.join();
    }
    if (wakeFd_ >= 0) ::close(wakeFd_);
  }

  std::vector<VideoNode> nodes() override {
    std::vector<VideoNode> found;
    struct udev* context = udev_new();
    if (context == nullptr) return found;
    udev_enumerate* enumerate = udev_enumerate_new(context);
    if (enumerate != nullptr && udev_enumerate_add_match_subsystem(enumerate, kSubsystem) >= 0 &&
        udev_enumerate_scan_devices(enumerate) >= 0) {
      udev_list_entry* entry;
      udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
        udev_device* device = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
        if (device == nullptr) continue;
        VideoNode node = nodeOf(device);
        // Devices without a device node are left out, since there is no path to open.
        if (!node.devnode.empty()) found.push_back(std::move(node));
        udev_device_unref(device);
      }
    }
    if (enumerate != nullptr) udev_enumerate_unref(enumerate);
    udev_unref(context);
    std::sort(found.begin(), found.end(),
              [](const VideoNode& a, const VideoNode& b) { return videoNodeBefore(a.devnode, b.devnode); });
    return found;
  }

  // Works once per source: a call while the thread exists does nothing. When any part of the setup
  // fails, no thread is started and the handler is dropped.
  void watch(Handler handler) override {
    if (thread_.joinable()) return;
    struct udev* context = udev_new();
    if (context == nullptr) return;
    udev_monitor* monitor = udev_monitor_new_from_netlink(context, "udev");
    // The eventfd is created last, so a failure of any of these steps leaves no descriptor to
    // close.
    if (monitor == nullptr || udev_monitor_filter_add_match_subsystem_devtype(monitor, kSubsystem, nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor) < 0 || (wakeFd_ = ::eventfd(0, EFD_CLOEXEC)) < 0) {
      if (monitor != nullptr) udev_monitor_unref(monitor);
      udev_unref(context);
      return;
    }
    // The context and monitor now belong to the thread, which releases them when its loop ends.
    thread_ = std::thread([this, context, monitor, handler = std::move(handler)] {
      const int monitorFd = udev_monitor_get_fd(monitor);
      for (;;) {
        pollfd fds[2] = {{monitorFd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        // The wake-up is checked before the monitor, so pending events do not delay the
        // destructor.
        if (ready < 0 || fds[1].revents != 0) break;
        udev_device* device = udev_monitor_receive_device(monitor);
        if (device == nullptr) continue;
        const char* action = udev_device_get_action(device);
        const bool added = action != nullptr && std::strcmp(action, "add") == 0;
        const bool removed = action != nullptr && std::strcmp(action, "remove") == 0;
        if (added || removed) {
          VideoNode node;
          if (added) {
            node = nodeOf(device);
          } else if (const char* devnode = udev_device_get_devnode(device)) {
            // A removed node gets just its path; its properties and links are not looked up.
            node.devnode = devnode;
          }
          if (!node.devnode.empty()) handler(node, added);
        }
        udev_device_unref(device);
      }
      udev_monitor_unref(monitor);
      udev_unref(context);
    });
  }

 private:
  int wakeFd_ = -1;
  std::thread thread_;
};

}  // namespace

bool videoNodeBefore(const std::string& a, const std::string& b) {
  const long na = nodeNumber(a);
  const long nb = nodeNumber(b);
  // 2 comes before 10 here, where plain text order would put "/dev/video10" first. Paths without a
  // usable number have -1 and lead.
  if (na != nb) return na < nb;
  return a < b;
}

std::unique_ptr<VideoNodeSource> VideoNodeSource::udev() { return std::make_unique<UdevNodeSource>(); }

}  // namespace platform::video::v4l2
