/*
 * Turns a filled parameter record into the tree of an SDP offer. CreateOfferDescription writes the
 * session-level lines, then appends the audio and video sections that were asked for. Both
 * sections are filled through SectionBuilder, which appends to the section's lists, so the order
 * of the calls is the order of the lines in the text. The session code and the section code each
 * derive their part of the BUNDLE numbering from the same two flags and have to agree.
 */
#include "mervo/modules/sdp/offer_builder.h"

namespace mervo::sdp {

namespace {

constexpr const char* kOrigin = "- 123456789 1 IN IP4 127.0.0.1";
constexpr const char* kMediaProfile = " 9 UDP/TLS/RTP/SAVPF";
constexpr const char* kConnection = "IN IP4 0.0.0.0";
constexpr const char* kStreamLabel = "MERVO";
constexpr const char* kAudioTrack = "Audio123456";
constexpr const char* kVideoTrack = "Video123456";
// The leading candidate fields up to the priority; address and port go between this text and the
// suffix, so its trailing space and the suffix's leading one are both needed.
constexpr const char* kCandidatePrefix = "9879006675 1 udp 659136 ";
constexpr const char* kCandidateSuffix = " typ host generation 0";
constexpr const char* kVideoClock = "/90000";
constexpr const char* kAlphaFormats = " bgra;argb";

// Appends to a section it does not own; the section has to outlive the builder. Fields and
// attributes go to separate lists, so order is kept within each list and not between them.
class SectionBuilder {
 public:
  explicit SectionBuilder(MediaSection* section) : section_(section) {}

  void field(const char* type, std::string value) {
    section_->fields.push_back(std::make_shared<GeneralField>(type, std::move(value)));
  }
  void attribute(std::string name, std::string value = {}) {
    section_->attributes.push_back(std::make_shared<GeneralAttribute>(std::move(name), std::move(value)));
  }

