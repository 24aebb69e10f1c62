#pragma once

#include <QImage>

#include <cstdint>
#include <string>

// One screen or window the local user may share, as the source picker shows
// it. The identifier is the SDK's opaque handle, compared by value.
class QvMScreenShareModel {
 public:
  uintptr_t sourceId() const { return sourceId_; }
  void setSourceId(uintptr_t value) { sourceId_ = value; }
  const std::string& sourceName() const { return sourceName_; }
  void setSourceName(const std::string& value) { sourceName_ = value; }
  // The SDK's source type: 1 screen, 0 window.
  int64_t type() const { return type_; }
  void setType(int64_t value) { type_ = value; }
  // Null images when the list was asked without them.
  const QImage& thumbImg() const { return thumbImg_; }
  void setThumbImg(const QImage& value) { thumbImg_ = value; }
  const QImage& iconImg() const { return iconImg_; }
  void setIconImg(const QImage& value) { iconImg_ = value; }

 private:
  uintptr_t sourceId_ = 0;
  std::string sourceName_;
  int64_t type_ = 0;
  QImage thumbImg_;
  QImage iconImg_;
};
