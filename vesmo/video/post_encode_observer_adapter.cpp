/*
 * Forwards encoder callbacks to a single observer on the caller's thread, before the callback
 * returns. The observer is held as a plain pointer and not owned, so it has to outlive the
 * adapter.
 */
#include "vesmo/video/post_encode_observer_adapter.h"

namespace vesmo {

PostEncodeObserverAdapter::PostEncodeObserverAdapter(EncodedFrameObserver* observer) : observer_(observer) {}

PostEncodeObserverAdapter::~PostEncodeObserverAdapter() = default;

int32_t PostEncodeObserverAdapter::Encoded(const EncodedImage& encoded_image,
                                           const CodecSpecificInfo* /*codec_specific_info*/,
                                           const RTPFragmentationHeader* /*fragmentation*/) {
  // A missing observer still counts as success, so the encoder side sees the same result either
  // way.
  if (observer_ == nullptr) return 0;
  EncodedFrame frame;
  // Only the pointer is passed on; an observer that needs the bytes later must copy them inside
  // OnEncodedFrame.
  frame.data = encoded_image.buffer;
  frame.length = encoded_image.length;
  frame.frame_type = encoded_image.frameType;
  frame.encoded_width = encoded_image.encodedWidth;
  frame.encoded_height = encoded_image.encodedHeight;
  frame.timestamp = encoded_image.timestamp;
  frame.capture_time_ms = encoded_image.captureTimeMs;
  observer_->OnEncodedFrame(frame);
  return 0;
}

void PostEncodeObserverAdapter::SetExternalBitrate(uint32_t bitrate_bps) {
  if (observer_ != nullptr) observer_->OnSetExternEncodeBitRate(bitrate_bps);
}

void PostEncodeObserverAdapter::ForceExternalIntra() {
  if (observer_ != nullptr) observer_->OnForceExternEncodeIntraFrame();
}

}  // namespace vesmo
