"""Wiring of the reference RTC signalling service: the upgrade, the links, the CLI."""

import argparse
import asyncio
import base64
import binascii
import logging
import errno
import os
import socket
import ssl
import struct
import shutil
import tempfile
import time

from aiohttp import WSMsgType, web

from server_common import configure_logging, headers_as_received, serve_until_stopped

from . import control, jsonrpc, media, params, rooms, rtmp_dispatch, service_http, upgrade_query
from .control import Scripts

LOOPBACK = "127.0.0.1"
SHUTDOWN_TIMEOUT_S = 1.0
# A TLS connection opens with a handshake record; anything else is plain HTTP.
TLS_HANDSHAKE_BYTE = 0x16
FIRST_BYTE_TIMEOUT_S = 10.0
BIND_ATTEMPTS = 20
PATH_TAIL = "/crovik"
# The client's upgrade request: exactly these headers, in this order. Its key must
# be a fresh random nonce, so any well-formed key (16 bytes in base64) is taken.
HANDSHAKE_HEADERS = ("Host", "Upgrade", "Connection", "Sec-WebSocket-Key", "Sec-WebSocket-Version")
KEY_BYTES = 16
# RFC 6455 framing of what the service writes itself (unmasked, as a server must).
FIN = 0x80
OP_CONTINUATION, OP_TEXT, OP_PING = 0x0, 0x1, 0x9
LENGTH16_MARKER, LENGTH64_MARKER = 126, 127
MAX_LENGTH7, MAX_LENGTH16 = 125, 0xFFFF

log = logging.getLogger("rtc_signalling_service")


def _now_ms():
    return int(time.time() * 1000)


def _well_formed_key(key):
    try:
        return len(base64.b64decode(key, validate=True)) == KEY_BYTES
    except (binascii.Error, ValueError):
        return False


def server_frame(opcode, payload, fin=True):
    first = (FIN if fin else 0) | opcode
    n = len(payload)
    if n <= MAX_LENGTH7:
        header = struct.pack("!BB", first, n)
    elif n <= MAX_LENGTH16:
        header = struct.pack("!BBH", first, LENGTH16_MARKER, n)
    else:
        header = struct.pack("!BBQ", first, LENGTH64_MARKER, n)
    return header + payload


def split_bytes(data, pieces):
    """pieces parts of nearly equal size, in order (a part may be empty when data is short)."""
    step, extra = divmod(len(data), pieces)
    parts, at = [], 0
    for i in range(pieces):
        size = step + (1 if i < extra else 0)
        parts.append(data[at:at + size])
        at += size
    return parts


def handshake_violations(request, port):
    problems = []
    if request.method != "GET":
        problems.append("method %s, expected GET" % request.method)
    if request.version != (1, 1):
        problems.append("HTTP/%d.%d, expected HTTP/1.1" % tuple(request.version))
    names = [name.decode("latin-1") for name, _ in request.raw_headers]
    if [n.lower() for n in names] != [n.lower() for n in HANDSHAKE_HEADERS]:
        problems.append("headers %s, expected exactly %s" % (names, list(HANDSHAKE_HEADERS)))
    headers = request.headers
    host = headers.get("Host", "")
    _, colon, host_port = host.rpartition(":")
    if not colon or not host_port.isdigit() or host.endswith("]"):
        problems.append("Host %r does not carry the port" % host)
    elif int(host_port) != port:
        problems.append("Host port %s, expected %d" % (host_port, port))
    key = headers.get("Sec-WebSocket-Key", "")
    if not _well_formed_key(key):
        problems.append("Sec-WebSocket-Key %r is not %d bytes in base64" % (key, KEY_BYTES))
    expected = {"Upgrade": "websocket", "Connection": "Upgrade", "Sec-WebSocket-Version": "13"}
    for name, value in expected.items():
        if headers.get(name) != value:
            problems.append("%s %r, expected %r" % (name, headers.get(name), value))
    return problems


