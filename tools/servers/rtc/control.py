"""Scripted answers and the control API (/__control/) of the signalling service."""

import json

from aiohttp import web

from . import jsonrpc, params
from .params import METHODS

PREFIX = "/__control/"

# Codes the client tells apart, by method, with the text we send when a rule gives none.
KNOWN_CODES = {
    "login": {-30002: "Can't login the crovik", -30000: "VORNEL not found",
              -60003: "login refused", -60002: "login refused"},
    "relogin": {-30000: "VORNEL not found"},
    "publish": {-90002: "Vornel does not enough of resource", -32602: "gRPC request error",
                -32001: "VORNEL not found", -30000: "VORNEL not found",
                -60014: "publish refused", -60011: "publish refused", -60010: "publish refused"},
    "subscribe": {-90002: "Vornel does not enough of resource", -90001: "Not found stream in vornel",
                  -32602: "gRPC request error", -32001: "VORNEL not found", -30000: "VORNEL not found",
                  -60015: "subscribe refused", -60013: "subscribe refused", -60012: "subscribe refused"},
}
DEFAULT_ERROR_MESSAGE = "request refused"

MIN_FRAGMENTS, MAX_FRAGMENTS, DEFAULT_FRAGMENTS = 2, 1000, 3
MAX_CONTROL_PAYLOAD = 125  # RFC 6455: control frames carry at most 125 bytes

RULE_KEYS = {"method", "user", "room", "params", "times", "error", "result", "silent", "drop", "delay_ms"}


class RuleError(ValueError):
    pass


def _subset(wanted, actual):
    if isinstance(wanted, dict):
        return isinstance(actual, dict) and all(k in actual and _subset(v, actual[k]) for k, v in wanted.items())
    return wanted == actual


class Rule:
    def __init__(self, rule_id, definition):
        self.id = rule_id
        self.definition = definition
        self.method = definition["method"]
        self.times = definition.get("times")
        self.delay_ms = definition.get("delay_ms", 0)
        self.silent = bool(definition.get("silent", False))
        self.drop = bool(definition.get("drop", False))
        self.result = definition.get("result")
        self.has_result = "result" in definition
        self.error = None
        if "error" in definition:
            error = dict(definition["error"])
            error.setdefault("message", KNOWN_CODES.get(self.method, {}).get(error["code"], DEFAULT_ERROR_MESSAGE))
            self.error = error

    def matches(self, method, params, user_id, room_id):
        d = self.definition
        return (self.method in ("*", method)
                and ("user" not in d or d["user"] == user_id)
                and ("room" not in d or d["room"] == room_id)
                and ("params" not in d or _subset(d["params"], params)))

    def describe(self):
        return dict(self.definition, id=self.id, times_left=self.times)


class Scripts:
    def __init__(self):
        self.reset()

    def reset(self):
        self.rules = []
        self.next_id = 1

    @staticmethod
    def validate(definition):
        if not isinstance(definition, dict):
            raise RuleError("a rule is a JSON object")
        unknown = set(definition) - RULE_KEYS
        if unknown:
            raise RuleError("unknown rule keys %s" % sorted(unknown))
        method = definition.get("method")
        if method != "*" and method not in METHODS:
            raise RuleError("method %r is not a signalling method (or \"*\")" % (method,))
        times = definition.get("times")
        if times is not None and (not isinstance(times, int) or isinstance(times, bool) or times < 1):
            raise RuleError("times must be a positive integer")
        delay = definition.get("delay_ms", 0)
        if not isinstance(delay, (int, float)) or isinstance(delay, bool) or delay < 0:
            raise RuleError("delay_ms must be a non-negative number")
        answers = [k for k in ("error", "result", "silent", "drop") if definition.get(k) not in (None, False)]
        if len(answers) > 1:
            raise RuleError("at most one of error, result, silent, drop")
        if "error" in definition:
            error = definition["error"]
            if (not isinstance(error, dict) or not isinstance(error.get("code"), int)
                    or isinstance(error.get("code"), bool)):
                raise RuleError("error must be an object with an integer code")
            if "message" in error and not isinstance(error["message"], str):
                raise RuleError("error message must be a string")
        for key in ("user", "room"):
            if key in definition and not isinstance(definition[key], str):
                raise RuleError("%s must be a string" % key)

    def add(self, definition):
        rule = Rule(self.next_id, definition)
        self.next_id += 1
        self.rules.append(rule)
        return rule

    def take(self, method, params, user_id, room_id):
        for rule in self.rules:
            if rule.matches(method, params, user_id, room_id):
                if rule.times is not None:
                    rule.times -= 1
                    if rule.times == 0:
                        self.rules.remove(rule)
                return rule
        return None

    def describe(self):
        return [rule.describe() for rule in self.rules]


