"""The glue's control surface and CLI: Janus as a child, a few control calls on loopback."""

import argparse
import asyncio
import json
import logging
import socket
import sys

from aiohttp import web

from server_common import configure_logging, serve_until_stopped

from .client import PLUGINS, JanusClient, JanusError
from .netns import NetnsUnavailable
from .process import JanusNotFound, JanusProcess

LOOPBACK = "127.0.0.1"
PREFIX = "/__control/"
SHUTDOWN_TIMEOUT_S = 1.0
KEEPALIVE_PERIOD_S = 20.0
EXIT_NO_JANUS = 3
EXIT_NO_NETNS = 4

log = logging.getLogger("janus_media")


def _json(value, status=200):
    return web.Response(status=status, text=json.dumps(value, ensure_ascii=False), content_type="application/json")


def handle_state(client, entry):
    """Janus's own view of one handle ({"session", "handle", ...}), from the admin API's handle_info."""
    record = dict(entry)
    try:
        info = client.handle_info(entry["session"], entry["handle"])
        webrtc = info.get("webrtc") or {}
        ice, dtls = webrtc.get("ice") or {}, webrtc.get("dtls") or {}
        record.update(ice_state=ice.get("state"), dtls_state=dtls.get("dtls-state"),
                      dtls_role=dtls.get("dtls-role"), local_candidates=ice.get("local-candidates"),
                      ice_mode=info.get("ice-mode"), ice_role=info.get("ice-role"),
                      flags=info.get("flags"), webrtc=webrtc,
                      remote_sdp=(info.get("sdps") or {}).get("remote"))
    except (JanusError, OSError) as error:
        record.update(ice_state=None, dtls_state=None, dtls_role=None, error=str(error))
    return record


class Glue:
    """Sessions made through the control API; kept alive until reset or stop."""

    def __init__(self, janus):
        self.janus = janus
        self.client = JanusClient(janus.http_url, janus.admin_url, janus.config.admin_secret)
        self.port = 0
        self.handles = []  # {"session", "handle", "plugin"}
        self.legacy_sinks = []  # UDP sockets nosip's plain RTP side goes to

    def answer(self, plugin, offer):
        session = self.client.create_session()
        try:
            handle = self.client.attach(session, plugin)
            sink = None
            if plugin == "nosip":
                sink = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                sink.bind((self.janus.host_address, 0))
                self.legacy_sinks.append(sink)
            answer = self.client.offer(session, handle, plugin, offer,
                                       legacy_rtp_port=sink.getsockname()[1] if sink else None,
                                       legacy_rtp_address=self.janus.host_address)
        except Exception:
            self._destroy_quietly(session)
            raise
        self.handles.append({"session": session, "handle": handle, "plugin": plugin})
        log.info("answered a %s offer: session %d handle %d", plugin, session, handle)
        return {"answer": answer, "session": session, "handle": handle, "host_address": self.janus.host_address}

    def handle_states(self):
        return [handle_state(self.client, entry) for entry in self.handles]

    def keepalive_all(self):
        for session in {entry["session"] for entry in self.handles}:
            try:
                self.client.keepalive(session)
            except (JanusError, OSError) as error:
                log.warning("keep-alive of session %d failed: %s", session, error)

    def reset(self):
        for session in {entry["session"] for entry in self.handles}:
            self._destroy_quietly(session)
        self.handles = []
        for sink in self.legacy_sinks:
            sink.close()
        self.legacy_sinks = []

    def _destroy_quietly(self, session):
        try:
            self.client.destroy(session)
        except (JanusError, OSError) as error:
            log.info("destroying session %d: %s", session, error)


