"""Two offers made into two answers, so a client that always offers can subscribe to a Janus feed.

Janus's videoroom offers every subscriber its own sendonly SDP; our clients send a
recvonly offer. Each side gets an answer built from the other side's offer:

- to Janus: its own m-lines (mid, payload type, codec), recvonly, a=setup:active, with
  the client's ICE credentials and fingerprint and the relay's candidates; of the header
  extensions only the audio level, when both offered it;
- to the client: its own mids, Janus's codec, RTX and ssrc lines, a=setup:passive,
  sendonly, with Janus's ICE credentials and fingerprint and the relay's candidates, and
  Janus's audio level extension (its id) when both offered it.

ICE, DTLS and SRTP then run end to end between the client and Janus through the relay;
only the SDP roles are rewritten.
"""

import re

from .candidates import (DISCARD_PORT, TCP_ANSWER_PRIORITY, TCP_OFFER_PRIORITY, UDP_ANSWER_PRIORITY,
                         UDP_OFFER_PRIORITY)

_RTPMAP = re.compile(r"^a=rtpmap:(\d+) ([^/\s]+)/(\d+)(?:/(\d+))?$")
_FMTP = re.compile(r"^a=fmtp:(\d+) (.*)$")
_APT = re.compile(r"(?:^|;)\s*apt=(\d+)")
_TRANSPORT_KEYS = ("a=ice-ufrag:", "a=ice-pwd:", "a=fingerprint:")
AUDIO_LEVEL_URI = "urn:ietf:params:rtp-hdrext:ssrc-audio-level"
_EXTMAP = re.compile(r"^a=extmap:(\d+)(?:/\w+)? (\S+)")


class ReconcileError(ValueError):
    pass


class Section:
    """One m-line and its attribute lines."""

    def __init__(self, mline):
        self.mline = mline
        self.lines = []

    @property
    def kind(self):
        return self.mline[2:].split(" ", 1)[0]

    @property
    def payload_types(self):
        return self.mline.split()[3:]

    def values(self, prefix):
        return [line[len(prefix):] for line in self.lines if line.startswith(prefix)]

    def value(self, prefix):
        found = self.values(prefix)
        return found[0] if found else None

    def codec(self, pt):
        """(name, clock rate, channels or None) of a payload type, or None."""
        for line in self.lines:
            match = _RTPMAP.match(line)
            if match and match.group(1) == pt:
                return match.group(2), match.group(3), match.group(4)
        return None

    def pt_lines(self, pt):
        return [line for line in self.lines
                if re.match(r"^a=(rtpmap|fmtp|rtcp-fb):%s " % re.escape(pt), line)]

    def rtx_of(self, pt):
        for line in self.lines:
            match = _FMTP.match(line)
            if match and _APT.search(match.group(2)) and _APT.search(match.group(2)).group(1) == pt:
                codec = self.codec(match.group(1))
                if codec and codec[0].lower() == "rtx":
                    return match.group(1)
        return None


class Sdp:
    def __init__(self, text):
        self.session = []
        self.sections = []
        for line in text.replace("\r\n", "\n").split("\n"):
            line = line.strip()
            if not line:
                continue
            if line.startswith("m="):
                self.sections.append(Section(line))
            elif self.sections:
                self.sections[-1].lines.append(line)
            else:
                self.session.append(line)
        if not self.sections:
            raise ReconcileError("the SDP has no media section")

    def transport(self, key):
        """A transport value (ice-ufrag, ice-pwd, fingerprint) of the first section, or of the session."""
        for lines in (self.sections[0].lines, self.session):
            for line in lines:
                if line.startswith(key):
                    return line[len(key):]
        raise ReconcileError("the SDP has no %s line" % key.rstrip(":"))


def _join(lines):
    return "\r\n".join(lines) + "\r\n"


def _session_head(sdp, mids, extra=()):
    head = [line for line in sdp.session
            if line[:2] in ("v=", "o=", "s=", "t=") or line in ("a=ice-lite",) or line.startswith("a=msid-semantic")]
    head += list(extra)
    head.append("a=group:BUNDLE " + " ".join(mids))
    return head


def _first_codec(section):
    """Janus's offered codec of a section: the first payload type that is not RTX, FEC or DTMF."""
    for pt in section.payload_types:
        codec = section.codec(pt)
        if codec and codec[0].lower() not in ("rtx", "red", "ulpfec", "flexfec-03", "telephone-event"):
            return pt
    raise ReconcileError("janus offers no codec in its %s section" % section.kind)


def _live(section):
    # Port 0 with a=bundle-only is a section that rides on the bundle's transport (RFC 8843), as a
    # max-bundle offer writes every section after the first.
    bundled = section.mline.split()[1] != "0" or "a=bundle-only" in section.lines
    return bundled and section.value("a=mid:") is not None


def _pairs(janus, client):
    """Each client section with the Janus section of the same kind it is served by (in order), or None."""
    free = [s for s in janus.sections if _live(s)]
    pairs = []
    for section in client.sections:
        match = next((s for s in free if s.kind == section.kind), None) if _live(section) else None
        if match is not None:
            free.remove(match)
        pairs.append((section, match))
    return pairs