class Link:
    """One WebSocket link and its record."""

    def __init__(self, link_id, request, request_seq):
        self.id = link_id
        self.ws = None
        self.session = None  # the rooms.Participant this link logged in as
        # The decoded upgrade query when it was checked: the login must name
        # the same user and room.
        self.upgrade_query = None
        self.transport = request.transport
        self.outbox = asyncio.Queue()
        # Held while a message goes out, so no data frame lands between the
        # fragments of another one (control frames may, as RFC 6455 allows).
        self.frame_lock = asyncio.Lock()
        self.close_requested = asyncio.Event()
        self.close_with = (1000, "")
        self.record = {
            "id": link_id, "request_seq": request_seq, "time_ms": _now_ms(), "accepted": False, "open": False,
            "user_id": None, "room_id": None, "messages": 0, "pings": 0, "pongs": 0, "ws_pings": 0,
            "binary_frames": 0, "non_text": 0, "close_code": None, "ended_by": None,
            "ping_payloads_sent": [], "pong_payloads": [],
        }
        self.sent_record = None

    def is_open(self):
        return self.ws is not None and not self.ws.closed and self.record["open"]

    def post(self, message):
        text = message if isinstance(message, str) else jsonrpc.dumps(message)
        self.outbox.put_nowait(text)

    async def send_text(self, text):
        self.post(text)

    async def write_outbox(self, sent):
        while True:
            text = await self.outbox.get()
            if self.ws is None or self.ws.closed:
                continue
            try:
                async with self.frame_lock:
                    await self.ws.send_str(text)
            except (ConnectionError, RuntimeError):
                continue
            sent.append({"seq": len(sent) + 1, "link": self.id, "time_ms": _now_ms(), "text": text})

    async def send_fragments(self, text, pieces, sent, ping=None, pause_ms=0):
        """One text message as pieces frames: text without FIN, continuations, the last with FIN.

        aiohttp's writer always sets FIN, so these frames are written to its
        transport directly. Without compression (checked here) they are what
        the writer itself would produce, and the lock keeps its other data
        frames out of the sequence."""
        if self.ws._writer.compress:
            raise RuntimeError("permessage-deflate in use; raw fragments would be misread")
        parts = split_bytes(text.encode("utf-8"), pieces)
        frames = []
        for i, part in enumerate(parts):
            frames.append(server_frame(OP_TEXT if i == 0 else OP_CONTINUATION, part, fin=i == len(parts) - 1))
            if i == 0 and ping is not None:
                frames.append(server_frame(OP_PING, ping.encode("utf-8")))
        async with self.frame_lock:
            for i, frame in enumerate(frames):
                if i and pause_ms:
                    await asyncio.sleep(pause_ms / 1000.0)
                self.ws._writer._write(frame)  # raises ConnectionResetError once closing
        if ping is not None:
            self.record["ping_payloads_sent"].append(ping)
        sent.append({"seq": len(sent) + 1, "link": self.id, "time_ms": _now_ms(), "text": text,
                     "fragments": len(parts)})

    async def send_ping(self, payload):
        await self.ws.ping(payload.encode("utf-8"))
        self.record["ping_payloads_sent"].append(payload)

    def abort(self, why):
        # The TCP link goes without a close frame.
        if self.record["ended_by"] is None:
            self.record["ended_by"] = why
        if self.transport is not None and not self.transport.is_closing():
            self.transport.abort()

    def request_close(self, code, reason):
        self.record["ended_by"] = "server close"
        self.close_with = (code, reason)
        self.close_requested.set()


