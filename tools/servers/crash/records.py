"""What the collector received: one entry per request, in arrival order."""

import json
import time
import urllib.parse

from server_common import headers_as_received


def split_target(raw_target):
    path, _, query = raw_target.partition("?")
    path, _, _ = path.partition("#")
    return urllib.parse.unquote(path), query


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
