"""The RTC service's RTMP dispatch endpoint and its control API (/__control/rtmp/).

GET <path ending in /rtmp/dispatch>?roomId=<room>&userId=<stream name> answers
{"rtmpUrl": "rtmp://<host>:<port>/live/<room>-<stream name>"} after checking the
query and the headers against each other and against the configured token, app
key and custom signature.
"""

import asyncio
import json
import logging
import string
import time

from aiohttp import web

from server_common import header, headers_as_received

PATH_TAIL = "/rtmp/dispatch"
CONTROL_PREFIX = "/__control/rtmp/"
DEFAULT_HOST = "127.0.0.1"
DEFAULT_TOKEN = "rtmp-dispatch-token"
DEFAULT_APP_KEY = "rtmp-dispatch-app-key"
# What a percent-encoded query value may carry as itself; everything else as %XX.
UNRESERVED = frozenset(string.ascii_letters + string.digits + "-_.~")
HEX = frozenset(string.hexdigits)
SIGNATURE_HEADERS, SIGNATURE_QUERY = 0, 1

CONFIG_KEYS = {"token", "app_key", "rtmp_host", "rtmp_port", "signature", "lenient"}
RULE_KEYS = {"room", "user", "times", "reply", "hold"}
REPLY_KEYS = {"status", "json", "text"}

log = logging.getLogger("rtc_signalling_service.rtmp")


class ConfigError(ValueError):
    pass


def _now_ms():
    return int(time.time() * 1000)


def _is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)


def _decode(raw, what, problems):
    """Percent-decodes one raw query piece, noting what a strict encoder would not have sent."""
    out = bytearray()
    i = 0
    while i < len(raw):
        c = raw[i]
        if c == "%":
            digits = raw[i + 1:i + 3]
            if len(digits) != 2 or not set(digits) <= HEX:
                problems.append("%s %r: a %% not followed by two hex digits" % (what, raw))
                out += b"%"
                i += 1
                continue
            byte = int(digits, 16)
            if chr(byte) in UNRESERVED:
                problems.append("%s %r: %%%s encodes %r, which is sent as itself" % (what, raw, digits, chr(byte)))
            out.append(byte)
            i += 3
            continue
        if c not in UNRESERVED:
            problems.append("%s %r: %r is not percent-encoded" % (what, raw, c))
        out += c.encode("utf-8")
        i += 1
    return out.decode("utf-8", "replace")


def parse_query(query_string, problems):
    """[(key, value)] in order, decoded; problems of the encoding are appended."""
    pairs = []
    if not query_string:
        return pairs
    for piece in query_string.split("&"):
        key, eq, value = piece.partition("=")
        if not eq:
            problems.append("query piece %r has no '='" % piece)
        pairs.append((_decode(key, "query key", problems), _decode(value, "value of %s" % key, problems)))
    return pairs


def _check_signature(signature):
    if signature is None:
        return
    if not isinstance(signature, dict) or set(signature) - {"kind", "pairs"}:
        raise ConfigError('a signature is {"kind": 0 or 1, "pairs": {...}}')
    if signature.get("kind") not in (SIGNATURE_HEADERS, SIGNATURE_QUERY) or not _is_int(signature.get("kind")):
        raise ConfigError("signature kind is 0 (headers) or 1 (query)")
    pairs = signature.get("pairs")
    if (not isinstance(pairs, dict) or not pairs
            or not all(isinstance(k, str) and k and isinstance(v, str) for k, v in pairs.items())):
        raise ConfigError("signature pairs are a non-empty object of strings")
    if signature["kind"] == SIGNATURE_QUERY and {"roomId", "userId"} & set(pairs):
        raise ConfigError("query signature pairs cannot be named roomId or userId")


class Rule:
    def __init__(self, rule_id, definition):
        if not isinstance(definition, dict):
            raise ConfigError("a rule is a JSON object")
        unknown = set(definition) - RULE_KEYS
        if unknown:
            raise ConfigError("unknown rule keys %s" % sorted(unknown))
        for key in ("room", "user"):
            if key in definition and not isinstance(definition[key], str):
                raise ConfigError("%s must be a string" % key)
        times = definition.get("times")
        if times is not None and (not _is_int(times) or times < 1):
            raise ConfigError("times must be a positive integer")
        if not isinstance(definition.get("hold", False), bool):
            raise ConfigError("hold is a boolean")
        reply = definition.get("reply")
        if reply is not None:
            if not isinstance(reply, dict) or set(reply) - REPLY_KEYS:
                raise ConfigError("reply keys are %s" % sorted(REPLY_KEYS))
            if "json" in reply and "text" in reply:
                raise ConfigError("a reply has json or text, not both")
            if "text" in reply and not isinstance(reply["text"], str):
                raise ConfigError("reply text is a string")
            status = reply.get("status", 200)
            if not _is_int(status) or not 100 <= status <= 599:
                raise ConfigError("reply status is an HTTP status")
        if reply is None and not definition.get("hold", False):
            raise ConfigError("a rule needs a reply, hold, or both")
        self.id = rule_id
        self.definition = definition
        self.times = times

    def matches(self, room, user):
        d = self.definition
        return ("room" not in d or d["room"] == room) and ("user" not in d or d["user"] == user)

    def describe(self):
        return dict(self.definition, id=self.id, times_left=self.times)