def _audio_level(janus_section, client_section):
    """Janus's audio level extmap line when both sides offered that extension, else nothing: the
    receiver reads a feed's level from it, and Janus writes it only once negotiated."""
    if janus_section.kind != "audio" or client_section is None:
        return []
    def uris(section):
        return {m.group(2): line for line in section.lines for m in [_EXTMAP.match(line)] if m}
    janus_line = uris(janus_section).get(AUDIO_LEVEL_URI)
    if janus_line is None or AUDIO_LEVEL_URI not in uris(client_section):
        return []
    return ["a=extmap:%s %s" % (_EXTMAP.match(janus_line).group(1), AUDIO_LEVEL_URI)]


def _refused(section):
    """A section refused in an answer: port 0 with one of the offered formats, as RFC 3264 asks."""
    lines = ["m=%s 0 %s %s" % (section.kind, section.mline.split()[2], section.payload_types[0])]
    if section.value("a=mid:") is not None:
        lines.append("a=mid:" + section.value("a=mid:"))
    return lines + ["a=inactive"]


def answer_for_janus(janus_offer, client_offer, host_address, relay_port):
    """The answer Janus gets: its m-lines taken recvonly, the client's ICE and DTLS values, the relay's
    candidates. A section of a kind the client did not ask for is refused."""
    janus, client = Sdp(janus_offer), Sdp(client_offer)
    credentials = ["a=ice-ufrag:" + client.transport("a=ice-ufrag:"), "a=ice-pwd:" + client.transport("a=ice-pwd:"),
                   "a=fingerprint:" + client.transport("a=fingerprint:"), "a=setup:active"]
    served = {id(match): own for own, match in _pairs(janus, client) if match is not None}
    mids, body = [], []
    first = True
    for section in janus.sections:
        mid = section.value("a=mid:")
        if id(section) not in served:
            body += _refused(section)
            continue
        pt = _first_codec(section)
        pts = [pt]
        rtx = section.rtx_of(pt)
        if rtx:
            pts.append(rtx)
        mids.append(mid)
        body.append("m=%s 9 UDP/TLS/RTP/SAVPF %s" % (section.kind, " ".join(pts)))
        body.append("c=IN IP4 %s" % host_address)
        body.append("a=mid:" + mid)
        body.append("a=recvonly")
        body += credentials
        body.append("a=rtcp-mux")
        body += _audio_level(section, served[id(section)])
        for each in pts:
            body += section.pt_lines(each)
        if first:
            body += ["a=candidate:1 1 udp %d %s %d typ host" % (UDP_OFFER_PRIORITY, host_address, relay_port),
                     "a=candidate:2 1 tcp %d %s %d typ host tcptype active" % (TCP_OFFER_PRIORITY, host_address,
                                                                                DISCARD_PORT),
                     "a=end-of-candidates"]
            first = False
    if not mids:
        raise ReconcileError("janus offers no media")
    head = [line for line in _session_head(janus, mids) if line != "a=ice-lite"]
    return _join(head + body)


def answer_for_client(janus_offer, client_offer, host_address, relay_port):
    """The answer the client gets: its own mids, Janus's codec, RTX and ssrc lines sendonly, Janus's ICE and
    DTLS values, the relay as the only candidates. A client section Janus has nothing for is refused (port 0)."""
    janus, client = Sdp(janus_offer), Sdp(client_offer)
    credentials = ["a=ice-ufrag:" + janus.transport("a=ice-ufrag:"), "a=ice-pwd:" + janus.transport("a=ice-pwd:"),
                   "a=fingerprint:" + janus.transport("a=fingerprint:"), "a=setup:passive"]
    mids, body = [], []
    first = True
    for section, match in _pairs(janus, client):
        mid = section.value("a=mid:")
        if match is None:
            body += _refused(section)
            continue
        pt = _first_codec(match)
        pts = [pt]
        rtx = match.rtx_of(pt)
        if rtx:
            pts.append(rtx)
        mids.append(mid)
        body.append("m=%s 9 UDP/TLS/RTP/SAVPF %s" % (section.kind, " ".join(pts)))
        body.append("c=IN IP4 %s" % host_address)
        body.append("a=mid:" + mid)
        body.append("a=sendonly")
        body += credentials
        body.append("a=rtcp-mux")
        body += _audio_level(match, section)
        for each in pts:
            body += match.pt_lines(each)
        body += [line for line in match.lines
                 if line.startswith("a=ssrc:") or line.startswith("a=ssrc-group:") or line.startswith("a=msid:")]
        if first:
            body += ["a=candidate:1 1 udp %d %s %d typ host" % (UDP_ANSWER_PRIORITY, host_address, relay_port),
                     "a=candidate:2 1 tcp %d %s %d typ host tcptype passive" % (TCP_ANSWER_PRIORITY, host_address,
                                                                                 relay_port),
                     "a=end-of-candidates"]
            first = False
    if not mids:
        raise ReconcileError("janus has nothing for the client's media sections")
    return _join(_session_head(janus, mids) + body)


def video_mids(janus_offer):
    """The mids of the video sections Janus offers (where a simulcast substream can be picked)."""
    return [s.value("a=mid:") for s in Sdp(janus_offer).sections
            if s.kind == "video" and s.mline.split()[1] != "0" and s.value("a=mid:") is not None]
