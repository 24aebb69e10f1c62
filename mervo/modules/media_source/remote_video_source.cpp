/*
 * Wraps incoming picture bytes in a frame and hands it to the installed callbacks on the calling
 * thread. The onFrame variants differ only in the format code they pass on, and all of them meet
 * in deliver, which walks the callback table. The table's lock is held for the whole walk, so a
 * slow callback holds up later frames and installs. The life cycle calls just return an error
 * status.
 */
#include "mervo/modules/media_source/remote_video_source.h"

#include "mervo/common/foundation/log/xlog.h"

#include <utility>

namespace mervo {

RemoteVideoSource::RemoteVideoSource(std::string user_id, std::string stream_id)
    : user_id_(std::move(user_id)), stream_id_(std::move(stream_id)) {
  MERVO_LOG_INFO("RemoteVideoSource::RemoteVideoSource");
}

RemoteVideoSource::~RemoteVideoSource() { MERVO_LOG_INFO("RemoteVideoSource::~RemoteVideoSource"); }

Status RemoteVideoSource::Start() { return Status(kMediaNotSupported, "RemoteVideoSource  not support Start"); }
Status RemoteVideoSource::Pause() { return Status(kMediaNotSupported, "RemoteVideoSource  not support Pause"); }
Status RemoteVideoSource::Resume() { return Status(kMediaNotSupported, "RemoteVideoSource  not support Resume"); }
Status RemoteVideoSource::Stop() { return Status(kMediaNotSupported, "RemoteVideoSource  not support Stop"); }

void RemoteVideoSource::SetPushMediaDataCb(VideoFrameCallback callback, const std::string& id, bool) {
  push_table_.Install(id, std::move(callback));
  MERVO_LOG_DEBUG("add new cb to remote video source(userid:%s,streamid:%s)", user_id_.c_str(), stream_id_.c_str());
}

// When this returns during a delivery, the callback may still run once, so whatever it captures
// must last until that delivery ends.
void RemoteVideoSource::RemovePushMediaDataCb(const std::string& id) {
  push_table_.Remove(id);
  MERVO_LOG_DEBUG("remove cb from remote video source(userid:%s,streamid:%s)", user_id_.c_str(), stream_id_.c_str());
}

void RemoteVideoSource::onFrame(uint8_t* data, int32_t length, int32_t width, int32_t height, int64_t timestamp) {
  deliver(kVideoFormatI420, data, length, width, height, timestamp);
}

// The format code goes into the frame as given, without a check against the known formats.
void RemoteVideoSource::onFrame(uint8_t* data, int32_t length, int32_t width, int32_t height, int64_t timestamp,
                                int32_t format) {
  deliver(format, data, length, width, height, timestamp);
}

void RemoteVideoSource::onFrameFormat10(uint8_t* data, int32_t length, int32_t width, int32_t height,
                                        int64_t timestamp) {
  deliver(kVideoFormatPacked10, data, length, width, height, timestamp);
}

void RemoteVideoSource::onFrameFormat3(uint8_t* data, int32_t length, int32_t width, int32_t height,
                                       int64_t timestamp) {
  deliver(kVideoFormatPacked3, data, length, width, height, timestamp);
}

// The frame lives on this stack and points at the caller's bytes without copying them. Callbacks
// get its address, so one that needs the picture after it returns has to copy both the fields and
// the bytes. With no callback installed the walk is empty and the picture is dropped.
void RemoteVideoSource::deliver(int32_t format, uint8_t* data, int32_t length, int32_t width, int32_t height,
                                int64_t timestamp) {
  VideoFrame frame;
  frame.format_ = format;
  frame.buffer_type_ = kBufferTypeBytes;
  frame.data_ = data;
  frame.length_ = length;
  frame.width_ = width;
  frame.height_ = height;
  frame.timestamp_ = timestamp;
  push_table_.Deliver(&frame);
}

}  // namespace mervo
