"""A strict multipart/form-data reader.

Written by hand instead of using aiohttp's reader: the upload's file part
announces itself as "multipart/form-data", which aiohttp would try to read as
a nested multipart body, and we want to report how the body deviates from the
boundary the Content-Type names rather than guess around it.
"""

import re

CRLF = b"\r\n"

_PARAM = re.compile(r';\s*([A-Za-z0-9_*-]+)\s*=\s*("(?:[^"\\]|\\.)*"|[^;]*)')


class MultipartError(ValueError):
    pass


def parse_header_params(value):
    """Splits 'type; a="x"; b=y' into ('type', {'a': 'x', 'b': 'y'})."""
    main, _, rest = value.partition(";")
    params = {}
    for match in _PARAM.finditer(";" + rest):
        key, raw = match.group(1).lower(), match.group(2).strip()
        if len(raw) >= 2 and raw[0] == raw[-1] == '"':
            raw = re.sub(r"\\(.)", r"\1", raw[1:-1])
        params[key] = raw
    return main.strip().lower(), params


def boundary_of(content_type):
    """The boundary named by a multipart Content-Type, or None."""
    kind, params = parse_header_params(content_type or "")
    if not kind.startswith("multipart/"):
        return None
    return params.get("boundary") or None


class Part:
    def __init__(self, headers, data):
        self.headers = headers  # list of (name, value) as received
        self.data = data

    def header(self, name):
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return None

    @property
    def disposition(self):
        value = self.header("Content-Disposition")
        if value is None:
            return None, {}
        return parse_header_params(value)


def parse(body, boundary):
    """Parts of `body` delimited by `boundary`; raises MultipartError."""
    if not boundary:
        raise MultipartError("no boundary")
    dash = b"--" + boundary.encode("latin-1")
    delimiter = CRLF + dash
    if body.startswith(dash):
        pos = len(dash)
    else:
        # A preamble is legal; the first delimiter then follows a line break.
        found = body.find(delimiter)
        if found < 0:
            raise MultipartError("body does not contain the boundary named in Content-Type")
        pos = found + len(delimiter)
    parts = []
    while True:
        if body.startswith(b"--", pos):
            return parts
        if not body.startswith(CRLF, pos):
            raise MultipartError("delimiter line not followed by CRLF at offset %d" % pos)
        pos += len(CRLF)
        head_end = body.find(CRLF + CRLF, pos)
        if head_end < 0:
            raise MultipartError("part headers not terminated by an empty line")
        headers = []
        for line in body[pos:head_end].split(CRLF):
            if not line:
                continue
            name, sep, value = line.decode("utf-8", "replace").partition(":")
            if not sep:
                raise MultipartError("malformed part header %r" % line[:80])
            headers.append((name.strip(), value.strip()))
        data_start = head_end + 4
        next_delim = body.find(delimiter, data_start)
        if next_delim < 0:
            raise MultipartError("closing delimiter missing")
        parts.append(Part(headers, body[data_start:next_delim]))
        pos = next_delim + len(delimiter)