class Control:
    def __init__(self, glue):
        self.glue = glue
        # Janus calls block; one at a time keeps the session list consistent.
        self.lock = asyncio.Lock()

    async def __call__(self, request):
        if not request.raw_path.startswith(PREFIX):
            return _json({"error": "only %s* is served here" % PREFIX}, 404)
        action = request.raw_path[len(PREFIX):].partition("?")[0]
        key = (request.method, action)
        async with self.lock:
            try:
                if key == ("POST", "answer"):
                    return await self._answer(request)
                if key == ("GET", "handles"):
                    return _json(await asyncio.to_thread(self.glue.handle_states))
                if key == ("POST", "reset"):
                    await asyncio.to_thread(self.glue.reset)
                    return _json({"ok": True})
                if key == ("GET", "health"):
                    return _json({"ok": True, "port": self.glue.port, "janus": self._janus_facts(),
                                  "host_address": self.glue.janus.host_address,
                                  "netns": self.glue.janus.network_facts()})
                if key == ("GET", "log"):
                    return _json({"log": self.glue.janus.log_tail(limit=200000)})
            except (JanusError, OSError) as error:
                log.warning("%s %s: %s", request.method, action, error)
                return _json({"error": str(error)}, 502)
        return _json({"error": "no control action %s %s" % key}, 404)

    async def _answer(self, request):
        try:
            body = json.loads(await request.text())
        except ValueError:
            return _json({"error": "body is not JSON"}, 400)
        plugin = body.get("plugin", "echotest") if isinstance(body, dict) else None
        offer = body.get("offer") if isinstance(body, dict) else None
        if plugin not in PLUGINS or not isinstance(offer, str) or not offer.startswith("v=0"):
            return _json({"error": "want {\"plugin\": \"echotest\"|\"nosip\", \"offer\": \"v=0...\"}"}, 400)
        return _json(await asyncio.to_thread(self.glue.answer, plugin, offer))

    def _janus_facts(self):
        janus = self.glue.janus
        return {"pid": janus.pid(), "http_url": janus.http_url, "admin_url": janus.admin_url,
                "log_file": janus.log_file}


async def _keep_alive(glue):
    while True:
        await asyncio.sleep(KEEPALIVE_PERIOD_S)
        await asyncio.to_thread(glue.keepalive_all)


async def serve(args, janus):
    glue = Glue(janus)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((LOOPBACK, args.port))
    glue.port = listener.getsockname()[1]
    runner = web.ServerRunner(web.Server(Control(glue)))
    await runner.setup()
    await web.SockSite(runner, listener, shutdown_timeout=SHUTDOWN_TIMEOUT_S).start()
    log.info("control on %s:%d, janus at %s", LOOPBACK, glue.port, janus.http_url)
    keeper = asyncio.create_task(_keep_alive(glue))
    try:
        await serve_until_stopped(runner, args.port_file, glue.port, log)
    finally:
        keeper.cancel()
        glue.reset()


def parse_args(argv):
    parser = argparse.ArgumentParser(description="Janus as an ICE-lite media server on loopback, for tests.")
    parser.add_argument("--port", type=int, default=0, help="control port on loopback; 0 picks a free one")
    parser.add_argument("--port-file", help="write the control port here once listening")
    parser.add_argument("--log-file", help="the glue's own log (Janus logs to janus.log in --work-dir)")
    parser.add_argument("--work-dir", help="config folder and Janus log go here (default: a new temp folder)")
    parser.add_argument("--offer", metavar="SDP_FILE",
                        help="one-shot: print Janus's answer to this offer ('-' for stdin) and exit")
    parser.add_argument("--plugin", choices=sorted(PLUGINS), default="echotest", help="plugin for --offer")
    parser.add_argument("--netns", action="store_true",
                        help="run Janus in a private network namespace reached over a veth pair (needs root)")
    return parser.parse_args(argv)


def main(argv):
    args = parse_args(argv)
    configure_logging(args.log_file)
    # Started on the main thread: the child is tied to the thread that made it.
    janus = JanusProcess(work_dir=args.work_dir, netns=args.netns)
    try:
        janus.start()
    except JanusNotFound as error:
        print("janus_media: %s" % error, file=sys.stderr)
        return EXIT_NO_JANUS
    except NetnsUnavailable as error:
        print("janus_media: no private network namespace: %s" % error, file=sys.stderr)
        return EXIT_NO_NETNS
    try:
        if args.offer:
            offer = sys.stdin.read() if args.offer == "-" else open(args.offer).read()
            glue = Glue(janus)
            sys.stdout.write(glue.answer(args.plugin, offer)["answer"])
            glue.reset()
            return 0
        asyncio.run(serve(args, janus))
        return 0
    finally:
        janus.stop()
