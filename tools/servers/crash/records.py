"""What the collector received: one entry per request, in arrival order."""

import json
import time
import urllib.parse


def split_target(raw_target):
    path, _, query = raw_target.partition("?")
    path, _, _ = path.partition("#")
    return urllib.parse.unquote(path), query


def headers_as_received(raw_headers):
    """Header dict keeping the sender's spelling; repeated names joined by ", "."""
    result = {}
    for raw_name, raw_value in raw_headers:
        name = raw_name.decode("utf-8", "replace")
        value = raw_value.decode("utf-8", "replace")
        result[name] = result[name] + ", " + value if name in result else value
    return result


def header(headers, name):
    wanted = name.lower()
    for key, value in headers.items():
        if key.lower() == wanted:
            return value
    return None


class RequestLog:
    def __init__(self):
        self.entries = []

    def reset(self):
        self.entries = []

    def capture(self, method, raw_target, raw_headers, body):
        path, query_string = split_target(raw_target)
        text = body.decode("utf-8", "replace")
        try:
            parsed = json.loads(text) if text.strip() else None
        except ValueError:
            parsed = None
        entry = {
            "seq": len(self.entries) + 1,
            "time_ms": int(time.time() * 1000),
            "method": method,
            "raw_path": raw_target,
            "path": path,
            "query_string": query_string,
            "query": dict(urllib.parse.parse_qsl(query_string, keep_blank_values=True)),
            "headers": headers_as_received(raw_headers),
            "body": text,
            "json": parsed,
            "project": None,
            "auth": None,
            "violations": [],
            "outcome": None,
        }
        self.entries.append(entry)
        return entry

    def events(self):
        """The event of every store request whose body was a JSON object, with its request's seq."""
        return [{"seq": e["seq"], "project": e["project"], "accepted": e["outcome"] == 200, "event": e["json"]}
                for e in self.entries if e["project"] is not None and isinstance(e["json"], dict)]
