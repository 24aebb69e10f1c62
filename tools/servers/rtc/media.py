"""The signalling service's media server: Janus, so "publish" and "subscribe" get real SDP answers.

This module is the echotest mode and the choice of mode; the videoroom mode is in videoroom.py.

Janus runs as a child of this process (tools/servers/janus/), optionally in a network
namespace of its own. The offer is passed on with the adaptations Janus needs and
nothing else: "a=setup:actpass" becomes "a=setup:active" (the janus client does that,
so Janus is the DTLS server), and a one-way direction becomes "a=sendrecv", because the
echo test sends back only on a section that is not one-way. The answer goes back
unchanged.
"""

import asyncio
import json
import logging
import re
import sys
import threading

from aiohttp import web

from janus.app import Glue
from janus.client import JanusError
from janus.netns import NetnsUnavailable
from janus.process import JanusNotFound, JanusProcess

from . import jsonrpc
from .rooms import Failure
from .videoroom import VideoRoomMedia

CONTROL_PREFIX = "/__control/media/"
PLUGIN = "echotest"
KEEPALIVE_PERIOD_S = 20.0
# Exit statuses that tell a test to skip rather than fail (as janus_media.py uses them).
EXIT_NO_JANUS = 3
EXIT_NO_NETNS = 4
EXIT_USAGE = 2
# The answer when Janus refuses the offer; the client reads it as a failed request.
REFUSED_CODE = jsonrpc.INVALID_PARAMS
REFUSED_MESSAGE = "gRPC request error"

_ONE_WAY = re.compile(r"^a=(sendonly|recvonly)(\r?)$", re.MULTILINE)

log = logging.getLogger("rtc_signalling_service")


class MediaRefused(Failure):
    def __init__(self, why):
        super().__init__(REFUSED_CODE, REFUSED_MESSAGE, why)


def adapt_offer(sdp):
    """What Janus's echo test needs beyond the setup role: both directions."""
    return _ONE_WAY.sub(lambda match: "a=sendrecv" + match.group(2), sdp)


def add_arguments(parser):
    parser.add_argument("--janus", action="store_true",
                        help="answer publish and subscribe with a real SDP answer from Janus (echotest)")
    parser.add_argument("--janus-netns", action="store_true",
                        help="with --janus: run Janus in a private network namespace (needs root)")
    parser.add_argument("--janus-work-dir", help="with --janus: Janus's config folder and log go here")
    parser.add_argument("--janus-plugin", choices=("echotest", "videoroom"), default="echotest",
                        help="with --janus: echo each offer back (echotest), or publish into a Janus room per "
                             "service room (videoroom, needs --janus-netns)")


class MediaServer:
    """One Janus and the sessions its answers made. Calls block; one runs at a time."""

    def __init__(self, janus):
        self.janus = janus
        self.glue = Glue(janus)
        self.lock = threading.Lock()
        self.answers = []  # {"method", "id", "session", "handle", "offer", "answer"} or with "error"
        self._stop = threading.Event()
        self._keeper = threading.Thread(target=self._keep_alive, name="janus-keepalive", daemon=True)

    @classmethod
    def from_args(cls, args):
        """None without --janus. Starts Janus on the calling (main) thread: the child dies with that thread."""
        if not args.janus:
            return None
        janus = JanusProcess(work_dir=args.janus_work_dir, netns=args.janus_netns)
        janus.start()
        if args.janus_plugin == "videoroom":
            return VideoRoomMedia(janus).start()
        server = cls(janus)
        server._keeper.start()
        return server

    async def answer(self, method, item_id, offer, room=None, user_id=None, request=None):
        """Janus's answer to the client's offer; raises MediaRefused when Janus refuses it."""
        return await asyncio.to_thread(self._answer, method, item_id, offer)

    def release(self, method, item_id):
        """The echo test's sessions live until a reset."""

    def subscription_control(self, subscription_id, rid):
        """The echo test has no layers to pick."""

    def _answer(self, method, item_id, offer):
        entry = {"method": method, "id": item_id, "offer": offer}
        with self.lock:
            self.answers.append(entry)
            try:
                reply = self.glue.answer(PLUGIN, adapt_offer(offer))
            except (JanusError, OSError, KeyError, ValueError) as error:
                entry["error"] = str(error)
                log.warning("janus refused the %s offer of %s: %s", method, item_id, error)
                raise MediaRefused(str(error)) from error
        entry.update(session=reply["session"], handle=reply["handle"], answer=reply["answer"])
        log.info("%s %s answered by janus: session %d handle %d", method, item_id, reply["session"], reply["handle"])
        return reply["answer"]

    def reset(self):
        with self.lock:
            self.glue.reset()
            self.answers = []

    def stop(self):
        self._stop.set()
        with self.lock:
            self.glue.reset()
        self.janus.stop()

    def facts(self):
        return {"host_address": self.janus.host_address, "netns": self.janus.network_facts(),
                "janus": {"pid": self.janus.pid(), "http_url": self.janus.http_url, "log_file": self.janus.log_file}}

    async def control(self, request):
        """GET health|answers|handles|log, POST reset under /__control/media/."""
        action = request.raw_path[len(CONTROL_PREFIX):].partition("?")[0]
        key = (request.method, action)
        if key == ("GET", "health"):
            return _json(self.facts())
        if key == ("GET", "answers"):
            return _json(self.answers)
        if key == ("GET", "handles"):
            return _json(await asyncio.to_thread(self._locked, self.glue.handle_states))
        if key == ("GET", "log"):
            return _json({"log": self.janus.log_tail(limit=200000)})
        if key == ("POST", "reset"):
            await asyncio.to_thread(self.reset)
            return _json({"ok": True})
        return _json({"error": "no control action %s media/%s" % key}, 404)

    def _locked(self, call):
        with self.lock:
            return call()

    def _keep_alive(self):
        while not self._stop.wait(KEEPALIVE_PERIOD_S):
            self._locked(self.glue.keepalive_all)


def start(args):
    """The media server the arguments ask for (or None); exits like janus_media.py when it cannot start."""
    if args.janus_plugin == "videoroom" and not (args.janus and args.janus_netns):
        # Janus's candidates would be this machine's outside addresses; its own namespace keeps them private.
        print("rtc_signalling_service: --janus-plugin videoroom needs --janus --janus-netns", flush=True,
              file=sys.stderr)
        raise SystemExit(EXIT_USAGE)
    try:
        return MediaServer.from_args(args)
    except JanusNotFound as error:
        print("rtc_signalling_service: %s" % error, flush=True, file=sys.stderr)
        raise SystemExit(EXIT_NO_JANUS)
    except NetnsUnavailable as error:
        print("rtc_signalling_service: no private network namespace: %s" % error, flush=True, file=sys.stderr)
        raise SystemExit(EXIT_NO_NETNS)


def _json(value, status=200):
    return web.Response(status=status, text=json.dumps(value, ensure_ascii=False), content_type="application/json")
