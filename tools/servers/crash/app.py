"""Wiring of the reference collector: one handler for every request."""

import argparse
import asyncio
import json
import logging
import socket

from aiohttp import web

from server_common import configure_logging, serve_until_stopped

from . import control, store
from .records import RequestLog

LOOPBACK = "127.0.0.1"
SHUTDOWN_TIMEOUT_S = 1.0

log = logging.getLogger("crash_collector")


class Service:
    def __init__(self, key, project, lenient):
        self.port = 0
        self.key = key
        self.project = project
        self.lenient = lenient
        self.log = RequestLog()


def _json(value, status):
    return web.Response(status=status, text=json.dumps(value, ensure_ascii=False), content_type="application/json")


class Handler:
    def __init__(self, service):
        self.service = service

    async def __call__(self, request):
        if request.raw_path.startswith(control.PREFIX):
            return await control.handle(self.service, request)
        service = self.service
        body = await request.read()
        entry = service.log.capture(request.method, request.raw_path, request.raw_headers, body)
        entry["project"] = store.route(entry["path"])
        if entry["project"] is None:
            entry["outcome"] = 404
            return web.Response(status=404, text="no such endpoint: %s\n" % entry["path"])
        entry["violations"] = store.violations(entry, service.key, service.project)
        for problem in entry["violations"]:
            log.warning("#%d store: %s", entry["seq"], problem)
        if entry["violations"] and not service.lenient:
            entry["outcome"] = 400
            return _json({"error": "invalid event", "violations": entry["violations"]}, 400)
        entry["outcome"] = 200
        event = entry["json"] if isinstance(entry["json"], dict) else {}
        log.info("#%d event %s level %s", entry["seq"], event.get("event_id"), event.get("level"))
        return _json({"id": event.get("event_id")}, 200)


def parse_args(argv):
    parser = argparse.ArgumentParser(description="Reference crash and event collector for integration tests.")
    parser.add_argument("--port", type=int, default=0, help="loopback port; 0 picks a free one")
    parser.add_argument("--port-file", help="write the bound port here once listening")
    parser.add_argument("--key", help="the only public key accepted (default: any non-empty key)")
    parser.add_argument("--project", help="the only project id accepted (default: any)")
    parser.add_argument("--log-file", help="log of events and check failures (default: warnings on stderr)")
    parser.add_argument("--lenient", action="store_true",
                        help="accept events that fail the checks (violations are still recorded)")
    return parser.parse_args(argv)


async def serve(args):
    service = Service(args.key, args.project, args.lenient)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((LOOPBACK, args.port))
    service.port = listener.getsockname()[1]

    runner = web.ServerRunner(web.Server(Handler(service)))
    await runner.setup()
    site = web.SockSite(runner, listener, shutdown_timeout=SHUTDOWN_TIMEOUT_S)
    await site.start()
    log.info("listening on %s:%d", LOOPBACK, service.port)
    await serve_until_stopped(runner, args.port_file, service.port, log)


def main(argv):
    args = parse_args(argv)
    configure_logging(args.log_file)
    asyncio.run(serve(args))
    return 0
