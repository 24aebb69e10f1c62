"""The meeting WebSocket of the reference meeting service.

Path tail /meeting/ws (the `meeting_node_url` the REST replies hand out).
The handshake is checked (query keys in their order, service headers, the
"lan_communication" sub-protocol); each connection is recorded with every
text command, what the service sent it and a count of binary frames.
{"command":"PING"} is answered with {"command":"pong"} unless the service was
told to go silent. Accepted connections (but those of the waiting room) enter
the meeting room of their meeting id (room.py), which sends the room state and
answers the room's commands; waiting-room connections wait in its waiting
room (waiting_room.py). Binary frames (speech) are kept per connection and
handed to the room's recognition (subtitles.py); /__control/ws/frames?id=N
gives them back as they came, /__control/ws/pcm?id=N decoded. Tests set up meetings, push commands, close with
a code or reset a connection through /__control/ws/; ws/notify pushes a room notice to its members
(room_features.py).
"""

import asyncio
import json
import logging
import time
from urllib.parse import parse_qsl

from aiohttp import WSMsgType, web

from . import room_features, speech, subtitles
from .room import Rooms, SettingError

PATH_TAIL = "/meeting/ws"
CONTROL_PREFIX = "/__control/ws/"
SUBPROTOCOL = "lan_communication"
# The launch record's URL format: these keys, in this order, then optional flags.
QUERY_KEYS = ("pmi", "meetingId", "sn", "password", "lang", "tmpUserId", "name", "accountId", "deviceId",
              "deviceType", "token", "sid", "bizId", "speex", "t")
TRAILING_FLAGS = ("reconnection", "joinWaitingRoom")
KEEPALIVE_COMMAND = "PING"
KEEPALIVE_ANSWER = {"command": "pong"}

log = logging.getLogger("meeting_service.ws")


def is_meeting_ws(path):
    return path.endswith(PATH_TAIL)


def split_query(query_string):
    """(the address's own query, the client's query).

    The client writes "?pmi=..." after the address the host gave it, also when
    that address carries a query of its own ("/meeting/ws?X-BIZ-VER=1.9"), so
    its query starts at the first "pmi=" that opens the query or follows a "?".
    """
    start = "pmi="
    if query_string.startswith(start):
        return "", query_string
    own, mark, rest = query_string.partition("?" + start)
    if not mark:
        return "", query_string
    return own, start + rest


def client_query(query_string):
    return dict(parse_qsl(split_query(query_string)[1], keep_blank_values=True))


def _ordered_query_keys(query_string):
    keys = []
    for pair in query_string.split("&"):
        if pair:
            keys.append(pair.partition("=")[0])
    return keys


def handshake_violations(request, issued_tokens):
    problems = []
    own_query, query_string = split_query(request.rel_url.raw_query_string)
    keys = _ordered_query_keys(query_string)
    if tuple(keys[:len(QUERY_KEYS)]) != QUERY_KEYS:
        problems.append("query keys %s, expected %s first" % (keys, list(QUERY_KEYS)))
    for extra in keys[len(QUERY_KEYS):]:
        if extra not in TRAILING_FLAGS:
            problems.append("unexpected query key %s" % extra)
    query = client_query(request.rel_url.raw_query_string)
    for flag in TRAILING_FLAGS:
        if flag in query and query[flag] != "true":
            problems.append("%s=%s, expected true" % (flag, query[flag]))
    if query.get("speex") != "10":
        problems.append("speex=%s, expected 10" % query.get("speex"))
    t = query.get("t", "")
    if not t.isdigit() or len(t) < 13:
        problems.append("t is not a millisecond time: %r" % t)
    if not query.get("token"):
        problems.append("no token")
    elif query.get("reconnection") == "true" and query["token"] not in issued_tokens:
        problems.append("reconnection with a token the service never issued")
    headers = request.headers
    if not headers.get("X-BIZ-VER") and "X-BIZ-VER" not in headers:
        problems.append("no X-BIZ-VER")
    # The version the address carries is the one the client sends as a header.
    address_version = dict(parse_qsl(own_query, keep_blank_values=True)).get("X-BIZ-VER")
    if address_version is not None and headers.get("X-BIZ-VER") != address_version:
        problems.append("X-BIZ-VER %r, the address gives %r" % (headers.get("X-BIZ-VER"), address_version))
    agent = headers.get("X-CLIENT-AGENT")
    if agent is None or not agent.startswith("macos;") or not agent.endswith(";"):
        problems.append("X-CLIENT-AGENT %r is not macos;<agent>;" % agent)
    if headers.get("XClientAgent") != agent:
        problems.append("XClientAgent differs from X-CLIENT-AGENT")
    if not headers.get("X-Client-Lang"):
        problems.append("empty X-Client-Lang")
    offered = [p.strip() for p in headers.get("Sec-WebSocket-Protocol", "").split(",") if p.strip()]
    if offered != [SUBPROTOCOL]:
        problems.append("sub-protocols %s, expected [%s]" % (offered, SUBPROTOCOL))
    return problems


