"""The store endpoint: POST /api/<projectId>/store/ with one JSON event.

The client authenticates with the header
    X-Report-Auth: Report version=1, client=<name/version>, key=<public key>
where the key is the user part of the report address (DSN).
"""

import re

from server_common import header

AUTH_HEADER = "X-Report-Auth"
AUTH_SCHEME = "Report"
STORE_PATH = re.compile(r"^/api/([A-Za-z0-9_-]+)/store/$")
EVENT_ID = re.compile(r"^[0-9a-f]{32}$")
TIMESTAMP = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?Z$")
LEVELS = ("debug", "info", "warning", "error", "fatal")


def route(path):
    """The project id of a store path, or None."""
    match = STORE_PATH.match(path)
    return match.group(1) if match else None


def parse_auth(value):
    """{"version", "client", "key"} of the auth header, or None when it is not one."""
    if value is None:
        return None
    scheme, _, rest = value.strip().partition(" ")
    if scheme != AUTH_SCHEME:
        return None
    fields = {}
    for item in rest.split(","):
        name, sep, val = item.strip().partition("=")
        if not sep or not name:
            return None
        fields[name] = val
    return fields


def _check_event(event, problems):
    if not isinstance(event, dict):
        problems.append("body is not a JSON object")
        return
    if not isinstance(event.get("event_id"), str) or not EVENT_ID.match(event["event_id"]):
        problems.append("event_id is not 32 lower-case hex digits")
    if not isinstance(event.get("timestamp"), str) or not TIMESTAMP.match(event["timestamp"]):
        problems.append("timestamp is not an RFC 3339 UTC time")
    if event.get("level") not in LEVELS:
        problems.append("level %r is not one of %s" % (event.get("level"), ", ".join(LEVELS)))
    if not isinstance(event.get("platform"), str) or not event["platform"]:
        problems.append("platform missing")
    message = event.get("message")
    if not (isinstance(message, dict) and isinstance(message.get("formatted"), str)):
        problems.append("message.formatted missing")
    for key in ("user", "tags", "extra", "contexts", "sdk"):
        if key in event and not isinstance(event[key], dict):
            problems.append("%s is not an object" % key)
    tags = event.get("tags")
    if isinstance(tags, dict):
        for name, value in tags.items():
            if not isinstance(value, str):
                problems.append("tag %s is not a string" % name)
    user = event.get("user")
    if isinstance(user, dict) and "id" in user and not isinstance(user["id"], str):
        problems.append("user.id is not a string")


def violations(entry, expected_key, expected_project):
    problems = []
    if entry["method"] != "POST":
        problems.append("method %s, expected POST" % entry["method"])
    if expected_project is not None and entry["project"] != expected_project:
        problems.append("project %s, expected %s" % (entry["project"], expected_project))
    content_type = header(entry["headers"], "Content-Type") or ""
    if content_type.split(";")[0].strip().lower() != "application/json":
        problems.append("Content-Type %r, expected application/json" % content_type)
    auth = parse_auth(header(entry["headers"], AUTH_HEADER))
    if auth is None:
        problems.append("%s missing or malformed" % AUTH_HEADER)
    else:
        if not auth.get("key"):
            problems.append("%s carries no key" % AUTH_HEADER)
        elif expected_key is not None and auth["key"] != expected_key:
            problems.append("%s carries another key" % AUTH_HEADER)
        if not auth.get("client"):
            problems.append("%s carries no client" % AUTH_HEADER)
    entry["auth"] = {"key": auth.get("key"), "client": auth.get("client"), "version": auth.get("version")} \
        if auth else None
    _check_event(entry["json"], problems)
    return problems
