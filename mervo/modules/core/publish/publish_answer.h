#pragma once

// Reading a publish answer: every number the publication relies on is read
// strictly, and an answer it cannot use is refused with 70004 before any of
// it reaches the transport or the engine.

#include "mervo/common/foundation/base/status.h"
#include "mervo/modules/sdp/remote_media_info.h"

#include <cstdint>
#include <optional>
#include <string>

namespace mervo {

struct PublishAnswer {
  sdp::RemoteMediaInfo info;
  uint16_t remotePort = 0;
  // Of the answered codec.
  uint8_t payloadType = 0;
  // The answer's RTX payload type, when it names one.
  std::optional<uint8_t> rtxPayloadType;
  bool candidateIsTcp = false;
};

enum class PublishAnswerMedia { kAudio, kVideo };

// offeredCodec: the name of the one codec the offer carried; an answer
// naming another is refused, since the engine would send nothing it takes.
// needFingerprint: the publication runs DTLS. readsExtras: the publication
// uses the answer's header extensions and RTX payload type; without them
// neither is read, so neither can make the answer unusable.
Status readPublishAnswer(const std::string& answer, bool preferIpv4, bool needFingerprint, PublishAnswerMedia media,
                         const std::string& offeredCodec, PublishAnswer* out, bool readsExtras = true);

}  // namespace mervo
