/*
 * Takes one snapshot of what can be shared: displays first, then windows, read as JSON records and
 * turned into plain C structs. The structs hold raw pointers; the text and pixels behind them
 * belong to a parallel vector of storage, which must live as long as the entries are used. A
 * display is kept even without an image, while a window is dropped as soon as its snapshot or icon
 * cannot be had. Images are redrawn into tightly packed buffers of one pixel format, so readers
 * need no stride or format information.
 */
#include "mervo/modules/media_source/mac/mac_thumbnails.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/modules/media_source/mac/nq_mac_screen_grab_util.h"
#include "platform/screen/app_kit.h"
#include "platform/screen/image.h"
#include "platform/screen/window_server.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>

namespace mervo {

namespace ps = platform::screen;

namespace {

constexpr const char* kScreenNameKey = "MERVOScreenName";

// Bytes A, R, G, B in memory.
constexpr ps::CGBitmapInfo kEntryBitmapInfo = ps::kCGImageAlphaPremultipliedFirst;

// An empty text still gives a one-byte block holding the terminator, so a source name is "" and
// not null. "Front" takes 6 bytes.
std::unique_ptr<char[]> copyText(const std::string& text) {
  auto copy = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(copy.get(), text.c_str(), text.size() + 1);
  return copy;
}

std::string textValue(const nlohmann::json& record, const char* key) {
  if (!record.is_object()) return {};
  const auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A missing or non-numeric value gives 0. A double outside the 32-bit range also gives 0, because
// converting it would be undefined behaviour; 7.9 becomes 7. Integers wrap instead: -1 becomes
// 4294967295.
uint32_t numberValue(const nlohmann::json& record, const char* key) {
  if (!record.is_object()) return 0;
  const auto it = record.find(key);
  if (it == record.end() || !it->is_number()) return 0;
  if (it->is_number_float()) {
    const double value = it->get<double>();
    return std::isfinite(value) && value >= 0 && value < 4294967296.0 ? static_cast<uint32_t>(value) : 0;
  }
  return static_cast<uint32_t>(it->get<int64_t>());
}

// Draws the image at `width` x `height` into a new zero-filled buffer of
// exactly width x 4 bytes a row; null when no context can be made.
std::unique_ptr<uint8_t[]> drawImage(const ps::CGImageRef& image, size_t width, size_t height) {
  if (width == 0 || height == 0) return nullptr;
  auto buffer = std::make_unique<uint8_t[]>(width * 4 * height);
  // The context draws straight into the buffer, so the buffer has to stay alive until drawing is
  // done.
  ps::CGContextRef context = ps::CGBitmapContextCreate(buffer.get(), width, height, 8, width * 4, kEntryBitmapInfo);
  if (!context) return nullptr;
  ps::CGContextDrawImage(context, ps::CGRectMake(0, 0, static_cast<double>(width), static_cast<double>(height)),
                         image);
  return buffer;
}

// Only borrows the buffer: whoever calls this keeps it alive for as long as the record is in use.
// A 640 x 400 image has a length of 640 * 4 * 400 = 1024000 bytes.
MERVOImageBuffer imageRecord(const uint8_t* buffer, size_t width, size_t height) {
  MERVOImageBuffer record;
  record.buffer = buffer;
  record.width = static_cast<int32_t>(width);
  record.height = static_cast<int32_t>(height);
  record.length = static_cast<int32_t>(width * 4 * height);
  return record;
}

}  // namespace

// Each side is adjusted on its own, so the aspect ratio may change: 300 x 260 is recorded as 320 x
// 260.
MacThumbnailList::MacThumbnailList(int64_t thumbWidth, int64_t thumbHeight, int64_t iconWidth, int64_t iconHeight) {
  thumbnailSize_.width = thumbWidth < kMinThumbnailWidth ? kMinThumbnailWidth : thumbWidth;
  thumbnailSize_.height = thumbHeight < kMinThumbnailHeight ? kMinThumbnailHeight : thumbHeight;
  iconSize_.width = iconWidth <= 0 ? kDefaultIconSide : iconWidth;
  iconSize_.height = iconHeight <= 0 ? kDefaultIconSide : iconHeight;
}

// The entries' names and buffers go with their storage, so a list deleted
// without release() leaks nothing either.
MacThumbnailList::~MacThumbnailList() = default;

// Appends without clearing first, so a second call on the same list would add the sources again.
void MacThumbnailList::upDateMERVOScreenCaptureSourceInfoList() {
  MERVO_LOG_INFO("MacThumbnailList::upDateMERVOScreenCaptureSourceInfoList");
  getScreens();
  getWindows();
}

// Both vectors grow together, so index i names the same source in each. Moving the storage moves
// only the owning pointers, not the heap blocks, so the addresses already written into info stay
// valid, also when a vector reallocates.
void MacThumbnailList::append(MERVOScreenCaptureSourceInfo info, Storage storage) {
  entries_.push_back(info);
  storage_.push_back(std::move(storage));
}

void MacThumbnailList::getScreens() {
  const nlohmann::json screens = NqMacScreenGrabUtil::getScreenNumberList();
  if (!screens.is_array()) return;
  for (const nlohmann::json& screen : screens) {
    const uint32_t displayId = numberValue(screen, ps::kNSScreenNumber);
    Storage storage;
    storage.name = copyText(textValue(screen, kScreenNameKey));

    MERVOScreenCaptureSourceInfo info;
    info.type = MERVOScreenCaptureSourceType_SCREEN;
    info.sourceId = MacThumbnails::sourceIdHandle(displayId);
    info.sourceName = storage.name.get();
    if (ps::CGImageRef image = ps::CGDisplayCreateImage(displayId)) {
      const size_t width = ps::CGImageGetWidth(image);
      const size_t height = ps::CGImageGetHeight(image);
      storage.thumbnail = drawImage(image, width, height);
      // If either the capture or the drawing fails, thumbBGRA keeps its empty default and the
      // display is still listed.
      if (storage.thumbnail) info.thumbBGRA = imageRecord(storage.thumbnail.get(), width, height);
    }
    MERVO_LOG_INFO("MacThumbnailList::GetScreens displayId:%d name:%s", static_cast<int>(displayId),
                   info.sourceName);
    append(info, std::move(storage));
  }
}

void MacThumbnailList::getWindows() {
  const nlohmann::json windows = NqMacScreenGrabUtil::getOnScreenWindowList();
  if (!windows.is_array()) return;
  for (const nlohmann::json& window : windows) {
    Storage storage;
    storage.name = copyText(textValue(window, ps::kCGWindowOwnerName));
    const uint32_t number = numberValue(window, ps::kCGWindowNumber);

    ps::CGImageRef snapshot = NqMacScreenGrabUtil::getWindowScreenShotsWithWindowID(number);
    if (!snapshot) continue;
    const size_t width = ps::CGImageGetWidth(snapshot);
    const size_t height = ps::CGImageGetHeight(snapshot);
    storage.thumbnail = drawImage(snapshot, width, height);
    // The pixels are copied by now, so this reference is dropped before the icon work begins.
    // Width and height were read earlier because they are still needed.
    snapshot.reset();
    if (!storage.thumbnail) continue;

    const auto pid = static_cast<int32_t>(numberValue(window, ps::kCGWindowOwnerPID));
    ps::NSImageRef icon = NqMacScreenGrabUtil::getRuninngAPPIconWithProcessId(pid);
    // Both sides must reach the minimum: a 150 x 99 snapshot is left out, 100 x 100 is kept.
    if (!icon || width < kMinWindowSnapshotSide || height < kMinWindowSnapshotSide) continue;

    // Twice the icon's size in points; the icon may answer with a bitmap of
    // another size, which the rectangle then gives.
    ps::CGRect rect = ps::CGRectMake(0, 0, icon->size().width * 2, icon->size().height * 2);
    ps::CGImageRef bitmap = icon->CGImageForProposedRect(&rect);
    if (!bitmap) continue;
    const double rectWidth = std::trunc(rect.size.width);
    const double rectHeight = std::trunc(rect.size.height);
    // Written as negated comparisons so that NaN is refused too; it would pass a test for <= 0. A
    // side of 0.5 was truncated to 0 and is refused here, before the conversion to size_t.
    if (!(rectWidth > 0) || !(rectHeight > 0)) continue;
    const auto iconWidth = static_cast<size_t>(rectWidth);
    const auto iconHeight = static_cast<size_t>(rectHeight);
    storage.icon = drawImage(bitmap, iconWidth, iconHeight);
    if (!storage.icon) continue;

    MERVOScreenCaptureSourceInfo info;
    info.type = MERVOScreenCaptureSourceType_WINDOW;
    info.sourceId = MacThumbnails::sourceIdHandle(number);
    info.sourceName = storage.name.get();
    info.thumbBGRA = imageRecord(storage.thumbnail.get(), width, height);
    info.iconBGRA = imageRecord(storage.icon.get(), iconWidth, iconHeight);
    MERVO_LOG_INFO("MacThumbnailList::GetWindows kCGWindowNumber:%d name:%s", static_cast<int>(number),
                   info.sourceName);
    append(info, std::move(storage));
  }
}

uint32_t MacThumbnailList::getCount() { return static_cast<uint32_t>(entries_.size()); }

// The struct is a copy, but its name and buffers still belong to the list and die with release().
// An index past the end gives a default entry, not an error.
MERVOScreenCaptureSourceInfo MacThumbnailList::getSourceInfo(uint32_t index) {
  if (index >= entries_.size()) return MERVOScreenCaptureSourceInfo{};
  return entries_[index];
}

// Deletes the object itself, so the list must have come from new, and nothing may touch it after
// this call.
void MacThumbnailList::release() {
  MERVO_LOG_INFO("MacThumbnailList::release");
  entries_.clear();
  storage_.clear();
  delete this;
}

MacThumbnails::~MacThumbnails() { MERVO_LOG_INFO("MacThumbnails::~MacThumbnails"); }

MacThumbnailList* MacThumbnails::getScreenCaptureSourceList(int64_t thumbWidth, int64_t thumbHeight,
                                                            int64_t iconWidth, int64_t iconHeight) {
  MERVO_LOG_INFO("MacThumbnails::getScreenCaptureSourceList new MacThumbnailList()");
  auto* list = new MacThumbnailList(thumbWidth, thumbHeight, iconWidth, iconHeight);
  list->upDateMERVOScreenCaptureSourceInfoList();
  return list;
}

// The result is a number in pointer form and must not be dereferenced.
void* MacThumbnails::sourceIdHandle(uint32_t id) { return reinterpret_cast<void*>(static_cast<uintptr_t>(id)); }

uint32_t MacThumbnails::sourceIdValue(const void* handle) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle));
}

}  // namespace mervo