class Service:
    def __init__(self, lenient, media_server=None, rtmp=None, upload_dir=None, http_token=service_http.DEFAULT_TOKEN,
                 http_app_key=service_http.DEFAULT_APP_KEY, user_sig=None):
        self.port = 0
        self.upgrade_defaults = {"user_sig": user_sig}
        self.addresses = [LOOPBACK]
        self.tls = False
        self.rtmp = rtmp if rtmp is not None else rtmp_dispatch.Dispatch(lenient=lenient)
        self.http = service_http.HttpSide(self, upload_dir, http_token, http_app_key, lenient)
        self.lenient_default = lenient
        self.scripts = Scripts()
        self.media = media_server
        self.rooms = rooms.Rooms(lambda link, message: link.post(message), media_server)
        self.links = []
        self.reset()

    def reset(self):
        for link in getattr(self, "links", []):
            link.abort("server reset")
        self.links = []
        self.requests = []
        self.messages = []
        self.sent = []
        self.silent = False
        self.lenient_upgrade = self.lenient_requests = self.lenient_default
        self.upgrade = dict(self.upgrade_defaults)
        self.scripts.reset()
        self.rooms.reset()
        self.rtmp.reset()
        self.http.reset()

    def select_links(self, body):
        open_links = [link for link in self.links if link.is_open()]
        if "link" in body:
            return [link for link in open_links if link.id == body["link"]]
        if "roomId" in body or "userId" in body:
            return [link for link in open_links if link.session is not None
                    and body.get("roomId", link.session.room.room_id) == link.session.room.room_id
                    and body.get("userId", link.session.user_id) == link.session.user_id]
        if body.get("all"):
            return open_links
        return open_links[-1:]

    # HTTP --------------------------------------------------------------------

    async def __call__(self, request):
        if self.media is not None and request.raw_path.startswith(media.CONTROL_PREFIX):
            return await self.media.control(request)
        if request.raw_path.startswith(rtmp_dispatch.CONTROL_PREFIX):
            return await self.rtmp.control(request)
        if request.raw_path.startswith(service_http.CONTROL_PREFIX):
            return await self.http.control(request)
        if request.raw_path.startswith(control.PREFIX):
            return await control.handle(self, request)
        if request.path.endswith(rtmp_dispatch.PATH_TAIL):
            return await self.rtmp.handle(request)
        endpoint = service_http.endpoint_of(request.path)
        if endpoint is not None:
            return await self.http.handle(request, endpoint)
        entry = {"seq": len(self.requests) + 1, "time_ms": _now_ms(), "method": request.method,
                 "raw_path": request.raw_path, "path": request.path,
                 "headers": headers_as_received(request.raw_headers), "violations": [], "outcome": None}
        self.requests.append(entry)
        if not request.path.endswith(PATH_TAIL):
            entry["outcome"] = 404
            return web.Response(status=404, text="no such path: %s\n" % request.path)
        entry["violations"] = handshake_violations(request, self.port)
        unauthorized = self._check_query(request, entry)
        for problem in entry["violations"]:
            log.warning("handshake #%d: %s", entry["seq"], problem)
        if entry["violations"] and not self.lenient_upgrade:
            status = 401 if unauthorized else 400
            entry["outcome"] = status
            return web.Response(status=status, text="invalid upgrade: %s\n" % "; ".join(entry["violations"]))
        return await self._serve_link(request, entry)

    def _check_query(self, request, entry):
        """The client's query, checked once a user signature is configured
        (tests of the room core and the media dial /crovik with a query of
        their own, or none); True when the signature is not the accepted one."""
        query_string = request.raw_path.partition("?")[2]
        tls = request.transport is not None and request.transport.get_extra_info("sslcontext") is not None
        problems, unauthorized, pairs = upgrade_query.check(query_string, self.http.config, self.upgrade["user_sig"],
                                                            self.tls, tls)
        entry.update(tls=tls, query_string=query_string, query=dict(pairs), query_pairs=[list(p) for p in pairs])
        if self.upgrade["user_sig"] is None:
            return False
        entry["violations"] += problems
        return unauthorized

    async def _serve_link(self, request, entry):
        link = Link(len(self.links) + 1, request, entry["seq"])
        if self.upgrade["user_sig"] is not None:
            link.upgrade_query = entry.get("query")
        self.links.append(link)
        ws = web.WebSocketResponse(autoping=False, heartbeat=None)
        try:
            await ws.prepare(request)
        except web.HTTPException as refusal:
            entry["outcome"] = refusal.status
            link.record["ended_by"] = "upgrade refused"
            raise
        entry["outcome"] = 101
        link.ws = ws
        link.record["accepted"] = link.record["open"] = True
        writer = asyncio.ensure_future(link.write_outbox(self.sent))
        reading = asyncio.ensure_future(self._read(link))
        closing = asyncio.ensure_future(link.close_requested.wait())
        try:
            await asyncio.wait({reading, closing}, return_when=asyncio.FIRST_COMPLETED)
            if closing.done() and not ws.closed:
                code, reason = link.close_with
                await ws.close(code=code, message=reason.encode("utf-8"))
            await reading
        finally:
            closing.cancel()
            writer.cancel()
            link.record["open"] = False
            link.record["close_code"] = ws.close_code
            if link.record["ended_by"] is None:
                link.record["ended_by"] = "client"
            self.rooms.link_lost(link)
        return ws

    async def _read(self, link):
        async for msg in link.ws:
            if msg.type == WSMsgType.TEXT:
                await self._on_text(link, msg.data)
            elif msg.type == WSMsgType.PING:
                link.record["ws_pings"] += 1
                if not self.silent:
                    await link.ws.pong(msg.data)
            elif msg.type == WSMsgType.PONG:
                link.record["pong_payloads"].append(bytes(msg.data).decode("utf-8", "replace"))
            elif msg.type == WSMsgType.BINARY:
                link.record["binary_frames"] += 1
            elif msg.type == WSMsgType.ERROR:
                break
            else:
                link.record["non_text"] += 1

    # JSON-RPC ----------------------------------------------------------------

    async def _on_text(self, link, text):
        incoming = jsonrpc.Incoming(text)
        if incoming.kind == "ping":
            link.record["pings"] += 1
            if not self.silent:
                link.record["pongs"] += 1
                link.post(jsonrpc.pong())
            return
        link.record["messages"] += 1
        entry = {"seq": len(self.messages) + 1, "link": link.id, "time_ms": _now_ms(), "text": text,
                 "json": incoming.json, "kind": incoming.kind, "method": incoming.method, "id": incoming.id,
                 "violations": list(incoming.violations), "rule": None, "outcome": None}
        self.messages.append(entry)
        for problem in incoming.violations:
            log.warning("message #%d: %s", entry["seq"], problem)
        if self.silent:
            entry["outcome"] = "silent"
            return
        if incoming.kind == "invalid":
            self._answer(link, entry, incoming.error_reply)
            return
        if incoming.kind == "notification":
            entry["outcome"] = "no reply"
            return
        if incoming.method not in params.METHODS:
            self._answer(link, entry, jsonrpc.error(incoming.id, jsonrpc.METHOD_NOT_FOUND,
                                                    jsonrpc.STANDARD_MESSAGES[jsonrpc.METHOD_NOT_FOUND],
                                                    "no method %s" % incoming.method))
            return
        problems = params.violations(incoming.method, incoming.params)
        problems += upgrade_query.login_problems(incoming.method, incoming.params, link.upgrade_query)
        entry["violations"] += problems
        self._check_id_prefix(link, incoming, entry)
        session = link.session
        rule = self.scripts.take(incoming.method, incoming.params,
                                 session.user_id if session else _login_value(incoming, "userId"),
                                 session.room.room_id if session else _login_value(incoming, "roomId"))
        if rule is not None:
            entry["rule"] = rule.id
            if rule.delay_ms:
                asyncio.ensure_future(self._answer_later(link, entry, incoming, problems, rule))
                return
        # Awaited: a link's requests run one after another, also while Janus answers one.
        await self._run(link, entry, incoming, problems, rule)

    async def _answer_later(self, link, entry, incoming, problems, rule):
        await asyncio.sleep(rule.delay_ms / 1000.0)
        if link.is_open():
            await self._run(link, entry, incoming, problems, rule)
        else:
            entry["outcome"] = "link gone"

    async def _run(self, link, entry, incoming, problems, rule):
        if rule is not None and rule.silent:
            entry["outcome"] = "silent"
            return
        if rule is not None and rule.drop:
            entry["outcome"] = "dropped"
            link.abort("scripted drop")
            return
        if rule is not None and rule.error is not None:
            error = rule.error
            self._answer(link, entry, jsonrpc.error(incoming.id, error["code"], error["message"], error.get("data")))
            return
        if rule is not None and rule.has_result:
            self._answer(link, entry, jsonrpc.reply(incoming.id, rule.result))
            return
        if problems and not self.lenient_requests:
            self._answer(link, entry, jsonrpc.error(incoming.id, jsonrpc.INVALID_PARAMS,
                                                    jsonrpc.STANDARD_MESSAGES[jsonrpc.INVALID_PARAMS], problems))
            return
        try:
            result = await self.rooms.handle(link, incoming.method, incoming.params)
        except rooms.Failure as failure:
            self._answer(link, entry, jsonrpc.error(incoming.id, failure.code, failure.message, failure.data))
            return
        except (KeyError, TypeError, AttributeError) as broken:
            # Only reachable when lenient lets a malformed request through.
            self._answer(link, entry, jsonrpc.error(incoming.id, jsonrpc.INVALID_PARAMS,
                                                    jsonrpc.STANDARD_MESSAGES[jsonrpc.INVALID_PARAMS], repr(broken)))
            return
        session = link.session
        link.record["user_id"] = session.user_id if session else None
        link.record["room_id"] = session.room.room_id if session else None
        self._answer(link, entry, jsonrpc.reply(incoming.id, result))

    def _answer(self, link, entry, message):
        error = message.get("error")
        entry["outcome"] = "error %d" % error["code"] if error else "result"
        link.post(message)

    def _check_id_prefix(self, link, incoming, entry):
        expected = link.session.user_id if link.session else _login_value(incoming, "userId")
        prefix = incoming.id_prefix()
        if expected is not None and prefix is not None and prefix != expected:
            entry["violations"].append("id prefix %r is not the user id %r" % (prefix, expected))


