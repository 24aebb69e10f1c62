"""A small blocking client of Janus's HTTP API and admin API."""

import json
import re
import secrets
import time
import urllib.request

from .config import LOOPBACK

PLUGINS = {"echotest": "janus.plugin.echotest", "nosip": "janus.plugin.nosip"}
# The SFU behind the signalling service's videoroom mode; not one the glue's answer call offers.
VIDEOROOM = "janus.plugin.videoroom"
REQUEST_TIMEOUT_S = 10.0
ANSWER_TIMEOUT_S = 15.0
# Janus holds an event poll this long before answering with a keepalive.
LONG_POLL_S = 30


class JanusError(RuntimeError):
    pass


def adapt_offer(sdp):
    """Janus takes the DTLS server role only for an "active" offer; ours says "actpass"."""
    return sdp.replace("a=setup:actpass", "a=setup:active")


def _post(url, body, timeout=REQUEST_TIMEOUT_S):
    data = dict(body, transaction=secrets.token_hex(8))
    request = urllib.request.Request(url, data=json.dumps(data).encode(), method="POST",
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=timeout) as reply:
        return json.loads(reply.read())


def _get(url, timeout):
    with urllib.request.urlopen(url, timeout=timeout) as reply:
        return json.loads(reply.read())


def _checked(reply, *wanted):
    if reply.get("janus") not in wanted:
        error = reply.get("error") or {}
        raise JanusError("janus answered %s: %s %s" % (reply.get("janus"), error.get("code"), error.get("reason")))
    return reply


def barebone_answer(offer, rtp_port, address=LOOPBACK):
    """A plain RTP answer to nosip's barebone offer: every m-line accepted on our port at address."""
    lines = [line for line in offer.replace("\r\n", "\n").split("\n") if line]
    out = ["v=0", "o=- 1 1 IN IP4 %s" % address, "s=-", "c=IN IP4 %s" % address, "t=0 0"]
    for line in lines:
        match = re.match(r"m=(\w+) \d+ (\S+) (.*)", line)
        if match:
            out.append("m=%s %d %s %s" % (match.group(1), rtp_port, match.group(2), match.group(3)))
            out.append("a=sendrecv")
        elif line.startswith(("a=rtpmap:", "a=fmtp:")) and len(out) > 5:
            out.append(line)
    return "\r\n".join(out) + "\r\n"


class JanusClient:
    def __init__(self, http_url, admin_url=None, admin_secret=None):
        self.http_url = http_url
        self.admin_url = admin_url
        self.admin_secret = admin_secret

    def create_session(self):
        return _checked(_post(self.http_url, {"janus": "create"}), "success")["data"]["id"]

    def attach(self, session, plugin):
        if plugin not in PLUGINS and plugin != VIDEOROOM:
            raise JanusError("unknown plugin %r (echotest or nosip)" % plugin)
        reply = _post("%s/%d" % (self.http_url, session), {"janus": "attach", "plugin": PLUGINS.get(plugin, plugin)})
        return _checked(reply, "success")["data"]["id"]

    def detach(self, session, handle):
        _checked(_post("%s/%d/%d" % (self.http_url, session, handle), {"janus": "detach"}), "success")

    def trickle(self, session, handle, candidate):
        """One trickled candidate ({"sdpMLineIndex", "candidate"}), or {"completed": true} at the end."""
        _checked(_post("%s/%d/%d" % (self.http_url, session, handle), {"janus": "trickle", "candidate": candidate}),
                 "ack")

    def plugin_request(self, session, handle, body):
        """A synchronous plugin request (such as the videoroom's "create"); its data, or JanusError."""
        reply = _checked(self.message(session, handle, body), "success")
        data = (reply.get("plugindata") or {}).get("data") or {}
        if "error" in data:
            raise JanusError("plugin error %s: %s" % (data.get("error_code"), data.get("error")))
        return data

    def keepalive(self, session):
        _checked(_post("%s/%d" % (self.http_url, session), {"janus": "keepalive"}), "ack")

    def destroy(self, session):
        _checked(_post("%s/%d" % (self.http_url, session), {"janus": "destroy"}), "success")

    def message(self, session, handle, body, jsep=None):
        request = {"janus": "message", "body": body}
        if jsep:
            request["jsep"] = jsep
        return _checked(_post("%s/%d/%d" % (self.http_url, session, handle), request), "ack", "success", "event")

    def next_event(self, session, handle, accept, timeout=ANSWER_TIMEOUT_S):
        """Long-polls the session until an event of the handle satisfies accept(event)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            url = "%s/%d?maxev=1&rid=%d" % (self.http_url, session, int(time.time() * 1000))
            for event in self._as_list(_get(url, LONG_POLL_S + REQUEST_TIMEOUT_S)):
                if event.get("sender") != handle:
                    continue
                data = (event.get("plugindata") or {}).get("data") or {}
                if "error" in data:
                    raise JanusError("plugin error %s: %s" % (data.get("error_code"), data.get("error")))
                if accept(event):
                    return event
        raise JanusError("no answer from janus within %.0f s" % timeout)

    @staticmethod
    def _as_list(reply):
        return reply if isinstance(reply, list) else [reply]

    def offer(self, session, handle, plugin, sdp, legacy_rtp_port=None, legacy_rtp_address=LOOPBACK):
        """Hands Janus a JSEP offer (adapted as above) and returns its SDP answer."""
        jsep = {"type": "offer", "sdp": adapt_offer(sdp)}
        with_jsep = lambda event: "jsep" in event
        if plugin == "echotest":
            reply = self.message(session, handle, {"audio": True, "video": True}, jsep)
            event = reply if "jsep" in reply else self.next_event(session, handle, with_jsep)
            return event["jsep"]["sdp"]
        # nosip turns the offer into a plain RTP offer; a plain answer to that gives the WebRTC answer.
        self.message(session, handle, {"request": "generate"}, jsep)
        generated = self.next_event(session, handle, lambda e: _result(e).get("event") == "generated")
        answer = barebone_answer(_result(generated)["sdp"], legacy_rtp_port or 9, legacy_rtp_address)
        self.message(session, handle, {"request": "process", "type": "answer", "sdp": answer})
        return self.next_event(session, handle, with_jsep)["jsep"]["sdp"]

    def handle_info(self, session, handle):
        reply = _post("%s/%d/%d" % (self.admin_url, session, handle),
                      {"janus": "handle_info", "admin_secret": self.admin_secret})
        return _checked(reply, "success")["info"]

    def list_sessions(self):
        reply = _post(self.admin_url, {"janus": "list_sessions", "admin_secret": self.admin_secret})
        return _checked(reply, "success")["sessions"]


def _result(event):
    return ((event.get("plugindata") or {}).get("data") or {}).get("result") or {}
