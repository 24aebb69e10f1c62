// The placeholder picture a video member shows until its first frame: a PNG
// file read into a packed I420 frame.
#pragma once

#include <cstdint>
#include <string>

#include "brisko/record/record_video_frame.h"

namespace brisko {

inline constexpr uint32_t kMaxPlaceHoldWidth = 7680;
inline constexpr uint32_t kMaxPlaceHoldHeight = 4320;

// Reads the PNG at path through libpng's simplified reader. The size is
// checked before any pixel is decoded or allocated: a picture over
// kMaxPlaceHoldWidth x kMaxPlaceHoldHeight is refused. The frame is type 0
// (I420), fps 30, size the packed I420 size. Null, logged, when the file
// cannot be read, is too large or memory runs out.
AVRecordOwnedFrame LoadPlaceHoldPng(const std::string& path);

}  // namespace brisko
