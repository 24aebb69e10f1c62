/*
 * Flattens the first media section of an answer into the record used by transport and engine.
 * GetRemoteMediaInfo reads the address, ICE and DTLS parts for a section of any kind, then lets
 * the kind decide whether the audio or the video fields are filled. The readers split attribute
 * values into pieces and take them by position; a missing piece gives an empty text and not an
 * error. State is limited to the result record and the probe, which is asked about socket families
 * and host names.
 */
#include "mervo/modules/sdp/remote_media_info.h"

#include "mervo/common/foundation/base/string_util.h"
#include "mervo/common/foundation/net/sockets_ops.h"

#include <vector>

namespace mervo::sdp {

namespace {

using Pieces = std::vector<std::string>;

constexpr size_t kCandidateAddressPiece = 4;
constexpr size_t kCandidatePortPiece = 5;
// In "audio 9 UDP/TLS/RTP/SAVPF 111 112", piece 3 is 111, taken as the codec, and piece 4 is 112,
// taken as its retransmission type.
constexpr size_t kMediaFirstPayloadPiece = 3;
constexpr size_t kMediaRtxPayloadPiece = 4;
constexpr size_t kRtpmapParts = 3;
constexpr const char* kDefaultChannels = "1";

// The piece at index, or an empty text when the value is shorter.
std::string piece(const Pieces& pieces, size_t index) { return index < pieces.size() ? pieces[index] : std::string(); }

Pieces split(const std::string& text, const char* delimiters) { return splitString(text, delimiters); }

enum class Family { kIpv4, kIpv6 };

// One pass over the candidates; true when one was taken.
bool takeCandidate(const std::vector<Pieces>& candidates, Family family, const NetworkProbe& probe,
                   RemoteMediaInfo* info) {
  // The first candidate in text order that can serve this family wins; priorities are not
  // compared.
  for (const auto& pieces : candidates) {
    if (pieces.size() <= kCandidateAddressPiece) continue;
    const std::string& address = pieces[kCandidateAddressPiece];
    // A colon marks an IPv6 literal, since neither an IPv4 address nor a host name contains one.
    const bool hasColon = address.find(':') != std::string::npos;
    std::string taken;
    if (hasColon) {
      if (family == Family::kIpv4) continue;
      taken = address;
    } else if (net::sockets::isValidIpv4(address)) {
      if (family == Family::kIpv6) continue;
      taken = address;
    } else {
      // The lists are new for each name because the probe appends to them; shared lists could hand
      // over an earlier name's address. A name is looked up again if the second pass reaches it,
      // and each lookup blocks.
      std::vector<std::string> ipv4;
      std::vector<std::string> ipv6;
      probe.queryNameSync(address, &ipv4, &ipv6);
      const auto& resolved = family == Family::kIpv4 ? ipv4 : ipv6;
      if (resolved.empty()) continue;
      taken = resolved.front();
    }
    info->remoteAddress = taken;
    // A candidate that ends after its address is still taken, with an empty port.
    info->remotePort = piece(pieces, kCandidatePortPiece);
    return true;
  }
  return false;
}

// The preferred family outranks the order of the candidates: with an IPv4 line before an IPv6 one,
// preferIpv4 false still takes the IPv6 one.
void readAddress(const MediaSection& section, bool preferIpv4, const NetworkProbe& probe, RemoteMediaInfo* info) {
  std::vector<Pieces> candidates;
  for (const auto& attribute : section.GetAttributesByName("candidate"))
    candidates.push_back(split(attribute->value, " "));
  const Family first = preferIpv4 ? Family::kIpv4 : Family::kIpv6;
  const Family second = preferIpv4 ? Family::kIpv6 : Family::kIpv4;
  auto available = [&](Family family) {
    return family == Family::kIpv4 ? probe.isIpv4Available() : probe.isIpv6Available();
  };
  // The second pass runs when the first family has no sockets or no candidate served it. If that
  // pass also takes nothing, address and port stay empty.
  if (available(first) && takeCandidate(candidates, first, probe, info)) return;
  if (available(second)) takeCandidate(candidates, second, probe, info);
}

// First session-level attribute with this name, or null.
const Attribute* sessionAttribute(const SessionDescription& description, const std::string& name) {
  if (!description.session) return nullptr;
  for (const auto& attribute : description.session->attributes)
    if (attribute && attribute->name == name) return attribute.get();
  return nullptr;
}

void readIceAndDtls(const SessionDescription& description, const MediaSection& section, RemoteMediaInfo* info) {
  if (const auto& ufrag = section.GetAttributeByName("ice-ufrag")) info->iceUfrag = ufrag->value;
  if (const auto& pwd = section.GetAttributeByName("ice-pwd")) info->icePwd = pwd->value;
  // A fingerprint may stand at session level for every section (some media
  // servers write it only there); the section's own one wins.
  const Attribute* fingerprint = section.GetAttributeByName("fingerprint").get();
  if (!fingerprint) fingerprint = sessionAttribute(description, "fingerprint");
  if (fingerprint) {
    // "sha-256 AA:BB" gives the algorithm, then the value; without a space the value stays empty.
    const Pieces pieces = split(fingerprint->value, " ");
    info->fingerprintAlgorithm = piece(pieces, 0);
    info->fingerprintValue = piece(pieces, 1);
  }
}

// The group is read first and the first ssrc line second, so the line's id replaces the one from
// the group while the retransmission id stays. A group "FID 1 2" followed by "9 msid:x cname:late"
// gives 9, 2 and "late".
void readSsrcs(const MediaSection& section, std::string* ssrc, std::string* rtxSsrc, std::string* cname) {
  const auto& group = section.GetAttributeByName("ssrc-group");
  if (group && group->value.find_first_of("FID") != std::string::npos) {
    const Pieces pieces = split(group->value, " ");
    *ssrc = piece(pieces, 1);
    *rtxSsrc = piece(pieces, 2);
  }
  const auto& first = section.GetAttributeByName("ssrc");
  if (!first) return;
  const std::string& value = first->value;
  // Without a space the whole value is the id, and there is no cname to look for.
  const size_t space = value.find(' ');
  *ssrc = value.substr(0, space);
  if (space == std::string::npos) return;
  static constexpr std::string_view kCnameKey = "cname:";
  // Looks past other text on the line, so cname need not come first; what follows the key up to
  // the end of the value is taken.
  const size_t key = value.find(kCnameKey, space);
  if (key != std::string::npos) *cname = value.substr(key + kCnameKey.size());
}

HeaderExtensions readExtmaps(const MediaSection& section) {
  HeaderExtensions extensions;
  for (const auto& attribute : section.GetAttributesByName("extmap")) {
    const Pieces pieces = split(attribute->value, " ");
    // An empty value gives an empty pair rather than reading past the pieces.
    const std::string head = piece(pieces, 0);
    // The id may carry a direction, which is cut off: "1/sendonly urn:x:level" gives 1 and
    // urn:x:level. Pieces after the URI are dropped.
    extensions.emplace_back(head.substr(0, head.find('/')), piece(pieces, 1));
  }
  return extensions;
}

// Goes by position in the media line. The second payload type is taken as the retransmission type
// without consulting its rtpmap or fmtp line.
void readCodec(const MediaSection& section, bool audio, CodecInfo* codec, RtxInfo* rtx) {
  const auto& media = section.GetField("m");
  if (!media) return;
  const Pieces payloads = split(media->value, " ");
  if (payloads.size() <= kMediaFirstPayloadPiece) return;
  const std::string& first = payloads[kMediaFirstPayloadPiece];
  if (payloads.size() > kMediaRtxPayloadPiece) {
    rtx->payloadType = payloads[kMediaRtxPayloadPiece];
    rtx->associatedPayloadType = first;
  }
  // "111 opus/48000/2" is split at the space, then its second piece at the slashes. Without an
  // rtpmap for the first payload type the codec stays empty, though rtx has already been filled.
  if (const auto rtpmap = section.GetRtpmap(first)) {
    const Pieces parts = split(piece(split(rtpmap->value, " "), 1), "/");
    CodecInfo read;
    read.payloadType = first;
    read.name = piece(parts, 0);
    // Video leaves clock rate and channels empty.
    if (audio) {
      read.clockRate = piece(parts, 1);
      // An rtpmap may leave out the channel count for mono: "PCMU/8000" gives 1.
      read.channels = parts.size() == kRtpmapParts ? parts[2] : kDefaultChannels;
    }
    *codec = std::move(read);
  }
  // Has to follow the codec, whose values it copies; the retransmission type's own rtpmap is not
  // read.
  if (audio && !rtx->payloadType.empty()) {
    rtx->channels = codec->channels;
    rtx->clockRate = codec->clockRate;
  }
}

std::vector<std::string> readRtcpFeedback(const MediaSection& section, const std::string& payloadType) {
  std::vector<std::string> feedback;
  // Without a codec there is nothing the feedback could apply to, so even "*" entries are ignored.
  if (payloadType.empty()) return feedback;
  for (const auto& attribute : section.GetAttributesByName("rtcp-fb")) {
    const std::string& value = attribute->value;
    const size_t space = value.find(' ');
    if (space == std::string::npos) continue;
    const std::string type = value.substr(0, space);
    if (type != payloadType && type != "*") continue;
    const size_t start = value.find_first_not_of(' ', space);
    if (start == std::string::npos) continue;
    // Trims spaces on both sides: " nack pli " after the payload type gives "nack pli". The space
    // inside is kept, as it separates the type from its parameter.
    feedback.push_back(value.substr(start, value.find_last_not_of(' ') + 1 - start));
  }
  return feedback;
}

}  // namespace

RemoteMediaInfo GetRemoteMediaInfo(const SessionDescription& description, bool preferIpv4) {
  return GetRemoteMediaInfo(description, preferIpv4, SystemNetworkProbe());
}

RemoteMediaInfo GetRemoteMediaInfo(const SessionDescription& description, bool preferIpv4,
                                   const NetworkProbe& probe) {
  // Starts out empty, and readers write just what they find; with no media at all it is returned
  // that way.
  RemoteMediaInfo info;
  const MediaSection& section = description.Media(0);
  readAddress(section, preferIpv4, probe, &info);
  readIceAndDtls(description, section, &info);
  if (section.kind == MediaSection::kKindAudio) {
    readSsrcs(section, &info.audioSsrc, &info.audioRtxSsrc, &info.cname);
    info.audioHeaderExtensions = readExtmaps(section);
    readCodec(section, true, &info.audioCodec, &info.audioRtx);
  } else if (section.kind == MediaSection::kKindVideo) {
    readSsrcs(section, &info.videoSsrc, &info.videoRtxSsrc, &info.cname);
    info.alpha = static_cast<bool>(section.GetAttributeByName("mervo-alpha"));
    info.videoHeaderExtensions = readExtmaps(section);
    readCodec(section, false, &info.videoCodec, &info.videoRtx);
    // Needs the payload type that readCodec has just stored, so the order of these two calls
    // matters.
    info.videoRtcpFeedback = readRtcpFeedback(section, info.videoCodec.payloadType);
  }
  return info;
}

}  // namespace mervo::sdp
