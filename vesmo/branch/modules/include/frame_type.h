#ifndef VESMO_BRANCH_MODULES_INCLUDE_FRAME_TYPE_H_
#define VESMO_BRANCH_MODULES_INCLUDE_FRAME_TYPE_H_

namespace vesmo {

// Kind of one encoded frame, audio or video; the numbers travel in records.
enum FrameType {
  kEmptyFrame = 0,
  kAudioFrameSpeech = 1,
  kAudioFrameCN = 2,
  kVideoFrameKey = 3,
  kVideoFrameDelta = 4,
};

}  // namespace vesmo

#endif  // VESMO_BRANCH_MODULES_INCLUDE_FRAME_TYPE_H_
