"""The query of the client's signalling upgrade.

The client dials <server>/crovik with, in this order: roomNum, userId, appKey;
then either Authorization=Bearer <user signature> or, with a custom signature,
its entries in ascending key order; then privateKey and location when the room
has them. Each value is percent-encoded on its own (RFC 3986 unreserved set)
and decoded here exactly once, so a value that was encoded twice, or not at
all, no longer equals what the client was given.

The app id, the custom signature and the room's privateKey/location are the
HTTP side's configuration (POST /__control/http/config: app_key, signature,
room_headers); the user signature is --user-sig (or POST /__control/upgrade).
"""

import re

from .rtmp_dispatch import parse_query

ROOM_ID = re.compile(r"[0-9a-zA-Z_-]+")
BEARER = "Bearer "
LEADING_KEYS = ["roomNum", "userId", "appKey"]
AUTHORIZATION = "Authorization"
TRAILING_KEYS = ("privateKey", "location")
CONFIG_KEYS = {"user_sig"}
# The login's params against the upgrade query's keys.
LOGIN_MATCHES = (("userId", "userId"), ("roomId", "roomNum"))


def expected_keys(signature, room_headers):
    keys = list(LEADING_KEYS)
    keys += sorted(signature["pairs"]) if signature is not None else [AUTHORIZATION]
    keys += [name for name in TRAILING_KEYS if name in room_headers]
    return keys


def check(query_string, http_config, user_sig, tls_expected, tls):
    """(problems, unauthorized, pairs): what the query got wrong, whether the
    signature it carries is not the one the service accepts, and the decoded
    (key, value) pairs in order."""
    problems = []
    pairs = parse_query(query_string, problems)
    query = dict(pairs)
    signature = http_config["signature"]
    room_headers = http_config["room_headers"]

    keys = [key for key, _ in pairs]
    wanted = expected_keys(signature, room_headers)
    if keys != wanted:
        problems.append("query keys %s, expected %s" % (keys, wanted))
    if len(set(keys)) != len(keys):
        problems.append("a query key is repeated")
    if tls_expected and not tls:
        problems.append("plain ws, the service serves wss")

    room = query.get("roomNum")
    if room is None or not ROOM_ID.fullmatch(room):  # "$" would let a final line feed through
        problems.append("roomNum %s, expected letters, digits, '-' and '_'"
                        % ("missing" if room is None else repr(room)))
    if not query.get("userId"):
        problems.append("userId is empty or missing")
    if query.get("appKey") != http_config["app_key"]:
        problems.append("appKey %s, expected the configured app id"
                        % ("missing" if "appKey" not in query else "differs"))

    unauthorized = False
    if signature is None:
        authorization = query.get(AUTHORIZATION)
        if authorization is None or not authorization.startswith(BEARER) or len(authorization) == len(BEARER):
            problems.append("Authorization %s, expected 'Bearer ' and the user signature"
                            % ("missing" if authorization is None else "malformed"))
            unauthorized = True
        elif user_sig is not None and authorization != BEARER + user_sig:
            problems.append("Authorization carries another user signature than the configured one")
            unauthorized = True
    else:
        if AUTHORIZATION in query:
            problems.append("Authorization present, expected none beside the custom signature")
        for key, value in sorted(signature["pairs"].items()):
            if query.get(key) != value:
                problems.append("signature entry %s %s" % (key, "missing" if key not in query else "differs"))
                unauthorized = True

    for name in TRAILING_KEYS:
        if name in room_headers and name in query and query[name] != room_headers[name]:
            problems.append("%s differs from the room's" % name)
    return problems, unauthorized, pairs


def login_problems(method, login_params, query):
    """What a login (or relogin) names otherwise than the link's checked
    upgrade query did: a user id encoded twice, or not at all, decodes to
    another text than the one the client logs in with."""
    if query is None or method not in ("login", "relogin") or not isinstance(login_params, dict):
        return []
    problems = []
    for param, key in LOGIN_MATCHES:
        if param in login_params and login_params[param] != query.get(key):
            problems.append("login %s %r is not the upgrade query's %s %r"
                            % (param, login_params[param], key, query.get(key)))
    return problems
