"""What the service received: one entry per request, in arrival order."""

import hashlib
import json
import os
import re
import time
import urllib.parse

from server_common import header, headers_as_received

from . import multipart


def split_target(raw_target):
    """Path and query string of a request target, taken as sent.

    The target is split by hand because a path that starts with "//" (a base
    URL with a trailing slash) would otherwise be read as a host name.
    """
    path, _, query = raw_target.partition("?")
    path, _, _ = path.partition("#")
    return urllib.parse.unquote(path), query


def decode_query(query_string):
    return dict(urllib.parse.parse_qsl(query_string, keep_blank_values=True))


def _safe_file_name(name):
    base = os.path.basename(name.replace("\\", "/"))
    base = re.sub(r"[^A-Za-z0-9._-]", "_", base)
    return base.strip(".") or "unnamed"


class RequestLog:
    def __init__(self, upload_dir):
        self.upload_dir = upload_dir
        self.entries = []
        self._file_seq = 0

    def reset(self):
        self.entries = []

    def capture(self, method, raw_target, raw_headers, body):
        """Records one request and returns its entry (a JSON-ready dict)."""
        path, query_string = split_target(raw_target)
        headers = headers_as_received(raw_headers)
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
            "query": decode_query(query_string),
            "headers": headers,
            "body": text,
            "json": parsed,
            "form": {},
            "files": [],
            "multipart": None,
            "endpoint": None,
            "violations": [],
            "rule": None,
            "outcome": None,
        }
        content_type = header(headers, "Content-Type")
        if content_type and content_type.lower().startswith("multipart/"):
            self._read_multipart(entry, content_type, body)
        self.entries.append(entry)
        return entry

    def _read_multipart(self, entry, content_type, body):
        boundary = multipart.boundary_of(content_type)
        info = {"boundary": boundary, "parts": [], "error": None}
        entry["multipart"] = info
        try:
            parts = multipart.parse(body, boundary)
        except multipart.MultipartError as error:
            info["error"] = str(error)
            return
        for part in parts:
            kind, params = part.disposition
            name = params.get("name")
            described = {
                "disposition": part.header("Content-Disposition"),
                "disposition_type": kind,
                "name": name,
                "filename": params.get("filename"),
                "content_type": part.header("Content-Type"),
                "size": len(part.data),
            }
            info["parts"].append(described)
            if "filename" in params:
                entry["files"].append(self._store(name, params["filename"], part))
            elif name is not None:
                entry["form"][name] = part.data.decode("utf-8", "replace")

    def _store(self, field, filename, part):
        self._file_seq += 1
        stored = os.path.join(self.upload_dir, "%04d-%s" % (self._file_seq, _safe_file_name(filename)))
        with open(stored, "wb") as out:
            out.write(part.data)
        return {
            "field": field,
            "filename": filename,
            "content_type": part.header("Content-Type"),
            "stored_path": stored,
            "size": len(part.data),
            "sha256": hashlib.sha256(part.data).hexdigest(),
        }
