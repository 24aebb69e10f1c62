"""The params records the client writes for each signalling method, and their checks."""

AUDIO_SOURCES = ("mic", "screen", "mic_screen_mix", "file", "custom", "")
VIDEO_SOURCES = ("camera", "screen", "file", "")
RIDS = ("h", "m", "l")
COMMAND_TYPES = ("kick", "floor", "mute", "unmute", "vmute", "unvmute", "pause", "resume", "vpause", "vresume")


class Optional:
    def __init__(self, schema):
        self.schema = schema


class OneOf:
    def __init__(self, *values):
        self.values = values


class Any:
    pass


UINT = "uint"

PERMISSION = {
    "publish": {"audio": bool, "video": bool},
    "subscribe": {"audio": bool, "video": bool},
    "control": bool,
}

USER_AGENT = {
    "sdk": {"type": str, "version": str},
    "device": {"osName": str, "osVersion": str, "netType": str},
    "capabilities": {"isp": str, "location": str, "trikleIce": bool, "secure": bool, "secureType": str},
}

LOGIN = {
    "userId": str,
    "type": int,
    "roomId": str,
    "previousRoomId": Optional(str),
    "appId": str,
    "permission": PERMISSION,
    "userAgent": USER_AGENT,
    "userData": Any(),
    "protocol": OneOf("1.0"),
}

LAYER = {"rid": str, "maxWidth": UINT, "maxHeight": UINT}

PUBLISH = {
    "type": OneOf("forward", "mixed"),
    "streamId": str,
    "media": Optional({
        "audio": Optional({"source": OneOf(*AUDIO_SOURCES), "muted": bool, "floor": bool}),
        "video": Optional({"source": OneOf(*VIDEO_SOURCES), "muted": bool, "floor": bool,
                           "simulcast": Optional([LAYER])}),
    }),
    "sdp": str,
}

SUBSCRIBE = {
    "userId": str,
    "subscriptionId": str,
    "media": {
        "audio": {"has": bool, "streamId": Optional(str)},
        "video": {"has": bool, "streamId": Optional(str), "rid": Optional(OneOf(*RIDS))},
    },
    "sdp": str,
}

BY_ID = {"id": str}

SCHEMAS = {
    "login": LOGIN,
    "relogin": LOGIN,
    "logout": None,
    "publish": PUBLISH,
    "unpublish": BY_ID,
    "publishControl": {"type": OneOf("simulcast", "invalid"), "streamId": str, "simulcast": Optional([LAYER])},
    "subscribe": SUBSCRIBE,
    "unsubscribe": BY_ID,
    "subscribeControl": {"subscriptionId": str, "type": OneOf("simulcast", "unknown"), "rid": OneOf("", *RIDS)},
    "switchPermission": {"permission": PERMISSION},
    "controlCommand": {"type": OneOf(*COMMAND_TYPES), "streamId": Optional(str), "member": str},
}

METHODS = tuple(SCHEMAS)


def _type_name(value):
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "boolean"
    if isinstance(value, (int, float)):
        return "number"
    if isinstance(value, str):
        return "string"
    if isinstance(value, list):
        return "array"
    return "object"


def _check(value, schema, path, problems):
    if isinstance(schema, Any):
        return
    if isinstance(schema, OneOf):
        if not isinstance(value, str) or value not in schema.values:
            problems.append("%s is %r, expected one of %s" % (path, value, list(schema.values)))
        return
    if schema is bool or schema is str:
        if not isinstance(value, schema):
            problems.append("%s is %s, expected %s" % (path, _type_name(value), "boolean" if schema is bool else "string"))
        return
    if schema is int or schema == UINT:
        if isinstance(value, bool) or not isinstance(value, int) or (schema == UINT and value < 0):
            problems.append("%s is %r, expected %s" % (path, value, "an integer" if schema is int else "an unsigned integer"))
        return
    if isinstance(schema, list):
        if not isinstance(value, list):
            problems.append("%s is %s, expected array" % (path, _type_name(value)))
            return
        for index, element in enumerate(value):
            _check(element, schema[0], "%s[%d]" % (path, index), problems)
        return
    if not isinstance(value, dict):
        problems.append("%s is %s, expected object" % (path, _type_name(value)))
        return
    for key, sub in schema.items():
        optional = isinstance(sub, Optional)
        if key not in value:
            if not optional:
                problems.append("%s/%s is missing" % (path, key))
            continue
        _check(value[key], sub.schema if optional else sub, "%s/%s" % (path, key), problems)
    for key in sorted(set(value) - set(schema)):
        problems.append("%s/%s is not expected" % (path, key))


def violations(method, params):
    """Problems of a request's params, as texts; empty when the client wrote what it should."""
    schema = SCHEMAS[method]
    if schema is None:
        return [] if params is None else ["params is %s, expected null" % _type_name(params)]
    problems = []
    _check(params, schema, "params", problems)
    if problems:
        return problems
    # Rules beyond the shapes: members written only in some cases.
    if method in ("login", "relogin") and params.get("previousRoomId") == "":
        problems.append("params/previousRoomId is written although empty")
    if method == "publish":
        video = (params.get("media") or {}).get("video") or {}
        if "simulcast" in video and not video["simulcast"]:
            problems.append("params/media/video/simulcast is written although empty")
    if method == "publishControl" and "simulcast" in params and not params["simulcast"]:
        problems.append("params/simulcast is written although empty")
    if method == "subscribe":
        for medium in ("audio", "video"):
            part = params["media"][medium]
            if part["has"] != ("streamId" in part):
                problems.append("params/media/%s/streamId must be written exactly when has is true" % medium)
        video = params["media"]["video"]
        if "rid" in video and not video["has"]:
            problems.append("params/media/video/rid is written without video")
    return problems