def _json(value, status=200):
    return web.Response(status=status, text=json.dumps(value, ensure_ascii=False), content_type="application/json")


def _message_from(body):
    if "text" in body:
        return body["text"]
    if "message" in body:
        return jsonrpc.dumps(body["message"])
    if "method" in body:
        return jsonrpc.dumps(jsonrpc.notification(body["method"], body.get("params", {})))
    return None


def _control_payload_problem(payload):
    if not isinstance(payload, str):
        return "a ping payload is a string"
    if len(payload.encode("utf-8")) > MAX_CONTROL_PAYLOAD:
        return "a ping payload is at most %d bytes" % MAX_CONTROL_PAYLOAD
    return None


async def handle(service, request):
    action = request.raw_path[len(PREFIX):].partition("?")[0]
    method = request.method
    body = {}
    if method == "POST":
        raw = await request.read()
        if raw:
            try:
                body = json.loads(raw.decode("utf-8"))
            except ValueError as error:
                return _json({"error": "body is not JSON: %s" % error}, 400)
    if method == "GET":
        views = {
            "health": lambda: {"ok": True, "port": service.port},
            "requests": lambda: service.requests,
            "connections": lambda: [link.record for link in service.links],
            "pongs": lambda: [{"link": link.id, "payload": payload}
                              for link in service.links for payload in link.record["pong_payloads"]],
            "messages": lambda: service.messages,
            "sent": lambda: service.sent,
            "rooms": service.rooms.describe,
            "scripts": service.scripts.describe,
            "upgrade": lambda: service.upgrade,
        }
        if action in views:
            return _json(views[action]())
        return _json({"error": "no control action GET %s" % action}, 404)
    if method != "POST":
        return _json({"error": "no control action %s %s" % (method, action)}, 404)
    if not isinstance(body, (dict, list)):
        return _json({"error": "body must be a JSON object"}, 400)
    if action == "reset":
        service.reset()
        return _json({"ok": True})
    if action == "script":
        definitions = body if isinstance(body, list) else [body]
        try:
            for one in definitions:  # all first, so a bad array adds nothing
                Scripts.validate(one)
        except RuleError as error:
            return _json({"error": str(error)}, 400)
        return _json({"ids": [service.scripts.add(one).id for one in definitions]})
    if isinstance(body, list):
        return _json({"error": "body must be a JSON object"}, 400)
    if action == "silent":
        service.silent = bool(body.get("silent", True))
        return _json({"ok": True})
    if action == "lenient":
        unknown = set(body) - {"upgrade", "requests"}
        if unknown:
            return _json({"error": "unknown keys %s" % sorted(unknown)}, 400)
        service.lenient_upgrade = bool(body.get("upgrade", service.lenient_upgrade))
        service.lenient_requests = bool(body.get("requests", service.lenient_requests))
        return _json({"ok": True})
    if action == "upgrade":
        unknown = set(body) - {"user_sig"}
        if unknown:
            return _json({"error": "unknown keys %s" % sorted(unknown)}, 400)
        if "user_sig" in body and body["user_sig"] is not None and not isinstance(body["user_sig"], str):
            return _json({"error": "user_sig is a string or null"}, 400)
        service.upgrade.update(body)
        return _json(service.upgrade)
    if action == "expire":
        participant = service.rooms.find(body.get("roomId"), body.get("userId"))
        if participant is None:
            return _json({"error": "no such participant"}, 409)
        service.rooms.end_session(participant)
        return _json({"ok": True})
    if action == "stream":
        participant = service.rooms.find(body.get("roomId"), body.get("userId"))
        if participant is None:
            return _json({"error": "no such participant"}, 409)
        publish = body.get("stream")
        if not isinstance(publish, dict):
            return _json({"error": "stream is an object"}, 400)
        publish = dict(publish)
        publish.setdefault("sdp", "")
        problems = params.violations("publish", publish)
        if problems:
            return _json({"error": "stream is not as a publish gives it", "violations": problems}, 400)
        service.rooms.announce_stream(participant, publish)
        return _json({"ok": True})
    links = service.select_links(body)
    if not links:
        return _json({"error": "no open link matches"}, 409)
    if action == "push" and "drop" in body:
        cause = body["drop"]
        if not isinstance(cause, str):
            return _json({"error": "drop is the cause, a string"}, 400)
        # The server removes the user: the drop, then the others see it leave.
        for link in links:
            session = link.session
            await link.send_text(jsonrpc.dumps(jsonrpc.notification("drop", {"cause": cause})))
            if session is not None:
                service.rooms.end_session(session)
        return _json({"ok": True, "links": [link.id for link in links]})
    if action == "push":
        text = _message_from(body)
        if text is None:
            return _json({"error": "push needs text, message or method"}, 400)
        for link in links:
            await link.send_text(text)
        return _json({"ok": True, "links": [link.id for link in links]})
    if action == "fragments":
        text = _message_from(body)
        if text is None:
            return _json({"error": "fragments needs text, message or method"}, 400)
        pieces = body.get("fragments", DEFAULT_FRAGMENTS)
        if not isinstance(pieces, int) or isinstance(pieces, bool) or not MIN_FRAGMENTS <= pieces <= MAX_FRAGMENTS:
            return _json({"error": "fragments must be an integer from %d to %d" % (MIN_FRAGMENTS, MAX_FRAGMENTS)}, 400)
        ping = body.get("ping")
        problem = _control_payload_problem(ping) if ping is not None else None
        pause_ms = body.get("pause_ms", 0)
        if not isinstance(pause_ms, (int, float)) or isinstance(pause_ms, bool) or pause_ms < 0:
            problem = problem or "pause_ms must be a non-negative number"
        if problem:
            return _json({"error": problem}, 400)
        for link in links:
            try:
                await link.send_fragments(text, pieces, service.sent, ping=ping, pause_ms=pause_ms)
            except (ConnectionError, RuntimeError) as error:
                return _json({"error": "link %d: %s" % (link.id, error)}, 409)
        return _json({"ok": True, "links": [link.id for link in links]})
    if action == "ping":
        payload = body.get("payload", "")
        problem = _control_payload_problem(payload)
        if problem:
            return _json({"error": problem}, 400)
        for link in links:
            try:
                await link.send_ping(payload)
            except (ConnectionError, RuntimeError) as error:
                return _json({"error": "link %d: %s" % (link.id, error)}, 409)
        return _json({"ok": True, "links": [link.id for link in links]})
    if action == "drop":
        for link in links:
            link.abort("server drop")
        return _json({"ok": True, "links": [link.id for link in links]})
    if action == "close":
        for link in links:
            link.request_close(int(body.get("code", 1000)), str(body.get("reason", "")))
        return _json({"ok": True, "links": [link.id for link in links]})
    return _json({"error": "no control action POST %s" % action}, 404)
