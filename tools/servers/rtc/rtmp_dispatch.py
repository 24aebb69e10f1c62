"""The RTC service's RTMP dispatch endpoint and its control API (/__control/rtmp/).

GET <path ending in /rtmp/dispatch>?roomId=<room>&userId=<stream name> answers
{"rtmpUrl": "rtmp://<host>:<port>/live/<room>-<stream name>"} after checking the
query and the headers against each other and against the configured token, app
key and custom signature.
"""

import json
import logging
import string
import time

from aiohttp import web

from server_common import header, headers_as_received

from .scripted import ConfigError, Scripted, check_config, is_int as _is_int, scripted_reply
from .scripted import Rule as ScriptedRule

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

log = logging.getLogger("rtc_signalling_service.rtmp")


def _now_ms():
    return int(time.time() * 1000)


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


def signature_problems(signature, headers, query):
    """What a request got wrong of the custom signature's pairs, as headers or in the query."""
    problems = []
    for key, value in sorted(signature["pairs"].items()):
        got = header(headers, key)
        if signature["kind"] == SIGNATURE_HEADERS:
            if got != value:
                problems.append("signature header %s %s" % (key, "missing" if got is None else "differs"))
        else:
            if query.get(key) != value:
                problems.append("signature query value %s %s" % (key, "missing" if key not in query else "differs"))
            if got is not None:
                problems.append("signature pair %s sent as a header, expected in the query" % key)
    return problems


class Rule(ScriptedRule):
    KEYS = RULE_KEYS

    def check_match(self, definition):
        for key in ("room", "user"):
            if key in definition and not isinstance(definition[key], str):
                raise ConfigError("%s must be a string" % key)

    def check_actions(self, definition):
        if not isinstance(definition.get("hold", False), bool):
            raise ConfigError("hold is a boolean")

    def check_acts_without_reply(self, definition):
        if not definition.get("hold", False):
            raise ConfigError("a rule needs a reply, hold, or both")

    def matches(self, room, user):
        d = self.definition
        return ("room" not in d or d["room"] == room) and ("user" not in d or d["user"] == user)


class Dispatch(Scripted):
    RULE = Rule
    CONTROL_PREFIX = CONTROL_PREFIX
    SIDE = "rtmp"

    def __init__(self, token=DEFAULT_TOKEN, app_key=DEFAULT_APP_KEY, rtmp_port=0, rtmp_host=DEFAULT_HOST,
                 lenient=False):
        self.defaults = {"token": token, "app_key": app_key, "rtmp_port": rtmp_port, "rtmp_host": rtmp_host,
                         "signature": None, "lenient": lenient}
        self.held = []
        self.reset()

    def reset(self):
        self.reset_script()
        self.config = dict(self.defaults)
        self.requests = []

    def configure(self, body):
        check_config(body, CONFIG_KEYS, ("token", "app_key", "rtmp_host"))
        if "rtmp_port" in body and (not _is_int(body["rtmp_port"]) or not 0 <= body["rtmp_port"] <= 65535):
            raise ConfigError("rtmp_port is a port number (0: none)")
        if "lenient" in body and not isinstance(body["lenient"], bool):
            raise ConfigError("lenient is a boolean")
        _check_signature(body.get("signature"))
        self.config.update(body)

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
            problems += signature_problems(signature, headers, query)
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
                instead = await self.hold(entry)
                if instead is not None:
                    return instead
        reply = rule.definition.get("reply") if rule is not None else None
        if reply is not None:
            status, text, content_type = scripted_reply(reply)
        else:
            status, value = self.default_reply(query, problems)
            text, content_type = json.dumps(value, ensure_ascii=False), "application/json"
        entry["outcome"] = status
        entry["reply"] = text
        return web.Response(status=status, text=text, content_type=content_type)

    # Control ---------------------------------------------------------------

    def config_view(self):
        return dict(self.config)

    def config_reply(self):
        return self.config_view()


def add_arguments(parser):
    parser.add_argument("--rtmp-token", default=DEFAULT_TOKEN, help="bearer token the RTMP dispatch expects")
    parser.add_argument("--rtmp-app-key", default=DEFAULT_APP_KEY, help="appKey header the RTMP dispatch expects")
    parser.add_argument("--rtmp-port", type=int, default=0,
                        help="port of the RTMP server the dispatch answers with (0: none yet)")


def from_arguments(args):
    return Dispatch(args.rtmp_token, args.rtmp_app_key, args.rtmp_port, lenient=args.lenient)
