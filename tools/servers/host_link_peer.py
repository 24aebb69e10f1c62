#!/usr/bin/python3
"""The host application's end of the host link, for integration tests.

A WebSocket server on 127.0.0.1 (port 4673 unless --port says otherwise) that
takes the "lan_communication" sub-protocol on any path, answers
{"command":"PING"} with {"command":"PONG"} and ping frames with pong frames,
records every message it gets ("Notify_*" included) and, when told through
/__control/, sends "Quit_Meeting" or "Active_Meeting" (or any text frame, as
any local process could), goes silent or closes the link.
It can also refuse handshakes with an HTTP status (all of them, or only those
naming one Host), as a host that is up but not ready would. Killing the
process is how a test makes the host disappear.
"""

import argparse
import asyncio
import json
import logging
import os
import signal
import socket
import sys
import time

from aiohttp import WSMsgType, web

from server_common import stop_when_stdin_pipe_closes, write_port_file

LOOPBACK = "127.0.0.1"
DEFAULT_PORT = 4673
SUBPROTOCOL = "lan_communication"
CONTROL_PREFIX = "/__control/"
HOST_COMMANDS = ("Quit_Meeting", "Active_Meeting")
SHUTDOWN_TIMEOUT_S = 1.0

log = logging.getLogger("host_link_peer")


class Peer:
    def __init__(self):
        self.port = 0
        self.links = []
        self.reset()

    def reset(self):
        self.messages = []  # every text frame received, in order
        self.connections = []  # one record per handshake
        self.silent = False
        self.refusal = None  # {"status": int, "host": str or None} while handshakes are refused

    def current(self):
        open_links = [ws for ws in self.links if not ws.closed]
        return open_links[-1] if open_links else None

    async def serve_link(self, request):
        offered = [p.strip() for p in request.headers.get("Sec-WebSocket-Protocol", "").split(",") if p.strip()]
        host = request.headers.get("Host", "")
        record = {"time_ms": int(time.time() * 1000), "path": request.path, "protocols": offered,
                  "host": host, "refused": None, "open": False}
        self.connections.append(record)
        if SUBPROTOCOL not in offered:
            log.warning("link without the %s sub-protocol: %s", SUBPROTOCOL, offered)
        refusal = self.refusal
        if refusal is not None and refusal["host"] in (None, host):
            record["refused"] = refusal["status"]
            return web.Response(status=refusal["status"], text="not ready\n")
        # Ping frames are answered here, so a silent host answers none.
        ws = web.WebSocketResponse(protocols=(SUBPROTOCOL,), autoping=False)
        await ws.prepare(request)
        self.links.append(ws)
        record["open"] = True
        try:
            await self._read(ws)
        finally:
            record["open"] = False
            self.links.remove(ws)
        return ws

    async def _read(self, ws):
        async for msg in ws:
            if msg.type == WSMsgType.PING:
                if not self.silent:
                    await ws.pong(msg.data)
                continue
            if msg.type != WSMsgType.TEXT:
                continue
            try:
                message = json.loads(msg.data)
            except ValueError:
                message = None
            self.messages.append({"text": msg.data, "json": message})
            if isinstance(message, dict) and message.get("command") == "PING" and not self.silent:
                await ws.send_str(json.dumps({"command": "PONG"}))

    async def control(self, request):
        action = request.raw_path[len(CONTROL_PREFIX):].partition("?")[0]
        if request.method == "GET" and action == "requests":
            return _json(self.messages)
        if request.method == "GET" and action == "connections":
            return _json(self.connections)
        if request.method == "GET" and action == "health":
            return _json({"ok": True, "port": self.port, "pid": os.getpid()})
        if request.method != "POST":
            return _json({"error": "no control action"}, 404)
        raw = await request.read()
        body = json.loads(raw.decode("utf-8")) if raw else {}
        if action == "reset":
            self.reset()
            return _json({"ok": True})
        if action == "silent":
            self.silent = bool(body.get("silent", True))
            return _json({"ok": True})
        if action == "refuse":
            status = body.get("status")
            if status is None:
                self.refusal = None
                return _json({"ok": True})
            if not isinstance(status, int) or not 400 <= status <= 599:
                return _json({"error": "status must be an HTTP error status"}, 400)
            host = body.get("host")
            if host is not None and not isinstance(host, str):
                return _json({"error": "host must be a text"}, 400)
            self.refusal = {"status": status, "host": host}
            return _json({"ok": True})
        if action == "close" and body.get("all"):
            for link in [link for link in self.links if not link.closed]:
                await link.close(code=int(body.get("code", 1000)))
            return _json({"ok": True})
        ws = self.current()
        if ws is None:
            return _json({"error": "no open link"}, 409)
        if action == "send":
            command = body.get("command")
            if command not in HOST_COMMANDS:
                return _json({"error": "the host sends only %s" % ", ".join(HOST_COMMANDS)}, 400)
            await ws.send_str(json.dumps({"command": command}))
            return _json({"ok": True})
        if action == "send_text":
            # Any local process can reach the port and send any frame.
            text = body.get("text")
            if not isinstance(text, str):
                return _json({"error": "text must be a text"}, 400)
            await ws.send_str(text)
            return _json({"ok": True})
        if action == "close":
            await ws.close(code=int(body.get("code", 1000)))
            return _json({"ok": True})
        return _json({"error": "no control action %s" % action}, 404)

    async def __call__(self, request):
        if request.raw_path.startswith(CONTROL_PREFIX):
            return await self.control(request)
        if request.headers.get("Upgrade", "").lower() == "websocket":
            return await self.serve_link(request)
        return web.Response(status=404, text="host link only\n")


def _json(value, status=200):
    return web.Response(status=status, text=json.dumps(value, ensure_ascii=False),
                        content_type="application/json")


async def serve(args):
    peer = Peer()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((LOOPBACK, args.port))
    peer.port = listener.getsockname()[1]
    runner = web.ServerRunner(web.Server(peer))
    await runner.setup()
    site = web.SockSite(runner, listener, shutdown_timeout=SHUTDOWN_TIMEOUT_S)
    await site.start()
    if args.port_file:
        write_port_file(args.port_file, peer.port)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for signum in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(signum, stop.set)
    stop_when_stdin_pipe_closes(loop, stop)
    await stop.wait()
    await runner.cleanup()


def main(argv):
    parser = argparse.ArgumentParser(description="Host application end of the host link, for tests.")
    parser.add_argument("--port", type=int, default=DEFAULT_PORT, help="loopback port; 0 picks a free one")
    parser.add_argument("--port-file", help="write the bound port here once listening")
    args = parser.parse_args(argv)
    logging.basicConfig(level=logging.WARNING, format="%(name)s: %(message)s")
    asyncio.run(serve(args))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