class Connection:
    def __init__(self, conn_id, request, violations):
        self.id = conn_id
        self.ws = None
        self.transport = request.transport
        self.close_requested = asyncio.Event()
        self.close_with = (1000, "")
        self.room = None
        self.account_id = None
        self.waiting = False
        self.frames = []  # every binary message, for decoding
        self.record = {
            "id": conn_id,
            "time_ms": int(time.time() * 1000),
            "raw_path": request.raw_path,
            "query": client_query(request.rel_url.raw_query_string),
            "headers": {k: v for k, v in request.headers.items()},
            "violations": violations,
            "accepted": False,
            "refusal": None,  # why the room turned an accepted connection away
            "open": False,
            "messages": [],
            "sent": [],
            "non_json": 0,
            "binary_frames": 0,
            "binary_bytes": 0,
            "binary_times_ms": [],
            "pings": 0,
            "close_code": None,
            "ended_by": None,
        }

    async def send(self, message):
        """One command to the client, recorded; a socket that is going drops it."""
        if self.ws is None or self.ws.closed:
            return False
        try:
            await self.ws.send_str(json.dumps(message, ensure_ascii=False))
        except (ConnectionError, RuntimeError) as error:
            log.info("ws #%d: not sent (%s): %s", self.id, error, message.get("command"))
            return False
        self.record["sent"].append({"json": message, "time_ms": int(time.time() * 1000)})
        return True

    def abort(self):
        # A reset: the TCP link goes without a close frame.
        if self.transport is not None and not self.transport.is_closing():
            self.transport.abort()


