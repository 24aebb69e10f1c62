// Stand-in bodies of the audio area until its own file lands (it replaces
// this one): audio members are accepted and nothing is mixed.
#include "brisko/record/av_record.h"

namespace brisko {

int32_t AVRecordImpl::AddAudioUser(const std::string& /*userid*/, int32_t /*type*/) { return 0; }
int32_t AVRecordImpl::RemoveAudioUser(const std::string& /*userid*/, int32_t /*type*/) { return 0; }
int32_t AVRecordImpl::PushAudioFrame(const std::string& /*userid*/, int32_t /*type*/,
                                     const AVAudioFrameData& /*frame*/) {
  return 0;
}
int32_t AVRecordImpl::AutoAddAudioUserToMemberMap(const std::string& /*key*/) { return 0; }
void AVRecordImpl::AudioProcess() {}
uint32_t AVRecordImpl::GetUserMaxAudioFrameSize() { return 0; }
void AVRecordImpl::AudioBufferFlush() {}
void AVRecordImpl::ClearAudioTickMembers() {}

}  // namespace brisko
