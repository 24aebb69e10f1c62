"""The SDP edits that put the check-answering relay between a client and Janus.

Offer to Janus: the client's own candidates give way to the relay's (Janus checks
the relay's port, and sees the client's packets come from there). Answer to the
client: Janus's candidates give way to one UDP and one TCP candidate on the relay's
port, so both transports meet the same address and port.
"""

import re

UDP_OFFER_PRIORITY = 2130706431
TCP_OFFER_PRIORITY = 1518280447
UDP_ANSWER_PRIORITY = 2015363327
TCP_ANSWER_PRIORITY = 1015021823
DISCARD_PORT = 9

_CANDIDATE = re.compile(r"^a=candidate:\S+ (\d+) (udp|tcp) \d+ (\S+) (\d+) typ host(.*)$", re.IGNORECASE)
_ICE_PWD = re.compile(r"^a=ice-pwd:(\S+)$")


def _lines(sdp):
    return sdp.replace("\r\n", "\n").split("\n")


def _join(lines):
    text = "\r\n".join(line for line in lines if line)
    return text + "\r\n"


def ice_password(sdp):
    """The first a=ice-pwd value of the SDP, or None."""
    for line in _lines(sdp):
        match = _ICE_PWD.match(line.strip())
        if match:
            return match.group(1)
    return None


def janus_candidates(answer):
    """(udp, tcp) addresses of Janus's first IPv4 host candidates, component 1: the UDP one and the passive
    TCP one; either is None when missing."""
    udp = tcp = None
    for line in _lines(answer):
        match = _CANDIDATE.match(line.strip())
        if not match or match.group(1) != "1" or ":" in match.group(3):
            continue
        address = (match.group(3), int(match.group(4)))
        if match.group(2).lower() == "udp" and udp is None:
            udp = address
        elif match.group(2).lower() == "tcp" and "tcptype passive" in match.group(5) and tcp is None:
            tcp = address
    return udp, tcp


def _with_candidates(sdp, candidate_lines):
    """The SDP with every candidate line of the first media section replaced by `candidate_lines`, which
    end with a=end-of-candidates (later media sections lose theirs: the offers are bundled)."""
    out = []
    in_media = 0
    placed = False
    for line in _lines(sdp):
        stripped = line.strip()
        if stripped.startswith("m="):
            if in_media == 1 and not placed:
                out.extend(candidate_lines)
                placed = True
            in_media += 1
        if stripped.startswith("a=candidate:") or stripped == "a=end-of-candidates":
            continue
        out.append(stripped)
    if in_media >= 1 and not placed:
        out.extend(candidate_lines)
    return _join(out)


def offer_for_janus(offer, host_address, relay_port):
    return _with_candidates(offer, [
        "a=candidate:1 1 udp %d %s %d typ host" % (UDP_OFFER_PRIORITY, host_address, relay_port),
        "a=candidate:2 1 tcp %d %s %d typ host tcptype active" % (TCP_OFFER_PRIORITY, host_address, DISCARD_PORT),
        "a=end-of-candidates",
    ])


def answer_for_client(answer, host_address, relay_port):
    text = _with_candidates(answer, [
        "a=candidate:1 1 udp %d %s %d typ host" % (UDP_ANSWER_PRIORITY, host_address, relay_port),
        "a=candidate:2 1 tcp %d %s %d typ host tcptype passive" % (TCP_ANSWER_PRIORITY, host_address, relay_port),
        "a=end-of-candidates",
    ])
    # The connection line points at Janus inside its namespace; the client meets the relay.
    return re.sub(r"^c=IN IP4 \S+$", "c=IN IP4 %s" % host_address, text.replace("\r\n", "\n"),
                  flags=re.MULTILINE).replace("\n", "\r\n")