class Dispatch:
    def __init__(self, token=DEFAULT_TOKEN, app_key=DEFAULT_APP_KEY, rtmp_port=0, rtmp_host=DEFAULT_HOST,
                 lenient=False):
        self.defaults = {"token": token, "app_key": app_key, "rtmp_port": rtmp_port, "rtmp_host": rtmp_host,
                         "signature": None, "lenient": lenient}
        self.held = []
        self.reset()

    def reset(self):
        for _, gate in self.held:
            if not gate.done():
                gate.set_result("reset")
        self.held = []
        self.config = dict(self.defaults)
        self.requests = []
        self.rules = []
        self.next_rule = 1

    def configure(self, body):
        if not isinstance(body, dict):
            raise ConfigError("config is a JSON object")
        unknown = set(body) - CONFIG_KEYS
        if unknown:
            raise ConfigError("unknown config keys %s" % sorted(unknown))
        for key in ("token", "app_key", "rtmp_host"):
            if key in body and not isinstance(body[key], str):
                raise ConfigError("%s is a string" % key)
        if "rtmp_port" in body and (not _is_int(body["rtmp_port"]) or not 0 <= body["rtmp_port"] <= 65535):
            raise ConfigError("rtmp_port is a port number (0: none)")
        if "lenient" in body and not isinstance(body["lenient"], bool):
            raise ConfigError("lenient is a boolean")
        _check_signature(body.get("signature"))
        self.config.update(body)

    def add_rules(self, body):
        definitions = body if isinstance(body, list) else [body]
        rules = [Rule(self.next_rule + i, d) for i, d in enumerate(definitions)]  # all or none
        self.next_rule += len(rules)
        self.rules += rules
        return [rule.id for rule in rules]

    def take_rule(self, room, user):
        for rule in self.rules:
            if rule.matches(room, user):
                if rule.times is not None:
                    rule.times -= 1
                    if rule.times == 0:
                        self.rules.remove(rule)
                return rule
        return None

    def release(self, count):
        released = 0
        while self.held and (count is None or released < count):
            entry, gate = self.held.pop(0)
            if not gate.done():
                gate.set_result("released")
                released += 1
        return released

    # The endpoint ----------------------------------------------------------

    def violations(self, request, pairs, headers):
        problems = []
        config = self.config
        if request.method != "GET":
            problems.append("method %s, expected GET" % request.method)
        keys = [key for key, _ in pairs]
        signature = config["signature"]
        expected_keys = ["roomId", "userId"]
        if signature is not None and signature["kind"] == SIGNATURE_QUERY:
            expected_keys += sorted(signature["pairs"])
        if keys != expected_keys:
            problems.append("query keys %s, expected %s" % (keys, expected_keys))
        query = dict(pairs)
        room, user = query.get("roomId", ""), query.get("userId", "")
        if not room:
            problems.append("roomId is empty or missing")
        if not user:
            problems.append("userId is empty or missing")
        for name, wanted in (("x-room-id", room), ("x-user-id", user)):
            got = header(headers, name)
            if got != wanted:
                problems.append("%s %r, expected the query's %r" % (name, got, wanted))
        got_app_key = header(headers, "appKey")
        if got_app_key != config["app_key"]:
            problems.append("appKey header %s, expected the configured app key"
                            % ("missing" if got_app_key is None else "differs"))
        authorization = header(headers, "Authorization")
        if signature is None:
            if authorization != "Bearer " + config["token"]:
                problems.append("Authorization %s, expected Bearer and the configured token"
                                % ("missing" if authorization is None else "differs"))
        else:
            if authorization is not None:
                problems.append("Authorization present, expected none beside a custom signature")
            for key, value in sorted(signature["pairs"].items()):
                got = header(headers, key)
                if signature["kind"] == SIGNATURE_HEADERS:
                    if got != value:
                        problems.append("signature header %s %s" % (key, "missing" if got is None else "differs"))
                else:
                    if query.get(key) != value:
                        problems.append("signature query value %s %s"
                                        % (key, "missing" if key not in query else "differs"))
                    if got is not None:
                        problems.append("signature pair %s sent as a header, expected in the query" % key)
        return problems

    def default_reply(self, query, problems):
        if problems and not self.config["lenient"]:
            return 400, {"error": "invalid dispatch request", "violations": problems}
        if not self.config["rtmp_port"]:
            return 503, {"error": "no RTMP server configured"}
        return 200, {"rtmpUrl": "rtmp://%s:%d/live/%s-%s" % (self.config["rtmp_host"], self.config["rtmp_port"],
                                                             query.get("roomId", ""), query.get("userId", ""))}

    async def handle(self, request):
        problems = []
        query_string = request.raw_path.partition("?")[2]
        pairs = parse_query(query_string, problems)
        query = dict(pairs)
        headers = headers_as_received(request.raw_headers)
        entry = {"seq": len(self.requests) + 1, "time_ms": _now_ms(), "method": request.method,
                 "raw_path": request.raw_path, "path": request.path, "query_string": query_string,
                 "query": query, "query_pairs": [list(p) for p in pairs], "headers": headers,
                 "body": (await request.read()).decode("utf-8", "replace"),
                 "violations": problems, "rule": None, "held": False, "outcome": None, "reply": None}
        self.requests.append(entry)
        problems += self.violations(request, pairs, headers)
        for problem in problems:
            log.warning("rtmp dispatch #%d: %s", entry["seq"], problem)
        rule = self.take_rule(query.get("roomId"), query.get("userId"))
        if rule is not None:
            entry["rule"] = rule.id
            if rule.definition.get("hold"):
                entry["held"] = True
                entry["outcome"] = "held"
                gate = asyncio.get_running_loop().create_future()
                self.held.append((entry, gate))
                try:
                    why = await gate
                except asyncio.CancelledError:
                    entry["outcome"] = "client gone"
                    raise
                finally:
                    self.held = [held for held in self.held if held[1] is not gate]
                if why == "reset":
                    entry["outcome"] = 503
                    return web.Response(status=503, text="reset while held\n")
        reply = rule.definition.get("reply") if rule is not None else None
        if reply is not None:
            status = reply.get("status", 200)
            if "text" in reply:
                text, content_type = reply["text"], "text/plain"
            else:
                text, content_type = json.dumps(reply.get("json"), ensure_ascii=False), "application/json"
        else:
            status, value = self.default_reply(query, problems)
            text, content_type = json.dumps(value, ensure_ascii=False), "application/json"
        entry["outcome"] = status
        entry["reply"] = text
        return web.Response(status=status, text=text, content_type=content_type)

    # Control ---------------------------------------------------------------

    def describe_config(self):
        return dict(self.config)

    async def control(self, request):
        action = request.raw_path[len(CONTROL_PREFIX):].partition("?")[0]
        if request.method == "GET":
            views = {
                "requests": lambda: self.requests,
                "scripts": lambda: [rule.describe() for rule in self.rules],
                "config": self.describe_config,
                "held": lambda: {"held": len(self.held)},
            }
            if action in views:
                return _json(views[action]())
            return _json({"error": "no control action GET rtmp/%s" % action}, 404)
        if request.method != "POST":
            return _json({"error": "no control action %s rtmp/%s" % (request.method, action)}, 404)
        raw = await request.read()
        try:
            body = json.loads(raw.decode("utf-8")) if raw else {}
        except ValueError as error:
            return _json({"error": "body is not JSON: %s" % error}, 400)
        try:
            if action == "config":
                self.configure(body)
                return _json(self.describe_config())
            if action == "script":
                return _json({"ids": self.add_rules(body)})
        except ConfigError as error:
            return _json({"error": str(error)}, 400)
        if action == "release":
            count = body.get("count") if isinstance(body, dict) else None
            if count is not None and (not _is_int(count) or count < 1):
                return _json({"error": "count is a positive integer"}, 400)
            return _json({"released": self.release(count)})
        if action == "reset":
            self.reset()
            return _json({"ok": True})
        return _json({"error": "no control action POST rtmp/%s" % action}, 404)


def _json(value, status=200):
    return web.Response(status=status, text=json.dumps(value, ensure_ascii=False), content_type="application/json")


def add_arguments(parser):
    parser.add_argument("--rtmp-token", default=DEFAULT_TOKEN, help="bearer token the RTMP dispatch expects")
    parser.add_argument("--rtmp-app-key", default=DEFAULT_APP_KEY, help="appKey header the RTMP dispatch expects")
    parser.add_argument("--rtmp-port", type=int, default=0,
                        help="port of the RTMP server the dispatch answers with (0: none yet)")


def from_arguments(args):
    return Dispatch(args.rtmp_token, args.rtmp_app_key, args.rtmp_port, lenient=args.lenient)