def _login_value(incoming, key):
    if incoming.method in ("login", "relogin") and isinstance(incoming.params, dict):
        value = incoming.params.get(key)
        return value if isinstance(value, str) else None
    return None


def parse_args(argv):
    parser = argparse.ArgumentParser(description="Reference RTC signalling service for integration tests.")
    parser.add_argument("--port", type=int, default=0, help="port on every --listen address; 0 picks a free one")
    parser.add_argument("--listen", action="append", metavar="ADDR",
                        help="address to serve on, repeatable (default: 127.0.0.1); all share one port")
    parser.add_argument("--port-file", help="write the bound port here once listening")
    parser.add_argument("--log-file", help="log of links and check failures (default: warnings on stderr)")
    parser.add_argument("--lenient", action="store_true",
                        help="accept upgrades and requests that fail the checks (violations are still recorded)")
    parser.add_argument("--tls-cert", help="serve https and wss with this PEM certificate (chain)")
    parser.add_argument("--tls-key", help="the PEM private key of --tls-cert")
    parser.add_argument("--user-sig", help="the only user signature a signalling upgrade may carry; given, every "
                                           "upgrade must carry the client's query")
    media.add_arguments(parser)
    rtmp_dispatch.add_arguments(parser)
    service_http.add_arguments(parser)
    return parser.parse_args(argv)


