// Stand-in bodies of the video area until its own file lands (it replaces
// this one): video members are accepted and nothing is drawn.
#include "brisko/record/av_record.h"

namespace brisko {

int32_t AVRecordImpl::EnablePlaceHold(const std::string& /*userid*/, int32_t /*type*/) { return 0; }
int32_t AVRecordImpl::SetPlaceHoldPath(const std::string& /*userid*/, const std::string& /*path*/) { return 0; }
int32_t AVRecordImpl::PushVideoFrame(const std::string& /*userid*/, int32_t /*type*/,
                                     const AVVideoFrameData& /*frame*/) {
  return 0;
}
int32_t AVRecordImpl::SetLayout(int32_t /*type*/, int32_t /*align*/) { return 0; }
void AVRecordImpl::EnablePlaceHoldLocked(const std::string& /*userid*/, int32_t /*type*/) {}
void AVRecordImpl::ResetCanvasColors() {}
void AVRecordImpl::PrepareVideoComposition() {}
void AVRecordImpl::RefreshVideoMembers() {}
void AVRecordImpl::VideoProcess() {}
void AVRecordImpl::VideoFlush() {}
void AVRecordImpl::ReleaseVideoComposition() {}
void AVRecordImpl::ClearVideoTickState() {}

}  // namespace brisko
