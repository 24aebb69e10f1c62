"""Wiring of the reference meeting service: one handler for every request."""

import argparse
import asyncio
import base64
import json
import logging
import os
import socket
import ssl
import shutil
import tempfile

from aiohttp import web

from server_common import configure_logging, serve_until_stopped

from . import control, feedback_page, rest, ws
from .records import RequestLog
from .scripts import Scripts

LOOPBACK = "127.0.0.1"
SHUTDOWN_TIMEOUT_S = 1.0
HANG_POLL_S = 0.05

log = logging.getLogger("meeting_service")


class Service:
    def __init__(self, upload_dir, lenient):
        self.port = 0
        self.lenient = lenient
        self.scripts = Scripts()
        self.log = RequestLog(upload_dir)
        self.meetings = rest.Meetings()
        self.sockets = ws.MeetingSockets(self)

    def reset(self):
        self.sockets.reset()
        self.scripts.reset()
        self.log.reset()
        self.meetings.reset()


def _scripted_response(reply):
    status = reply.get("status", 200)
    headers = dict(reply.get("headers", {}))
    content_type = reply.get("content_type")
    if "json" in reply:
        body = json.dumps(reply["json"], ensure_ascii=False).encode("utf-8")
        content_type = content_type or "application/json"
    elif "text" in reply:
        body = reply["text"].encode("utf-8")
        content_type = content_type or "text/plain; charset=utf-8"
    elif "bytes_b64" in reply:
        body = base64.b64decode(reply["bytes_b64"])
        content_type = content_type or "application/octet-stream"
    else:
        body = b""
    if content_type and not any(k.lower() == "content-type" for k in headers):
        headers["Content-Type"] = content_type
    return web.Response(status=status, body=body, headers=headers)


async def _wait_until_closed(request):
    while request.transport is not None and not request.transport.is_closing():
        await asyncio.sleep(HANG_POLL_S)


class Handler:
    def __init__(self, service):
        self.service = service

    async def __call__(self, request):
        if request.raw_path.startswith(ws.CONTROL_PREFIX):
            return await self.service.sockets.control(request)
        if request.raw_path.startswith(control.PREFIX):
            return await control.handle(self.service, request)
        if ws.is_meeting_ws(request.path) and request.headers.get("Upgrade", "").lower() == "websocket":
            return await self.service.sockets.serve(request)
        if feedback_page.handles(request.path): return await feedback_page.serve(self.service, request)
        return await self._serve_rest(request)

    async def _serve_rest(self, request):
        service = self.service
        body = await request.read()
        entry = service.log.capture(request.method, request.raw_path, request.raw_headers, body)
        endpoint, match = rest.route(entry["path"])
        ctx = None
        if endpoint is not None:
            entry["endpoint"] = endpoint.name
            ctx = rest.Context(entry, match, service)
            entry["violations"] = rest.violations(endpoint, ctx)
            for problem in entry["violations"]:
                log.warning("#%d %s: %s", entry["seq"], endpoint.name, problem)
        rule = service.scripts.take("rest", entry["method"], entry["path"], entry["query"])
        if rule is not None:
            entry["rule"] = rule.id
            if rule.delay_ms:
                await asyncio.sleep(rule.delay_ms / 1000.0)
            if rule.drop:
                entry["outcome"] = "dropped"
                log.info("#%d %s %s -> dropped", entry["seq"], entry["method"], entry["raw_path"])
                request.transport.close()
                return web.Response()
            if rule.hang:
                entry["outcome"] = "hung"
                log.info("#%d %s %s -> hung", entry["seq"], entry["method"], entry["raw_path"])
                await _wait_until_closed(request)
                return web.Response()
        if rule is not None and rule.reply is not None:
            response = _scripted_response(rule.reply)
        elif endpoint is not None:
            status, payload = rest.default_reply(endpoint, ctx, rule.code_key if rule else None)
            response = web.Response(status=status, text=json.dumps(payload, ensure_ascii=False),
                                    content_type="application/json")
        else:
            response = web.Response(status=404, text="no such endpoint: %s\n" % entry["path"])
        entry["outcome"] = response.status
        log.info("#%d %s %s -> %d", entry["seq"], entry["method"], entry["raw_path"], response.status)
        return response


def parse_args(argv):
    parser = argparse.ArgumentParser(description="Reference meeting service for integration tests.")
    parser.add_argument("--port", type=int, default=0, help="loopback port; 0 picks a free one")
    parser.add_argument("--port-file", help="write the bound port here once listening")
    parser.add_argument("--upload-dir", help="where received upload files are stored (default: a new temp dir)")
    parser.add_argument("--log-file", help="log of requests and check failures (default: warnings on stderr)")
    parser.add_argument("--lenient", action="store_true",
                        help="answer requests that fail the checks as if they passed (violations are still recorded)")
    parser.add_argument("--tls-cert", help="serve https and wss with this PEM certificate (chain)")
    parser.add_argument("--tls-key", help="the PEM private key of --tls-cert")
    return parser.parse_args(argv)


async def serve(args):
    # A folder of our own goes with the server; one that was given stays.
    own_dir = None if args.upload_dir else tempfile.mkdtemp(prefix="meeting-uploads-")
    upload_dir = args.upload_dir or own_dir
    os.makedirs(upload_dir, exist_ok=True)
    try:
        await _serve_into(args, upload_dir)
    finally:
        if own_dir:
            shutil.rmtree(own_dir, ignore_errors=True)


async def _serve_into(args, upload_dir):
    service = Service(upload_dir, args.lenient)

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((LOOPBACK, args.port))
    service.port = listener.getsockname()[1]

    runner = web.ServerRunner(web.Server(Handler(service)))
    await runner.setup()
    ssl_context = None
    if args.tls_cert:
        ssl_context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ssl_context.load_cert_chain(args.tls_cert, args.tls_key)
    site = web.SockSite(runner, listener, shutdown_timeout=SHUTDOWN_TIMEOUT_S, ssl_context=ssl_context)
    await site.start()
    log.info("listening on %s:%d, uploads in %s", LOOPBACK, service.port, upload_dir)
    await serve_until_stopped(runner, args.port_file, service.port, log)


def main(argv):
    args = parse_args(argv)
    configure_logging(args.log_file)
    asyncio.run(serve(args))
    return 0
