"""JSON-RPC 2.0 envelope of the signalling link: classifying what the client sends, building what we send."""

import json
import re

VERSION = "2.0"
PING = "ping"
PONG = "pong"

# Standard JSON-RPC error codes; -32602 is also the service's "request error" that the client retries.
PARSE_ERROR = -32700
INVALID_REQUEST = -32600
METHOD_NOT_FOUND = -32601
INVALID_PARAMS = -32602

STANDARD_MESSAGES = {
    PARSE_ERROR: "Parse error",
    INVALID_REQUEST: "Invalid Request",
    METHOD_NOT_FOUND: "Method not found",
    INVALID_PARAMS: "Invalid params",
}

REQUEST_KEYS = ("id", "jsonrpc", "method", "params")
# <user id>_<milliseconds>_<sequence>; the user id itself may hold underscores.
REQUEST_ID = re.compile(r"^(?P<prefix>.*)_(?P<ms>[0-9]+)_(?P<seq>[1-9][0-9]*)$")


def dumps(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"), sort_keys=True)


def is_compact_sorted(text, value):
    return text == dumps(value)


def reply(request_id, result):
    return {"id": request_id, "jsonrpc": VERSION, "result": result}


def error(request_id, code, message, data=None):
    body = {"code": code, "message": message}
    if data is not None:
        body["data"] = data
    return {"id": request_id, "jsonrpc": VERSION, "error": body}


def notification(method, params):
    return {"jsonrpc": VERSION, "method": method, "params": params}


def pong():
    return {"jsonrpc": VERSION, "method": PONG}


class Incoming:
    """One text message from the client, classified.

    kind: "ping", "request", "notification" (a method without id), or "invalid"
    (then `error_reply` is the JSON-RPC error to send, or None when nothing may be answered).
    """

    def __init__(self, text):
        self.text = text
        self.json = None
        self.kind = "invalid"
        self.method = None
        self.id = None
        self.params = None
        self.violations = []
        self.error_reply = None
        self._classify()

    def _fail(self, code, detail, request_id=None):
        self.error_reply = error(request_id, code, STANDARD_MESSAGES[code], detail)
        self.violations.append(detail)

    def _classify(self):
        try:
            message = json.loads(self.text)
        except ValueError as problem:
            self._fail(PARSE_ERROR, "not JSON: %s" % problem)
            return
        self.json = message
        if not isinstance(message, dict):
            self._fail(INVALID_REQUEST, "message is not an object")
            return
        request_id = message.get("id")
        answer_id = request_id if isinstance(request_id, str) else None
        if message.get("jsonrpc") != VERSION:
            self._fail(INVALID_REQUEST, "jsonrpc is %r, expected \"2.0\"" % (message.get("jsonrpc"),), answer_id)
            return
        method = message.get("method")
        if not isinstance(method, str) or not method:
            self._fail(INVALID_REQUEST, "method is missing or not a string", answer_id)
            return
        self.method = method
        if not is_compact_sorted(self.text, message):
            self.violations.append("not written compact with sorted keys")
        if method == PING and "id" not in message:
            self.kind = "ping"
            if set(message) != {"jsonrpc", "method"}:
                self.violations.append("ping carries %s" % sorted(set(message) - {"jsonrpc", "method"}))
            return
        if "id" not in message:
            # A notification gets no answer, whatever it says.
            self.kind = "notification"
            self.violations.append("method %s sent without id" % method)
            return
        if not isinstance(request_id, str):
            self._fail(INVALID_REQUEST, "id is not a string: %r" % (request_id,))
            return
        self.id = request_id
        if REQUEST_ID.match(request_id) is None:
            self.violations.append("id %r is not <prefix>_<ms>_<sequence>" % request_id)
        extra = sorted(set(message) - set(REQUEST_KEYS))
        if extra:
            self.violations.append("unexpected envelope keys %s" % extra)
        if "params" not in message:
            self.violations.append("no params member")
        self.params = message.get("params")
        self.kind = "request"

    def id_prefix(self):
        match = REQUEST_ID.match(self.id or "")
        return match.group("prefix") if match else None

    def id_sequence(self):
        match = REQUEST_ID.match(self.id or "")
        return int(match.group("seq")) if match else None
