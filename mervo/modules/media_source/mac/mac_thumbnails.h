#pragma once

// The share picker's list: every display, then every window that can be
// shared, each with its name, a full-size thumbnail and, for a window, its
// application's icon.

#include "mervo/mervo_sdk/include/nq_rtc_screen_capture_source_list.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace mervo {

// A snapshot of the share sources when it was made. Made by MacThumbnails;
// the caller frees it with release().
class MacThumbnailList final : public NqRTCScreenCaptureSourceList {
 public:
  // The sizes the caller asked for, as recorded: the images stay at full
  // size whatever they are.
  struct RequestedSize {
    int64_t width = 0;
    int64_t height = 0;
  };

  // Thumbnails are recorded at least this large, icon sides of 0 or less
  // as kDefaultIconSide.
  static constexpr int64_t kMinThumbnailWidth = 320;
  static constexpr int64_t kMinThumbnailHeight = 200;
  static constexpr int64_t kDefaultIconSide = 64;
  // A window's snapshot must be at least this many pixels on both sides.
  static constexpr size_t kMinWindowSnapshotSide = 100;

  MacThumbnailList(int64_t thumbWidth, int64_t thumbHeight, int64_t iconWidth, int64_t iconHeight);
  ~MacThumbnailList() override;
  MacThumbnailList(const MacThumbnailList&) = delete;
  MacThumbnailList& operator=(const MacThumbnailList&) = delete;

  // Fills the list from the window server: displays, then windows.
  void upDateMERVOScreenCaptureSourceInfoList();

  uint32_t getCount() override;
  MERVOScreenCaptureSourceInfo getSourceInfo(uint32_t index) override;
  void release() override;

  RequestedSize thumbnailSize() const { return thumbnailSize_; }
  RequestedSize iconSize() const { return iconSize_; }

 private:
  // What an entry's pointers point into.
  struct Storage {
    std::unique_ptr<char[]> name;
    std::unique_ptr<uint8_t[]> thumbnail;
    std::unique_ptr<uint8_t[]> icon;
  };

  void getScreens();
  void getWindows();
  void append(MERVOScreenCaptureSourceInfo info, Storage storage);

  RequestedSize thumbnailSize_;
  RequestedSize iconSize_;
  std::vector<MERVOScreenCaptureSourceInfo> entries_;
  std::vector<Storage> storage_;
};

class MacThumbnails {
 public:
  MacThumbnails() = default;
  ~MacThumbnails();
  MacThumbnails(const MacThumbnails&) = delete;
  MacThumbnails& operator=(const MacThumbnails&) = delete;

  // A new list, owned by the caller until it calls release() on it.
  MacThumbnailList* getScreenCaptureSourceList(int64_t thumbWidth, int64_t thumbHeight, int64_t iconWidth,
                                               int64_t iconHeight);

  // A sourceId handle carries the display id or window number in its own
  // value: nothing is allocated, equal ids give equal handles, and a handle
  // needs nothing of the list that made it.
  static void* sourceIdHandle(uint32_t id);
  static uint32_t sourceIdValue(const void* handle);
};

}  // namespace mervo