class MeetingSockets:
    """Every meeting socket of the service, with the test's switches."""

    def __init__(self, service):
        self.service = service
        self.rooms = Rooms(service.meetings)
        self.reset()

    def reset(self):
        for conn in getattr(self, "connections", []):
            conn.abort()
        self.rooms.reset()
        self.connections = []
        self.silent = False
        self.refuse = []  # HTTP statuses for the next handshakes, in order

    def _find(self, body):
        wanted = body.get("id")
        candidates = [c for c in self.connections if c.record["open"]]
        if wanted is not None:
            candidates = [c for c in self.connections if c.id == wanted]
        return candidates[-1] if candidates else None

    async def serve(self, request):
        service = self.service
        violations = handshake_violations(request, service.meetings.tokens)
        conn = Connection(len(self.connections) + 1, request, violations)
        self.connections.append(conn)
        for problem in violations:
            log.warning("ws #%d: %s", conn.id, problem)
        if self.refuse:
            status = self.refuse.pop(0)
            conn.record["ended_by"] = "refused %d" % status
            return web.Response(status=status, text="refused\n")
        if violations and not service.lenient:
            conn.record["ended_by"] = "handshake rejected"
            return web.Response(status=400, text="invalid handshake: %s\n" % "; ".join(violations))
        ws = web.WebSocketResponse(protocols=(SUBPROTOCOL,), autoping=True, heartbeat=None)
        await ws.prepare(request)
        conn.ws = ws
        conn.record["accepted"] = True
        conn.record["open"] = True
        closing = asyncio.ensure_future(conn.close_requested.wait())
        try:
            # The room state goes out before the first command is read.
            if conn.record["query"].get("joinWaitingRoom") != "true":
                await self.rooms.enter(conn)
            else:
                await self.rooms.enter_waiting(conn)
            reading = asyncio.ensure_future(self._read(conn))
            await asyncio.wait({reading, closing}, return_when=asyncio.FIRST_COMPLETED)
            if closing.done() and not ws.closed:
                # Closed from this task, so the handler does not return first with a plain 1000.
                code, reason = conn.close_with
                await ws.close(code=code, message=reason.encode("utf-8"))
            await reading
        finally:
            closing.cancel()
            conn.record["open"] = False
            conn.record["close_code"] = ws.close_code
            if conn.record["ended_by"] is None:
                conn.record["ended_by"] = "client"
            # A task of its own: this handler may be ending by cancellation.
            asyncio.ensure_future(self.rooms.gone(conn))
        return ws

    async def _read(self, conn):
        async for msg in conn.ws:
            if msg.type == WSMsgType.TEXT:
                await self._on_text(conn, msg.data)
            elif msg.type == WSMsgType.BINARY:
                conn.record["binary_frames"] += 1
                conn.record["binary_bytes"] += len(msg.data)
                conn.record["binary_times_ms"].append(int(time.time() * 1000))
                subtitles.keep_frame(conn, msg.data)
                self.rooms.on_block(conn, msg.data)
            elif msg.type == WSMsgType.ERROR:
                break

    async def _on_text(self, conn, text):
        try:
            message = json.loads(text)
        except ValueError:
            conn.record["non_json"] += 1
            return
        if not isinstance(message, dict) or not isinstance(message.get("command"), str):
            conn.record["non_json"] += 1
            return
        if message["command"] == KEEPALIVE_COMMAND and set(message) == {"command"}:
            conn.record["pings"] += 1
            if not self.silent:
                await conn.ws.send_str(json.dumps(KEEPALIVE_ANSWER))
            return
        conn.record["messages"].append({"text": text, "json": message, "time_ms": int(time.time() * 1000)})
        await self.rooms.on_command(conn, message, self.silent)

    async def control(self, request):
        action = request.raw_path[len(CONTROL_PREFIX):].partition("?")[0]
        body = {}
        if request.method == "POST":
            raw = await request.read()
            if raw:
                try:
                    body = json.loads(raw.decode("utf-8"))
                except ValueError as error:
                    return _json({"error": "body is not JSON: %s" % error}, 400)
        if request.method == "GET" and action == "connections":
            return _json([c.record for c in self.connections])
        if request.method == "GET" and action == "meetings":
            return _json(self.rooms.describe())
        if request.method == "GET" and action in ("frames", "pcm"):
            return self._speech_of(request, action)
        if request.method != "POST":
            return _json({"error": "no control action %s ws/%s" % (request.method, action)}, 404)
        if action == "silent":
            self.silent = bool(body.get("silent", True))
            return _json({"ok": True})
        if action == "refuse":
            self.refuse = list(body.get("statuses", []))
            return _json({"ok": True})
        if action == "meeting":
            try:
                room = self.rooms.configure(body)
            except SettingError as error:
                return _json({"error": str(error)}, 400)
            return _json({"ok": True, "meeting": room.describe()})
        if action == "notify":
            reply, status = await room_features.notify(self.rooms, body)
            return _json(reply, status)
        conn = self._find(body)
        if conn is None or conn.ws is None or conn.ws.closed:
            return _json({"error": "no open connection"}, 409)
        if action == "push":
            text = body["text"] if "text" in body else json.dumps(body.get("message"), ensure_ascii=False)
            await conn.ws.send_str(text)
            return _json({"ok": True, "id": conn.id})
        if action == "close":
            conn.record["ended_by"] = "server close"
            conn.close_with = (int(body.get("code", 1000)), str(body.get("reason", "")))
            conn.close_requested.set()
            return _json({"ok": True, "id": conn.id})
        if action == "reset":
            conn.record["ended_by"] = "server reset"
            conn.abort()
            return _json({"ok": True, "id": conn.id})
        return _json({"error": "no control action POST ws/%s" % action}, 404)


    def _speech_of(self, request, action):
        """A connection's uploaded blocks as they came, or decoded to 16 kHz PCM."""
        wanted = request.rel_url.query.get("id", "")
        conn = next((c for c in self.connections if str(c.id) == wanted), None)
        if conn is None:
            return _json({"error": "no connection %r" % wanted}, 404)
        if action == "frames":
            return web.Response(body=b"".join(conn.frames), content_type="application/octet-stream")
        try:
            decoder = speech.SpeexBlockDecoder()
        except RuntimeError as error:
            return _json({"error": str(error)}, 503)
        pcm = b"".join(decoder.decode(block) for block in conn.frames)
        decoder.close()
        return web.Response(body=pcm, content_type="application/octet-stream")


def _json(value, status=200):
    return web.Response(status=status, text=json.dumps(value, ensure_ascii=False),
                        content_type="application/json")