def _listener(address, port):
    family = socket.AF_INET6 if ":" in address else socket.AF_INET
    sock = socket.socket(family, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if family == socket.AF_INET6:
        sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
    try:
        sock.bind((address, port))
    except OSError:
        sock.close()
        raise
    return sock


def bind_all(addresses, port):
    """One listening socket per address, all on one port (a free one when port is 0)."""
    for _ in range(BIND_ATTEMPTS):
        sockets = []
        try:
            for address in addresses:
                sockets.append(_listener(address, port if not sockets else sockets[0].getsockname()[1]))
            return sockets
        except OSError as error:
            for sock in sockets:
                sock.close()
            if port != 0 or error.errno != errno.EADDRINUSE or not sockets:
                raise
    raise OSError(errno.EADDRINUSE, "no port free on all of %s" % addresses)


async def _first_byte(loop, conn):
    readable = loop.create_future()
    loop.add_reader(conn.fileno(), lambda: readable.done() or readable.set_result(None))
    try:
        await asyncio.wait_for(readable, FIRST_BYTE_TIMEOUT_S)
    finally:
        loop.remove_reader(conn.fileno())
    return conn.recv(1, socket.MSG_PEEK)


async def _hand_over(loop, conn, factory, ssl_context):
    # TLS or plain on the same port: the harness's control calls stay plain.
    try:
        first = await _first_byte(loop, conn)
    except (asyncio.TimeoutError, OSError):
        conn.close()
        return
    if not first:
        conn.close()
        return
    tls = first[0] == TLS_HANDSHAKE_BYTE
    try:
        await loop.connect_accepted_socket(factory, conn, ssl=ssl_context if tls else None)
    except (OSError, ssl.SSLError) as error:
        log.info("connection dropped before it was served: %s", error)
        conn.close()


async def _accept(listener, factory, ssl_context):
    loop = asyncio.get_running_loop()
    listener.setblocking(False)
    pending = set()
    while True:
        conn, _ = await loop.sock_accept(listener)
        conn.setblocking(False)
        task = asyncio.ensure_future(_hand_over(loop, conn, factory, ssl_context))
        pending.add(task)
        task.add_done_callback(pending.discard)


async def serve(args, media_server=None):
    # A folder of our own goes with the server; one that was given stays.
    own_dir = None if args.upload_dir else tempfile.mkdtemp(prefix="rtc-uploads-")
    upload_dir = args.upload_dir or own_dir
    os.makedirs(upload_dir, exist_ok=True)
    try:
        await _serve_into(args, media_server, upload_dir)
    finally:
        if own_dir:
            shutil.rmtree(own_dir, ignore_errors=True)


async def _serve_into(args, media_server, upload_dir):
    service = Service(args.lenient, media_server, rtmp_dispatch.from_arguments(args), upload_dir, args.http_token,
                      args.http_app_key, args.user_sig)
    service.addresses = args.listen or [LOOPBACK]
    listeners = bind_all(service.addresses, args.port)
    service.port = listeners[0].getsockname()[1]
    runner = web.ServerRunner(web.Server(service))
    await runner.setup()
    accepting = []
    if args.tls_cert:
        service.tls = True
        ssl_context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ssl_context.load_cert_chain(args.tls_cert, args.tls_key)
        for listener in listeners:
            listener.listen(128)
            accepting.append(asyncio.ensure_future(_accept(listener, runner.server, ssl_context)))
    else:
        for listener in listeners:
            site = web.SockSite(runner, listener, shutdown_timeout=SHUTDOWN_TIMEOUT_S)
            await site.start()
    log.info("listening on %s port %d (%s), uploads in %s", ", ".join(service.addresses), service.port,
             "TLS and plain" if service.tls else "plain", upload_dir)
    try:
        await serve_until_stopped(runner, args.port_file, service.port, log)
    finally:
        for task in accepting:
            task.cancel()
        for listener in listeners:
            listener.close()


def main(argv):
    args = parse_args(argv)
    configure_logging(args.log_file)
    media_server = media.start(args)  # on the main thread, before the loop
    try:
        asyncio.run(serve(args, media_server))
    finally:
        if media_server is not None:
            media_server.stop()
    return 0