 private:
  MediaSection* section_;
};

// Codec payload types come before the retransmission ones, since the position in this list states
// preference. With codec 111 and rtx 112 the audio line is "audio 9 UDP/TLS/RTP/SAVPF 111 112". An
// rtx entry with an empty payload type is skipped here and in the rtpmap and fmtp loops, so the
// line never announces a type that the others lack.
std::string mediaLine(const char* kind, const MediaParams& params) {
  std::string line = std::string(kind) + kMediaProfile;
  for (const auto& codec : params.codecs) line += " " + codec.payloadType;
  for (const auto& rtx : params.rtx)
    if (!rtx.payloadType.empty()) line += " " + rtx.payloadType;
  return line;
}

void addTransportLines(SectionBuilder& out, const MediaParams& params) {
  out.attribute("ice-ufrag", params.iceUfrag);
  out.attribute("ice-pwd", params.icePwd);
  // Leaves the choice of DTLS client or server role to the answerer.
  out.attribute("setup", "actpass");
  out.attribute("fingerprint", params.fingerprintAlgorithm + " " + params.fingerprintValue);
  for (const auto& [address, port] : params.candidates)
    out.attribute("candidate", kCandidatePrefix + address + " " + port + kCandidateSuffix);
}

void addSsrcLines(SectionBuilder& out, const MediaParams& params, const std::string& track) {
  // FID pairs a stream with its retransmission stream, so the group is written only when both ids
  // are known.
  if (!params.ssrc.empty() && !params.rtxSsrc.empty())
    out.attribute("ssrc-group", "FID " + params.ssrc + " " + params.rtxSsrc);
  auto addFor = [&](const std::string& ssrc) {
    out.attribute("ssrc", ssrc + " cname:" + params.cname);
    out.attribute("ssrc", ssrc + " msid:" + kStreamLabel + " " + track);
    out.attribute("ssrc", ssrc + " mslabel:" + kStreamLabel);
    out.attribute("ssrc", ssrc + " label:" + track);
  };
  addFor(params.ssrc);
  if (!params.rtxSsrc.empty()) addFor(params.rtxSsrc);
}

// A codec without parameters still gets its line, with nothing after the space: "97 ". For rtx,
// apt names the payload type being repaired, as in "98 apt=96".
void addFormatLines(SectionBuilder& out, const MediaParams& params) {
  for (const auto& codec : params.codecs) out.attribute("fmtp", codec.payloadType + " " + codec.formatParameters);
  for (const auto& rtx : params.rtx)
    if (!rtx.payloadType.empty()) out.attribute("fmtp", rtx.payloadType + " apt=" + rtx.associatedPayloadType);
}

void addExtmapLines(SectionBuilder& out, const MediaParams& params) {
  for (const auto& [id, uri] : params.headerExtensions) out.attribute("extmap", id + " " + uri);
}

std::unique_ptr<MediaSection> audioSection(const OfferParams& offer) {
  const MediaParams& params = offer.audioParams;
  auto section = std::make_unique<MediaSection>();
  SectionBuilder out(section.get());
  out.field("m", mediaLine("audio", params));
  out.field("c", kConnection);
  out.attribute("mid", "0");
  out.attribute("msid", std::string(kStreamLabel) + " " + kAudioTrack);
  // The direction is itself the attribute's name, with no value.
  out.attribute(offer.direction);
  out.attribute("rtcp-mux");
  // Clock rate and channels are written as they stand, so audio codecs need both filled in; the
  // video section ignores them and uses its fixed clock.
  for (const auto& codec : params.codecs)
    out.attribute("rtpmap", codec.payloadType + " " + codec.name + "/" + codec.clockRate + "/" + codec.channels);
  for (const auto& rtx : params.rtx)
    if (!rtx.payloadType.empty())
      out.attribute("rtpmap", rtx.payloadType + " rtx/" + rtx.clockRate + "/" + rtx.channels);
  addFormatLines(out, params);
  for (const auto& codec : params.codecs) out.attribute("rtcp-fb", codec.payloadType + " transport-cc");
  addTransportLines(out, params);
  addSsrcLines(out, params, kAudioTrack);
  addExtmapLines(out, params);
  return section;
}

std::unique_ptr<MediaSection> videoSection(const OfferParams& offer) {
  const MediaParams& params = offer.videoParams;
  auto section = std::make_unique<MediaSection>();
  SectionBuilder out(section.get());
  out.field("m", mediaLine("video", params));
  out.field("c", kConnection);
  // Must match the BUNDLE list in CreateOfferDescription: video is 1 behind audio and 0 when
  // alone.
  out.attribute("mid", offer.audio ? "1" : "0");
  out.attribute("msid", std::string(kStreamLabel) + " " + kVideoTrack);
  out.attribute(offer.direction);
  out.attribute("rtcp-mux");
  if (offer.alpha) out.attribute("mervo-alpha", kAlphaFormats);
  for (const auto& codec : params.codecs) out.attribute("rtpmap", codec.payloadType + " " + codec.name + kVideoClock);
  for (const auto& rtx : params.rtx)
    if (!rtx.payloadType.empty()) out.attribute("rtpmap", rtx.payloadType + " rtx" + kVideoClock);
  addFormatLines(out, params);
  for (const auto& codec : params.codecs) {
    out.attribute("rtcp-fb", codec.payloadType + " transport-cc");
    out.attribute("rtcp-fb", codec.payloadType + " nack");
    out.attribute("rtcp-fb", codec.payloadType + " ccm fir");
  }
  addTransportLines(out, params);
  // With simulcast, the rid lines take the place of the ssrc lines; the two forms are not mixed in
  // one section.
  if (offer.rids.empty()) {
    addSsrcLines(out, params, kVideoTrack);
  } else {
    for (const auto& rid : offer.rids) {
      std::string value = rid + " send pt=";
      for (const auto& codec : params.codecs) value += codec.payloadType + ",";
      // Drops the comma left by the loop: "h send pt=96,97," becomes "h send pt=96,97".
      value.pop_back();
      out.attribute("rid", std::move(value));
    }
  }
  addExtmapLines(out, params);
  return section;
}

}  // namespace

std::unique_ptr<SessionDescription> CreateOfferDescription(const OfferParams& params) {
  auto description = std::make_unique<SessionDescription>(SessionDescription::kTypeOffer);
  description->session = std::make_unique<SessionSection>();
  auto& session = *description->session;
  auto field = [&](const char* type, const char* value) {
    session.fields.push_back(std::make_shared<GeneralField>(type, value));
  };
  field("v", "0");
  field("o", kOrigin);
  field("s", "-");
  field("t", "0 0");
  session.attributes.push_back(
      std::make_shared<GeneralAttribute>("group", params.audio && params.video ? "BUNDLE 0 1" : "BUNDLE 0"));
  session.attributes.push_back(std::make_shared<GeneralAttribute>("msid-semantic", "WMS MERVO"));
  // Audio goes first so that the position of a section equals its mid.
  if (params.audio) description->media.push_back(audioSection(params));
  if (params.video) description->media.push_back(videoSection(params));
  return description;
}

}  // namespace mervo::sdp
