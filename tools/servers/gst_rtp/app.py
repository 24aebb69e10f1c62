"""The glue's control surface and CLI: named GStreamer pipelines on loopback, a few control calls."""

import argparse
import asyncio
import itertools
import json
import logging
import socket
import sys

from aiohttp import web

from server_common import configure_logging, serve_until_stopped

LOOPBACK = "127.0.0.1"
PREFIX = "/__control/"
SHUTDOWN_TIMEOUT_S = 1.0
DEFAULT_WAIT_MS = 20000
MAX_WAIT_MS = 120000
EXIT_NO_GSTREAMER = 3

log = logging.getLogger("gst_rtp_peer")


def _json(value, status=200):
    return web.Response(status=status, text=json.dumps(value), content_type="application/json")


class Control:
    def __init__(self, recipes, gst_version):
        self.recipes = recipes
        self.gst_version = gst_version
        self.port = 0
        self.runs = {}
        self.ids = itertools.count(1)

    async def __call__(self, request):
        if not request.raw_path.startswith(PREFIX):
            return _json({"error": "only %s* is served here" % PREFIX}, 404)
        action = request.raw_path[len(PREFIX):].partition("?")[0]
        key = (request.method, action)
        if key == ("GET", "health"):
            return _json({"ok": True, "port": self.port, "gstreamer": self.gst_version,
                          "missing": self.recipes.missing_elements(),
                          "missing_by_recipe": self.recipes.missing_by_recipe()})
        if key == ("POST", "reset"):
            await asyncio.to_thread(self.reset)
            return _json({"ok": True})
        if request.method != "POST" or action not in ("start", "status", "finish", "wait", "stats", "stop"):
            return _json({"error": "no control action %s %s" % key}, 404)
        try:
            body = json.loads(await request.text() or "{}")
        except ValueError:
            return _json({"error": "body is not JSON"}, 400)
        if not isinstance(body, dict):
            return _json({"error": "body is not an object"}, 400)
        if action == "start":
            return await self._start(body)
        run = self.runs.get(body.get("id"))
        if run is None:
            return _json({"error": "no pipeline %r" % body.get("id")}, 404)
        wait_s = min(int(body.get("timeout_ms", DEFAULT_WAIT_MS)), MAX_WAIT_MS) / 1000.0
        if action == "status":
            return _json(run.status())
        if action == "finish":
            return _json(await asyncio.to_thread(run.finish, int(body.get("packets", 0)), wait_s))
        if action == "wait":
            return _json(await asyncio.to_thread(run.wait_end, wait_s))
        if action == "stats":
            try:
                return _json(await asyncio.to_thread(run.rtcp_stats))
            except self.recipes.RecipeError as error:
                return _json({"error": str(error)}, 400)
        await asyncio.to_thread(run.stop)
        del self.runs[body["id"]]
        return _json({"ok": True})

    async def _start(self, body):
        factory = self.recipes.RECIPES.get(body.get("recipe"))
        if factory is None:
            return _json({"error": "recipe must be one of %s" % sorted(self.recipes.RECIPES)}, 400)
        try:
            run = await asyncio.to_thread(factory, body)
            await asyncio.to_thread(run.start)
        except self.recipes.RecipeError as error:
            return _json({"error": str(error)}, 400)
        run_id = next(self.ids)
        self.runs[run_id] = run
        log.info("started %s as %d, ports %s", run.recipe, run_id, run.ports)
        return _json({"id": run_id, "recipe": run.recipe, "ports": run.ports})

    def reset(self):
        for run in self.runs.values():
            run.stop()
        self.runs = {}


async def serve(args, control):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((LOOPBACK, args.port))
    control.port = listener.getsockname()[1]
    runner = web.ServerRunner(web.Server(control))
    await runner.setup()
    await web.SockSite(runner, listener, shutdown_timeout=SHUTDOWN_TIMEOUT_S).start()
    log.info("control on %s:%d", LOOPBACK, control.port)
    try:
        await serve_until_stopped(runner, args.port_file, control.port, log)
    finally:
        control.reset()


def parse_args(argv):
    parser = argparse.ArgumentParser(description="GStreamer RTP pipelines on loopback, for tests.")
    parser.add_argument("--port", type=int, default=0, help="control port on loopback; 0 picks a free one")
    parser.add_argument("--port-file", help="write the control port here once listening")
    parser.add_argument("--log-file", help="the glue's own log")
    return parser.parse_args(argv)


def main(argv):
    args = parse_args(argv)
    configure_logging(args.log_file)
    try:
        from . import recipes
    except (ImportError, ValueError) as error:
        print("gst_rtp_peer: missing python3-gst-1.0: %s" % error, file=sys.stderr)
        return EXIT_NO_GSTREAMER
    recipes.Gst.init(None)
    asyncio.run(serve(args, Control(recipes, recipes.Gst.version_string())))
    return 0
