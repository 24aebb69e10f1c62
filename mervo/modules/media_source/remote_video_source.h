#pragma once

#include "mervo/common/foundation/base/status.h"
#include "mervo/modules/media_source/media_frame.h"
#include "mervo/modules/media_source/media_source.h"
#include "mervo/modules/media_source/push_callback_table.h"

#include <cstdint>
#include <string>

namespace mervo {

// The pictures of one subscribed camera or screen stream, pushed to every
// installed callback on the thread that hands them over. It has no thread and
// no life cycle of its own.
class RemoteVideoSource : public VideoSource {
 public:
  RemoteVideoSource(std::string user_id, std::string stream_id);
  ~RemoteVideoSource() override;
  RemoteVideoSource(const RemoteVideoSource&) = delete;
  RemoteVideoSource& operator=(const RemoteVideoSource&) = delete;

  // Not supported (-2); the state stays Created.
  Status Start() override;
  Status Pause() override;
  Status Resume() override;
  Status Stop() override;

  // Installing waits for a running delivery; the flag is ignored.
  void SetPushMediaDataCb(VideoFrameCallback callback, const std::string& id, bool flag) override;
  // Never waits; during a delivery the entry goes when that delivery ends.
  void RemovePushMediaDataCb(const std::string& id) override;

  // The entries the subscription hands its decoded pictures to: I420, an
  // explicit format code, and the packed formats 10 and 3.
  void onFrame(uint8_t* data, int32_t length, int32_t width, int32_t height, int64_t timestamp);
  void onFrame(uint8_t* data, int32_t length, int32_t width, int32_t height, int64_t timestamp, int32_t format);
  void onFrameFormat10(uint8_t* data, int32_t length, int32_t width, int32_t height, int64_t timestamp);
  void onFrameFormat3(uint8_t* data, int32_t length, int32_t width, int32_t height, int64_t timestamp);

  const std::string& userId() const { return user_id_; }
  const std::string& streamId() const { return stream_id_; }

 private:
  void deliver(int32_t format, uint8_t* data, int32_t length, int32_t width, int32_t height, int64_t timestamp);

  PushCallbackTable<const VideoFrame*> push_table_;
  const std::string user_id_;
  const std::string stream_id_;
};

}  // namespace mervo
