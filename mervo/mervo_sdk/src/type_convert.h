#pragma once

#include "mervo/mervo_sdk/include/nq_rtc_cloud_callback.h"
#include "mervo/mervo_sdk/include/nq_rtc_params.h"
#include "mervo/mervo_sdk/src/core_statistics.h"

#include <cstdint>

namespace mervo {

struct AudioEncParam;
struct VideoEncodeParam;

// Public API values to the room core's and the media layers' values, and back
// where frames and reports return to the application. Each writes its result
// through the output and keeps no state, so any thread may call them. Invalid
// values are logged; the output then keeps what the caller put there, or
// receives 0 where a table maps them so.
namespace TypeConvert {

// The public pixel formats 3, 8 and 10 have two core forms each; with
// keepPixelFormat clear they become 13, 14 and 11.
void convertVideoPixelFormat(int32_t format, int32_t& out, bool keepPixelFormat);
// Core 3 and 13 give 3, 14 gives 8; 10 and 11 stay as they are.
void convertVideoPixelFormatBack(int32_t format, int32_t& out);
void convertVideoBufferType(int32_t type, int32_t& out);
void convertVideoBufferTypeBack(int32_t type, int32_t& out);
// 1 to 6 stay, anything else is 0 ("unknown").
void convertNetworkQuality(uint32_t quality, int32_t& out);
// The minimum bitrate is taken from every record; the rest only from a
// record whose resMode is valid, field by field as each passes its check.
// A null fmtp is the empty text.
void convertVideoEncParam(const MERVOVideoEncParamExt& param, VideoEncodeParam& out);
// A null codecParam is the empty text.
void convertAudioCodecType(const MERVOAudioEncParamExt& param, AudioEncParam& out);
// No copy: the view points into `statistics`, which must stay unchanged
// while the view is read.
void convertStatistics(const CoreStatistics& statistics, MERVOStreamStatistics& out);

// The resolution codes the encoder configuration knows.
bool isValidResolution(int32_t resolution);

}  // namespace TypeConvert
}  // namespace mervo
