"""The RTC service's HTTP side: configuration, dispatch and log collection, with
their checks, scripted replies and control API (/__control/http/).

GET  .../api/v1/app/config/get?appId=<app id>&model=PC      -> the configuration
GET  .../api/v1/dispatch/get-can-use?mucNum=<room>          -> the signalling servers
POST .../api/v1/logging/collect/file (multipart, one zip)   -> the stored upload

Every reply is the envelope {"code": 200, "data": ..., "tip": "ok"}.
"""

import asyncio
import io
import json
import logging
import os
import re
import time
import zipfile

from aiohttp import web

from meeting import multipart
from server_common import header, headers_as_received

from .rtmp_dispatch import parse_query, signature_problems
from .scripted import ConfigError, Scripted, check_config, is_int as _is_int, scripted_reply
from .scripted import Rule as ScriptedRule

CONFIG_PATH = "/api/v1/app/config/get"
DISPATCH_PATH = "/api/v1/dispatch/get-can-use"
UPLOAD_PATH = "/api/v1/logging/collect/file"
ENDPOINTS = {"config": CONFIG_PATH, "dispatch": DISPATCH_PATH, "upload": UPLOAD_PATH}
CONTROL_PREFIX = "/__control/http/"

DEFAULT_TOKEN = "rtc-user-sig"
DEFAULT_APP_KEY = "rtc-app-id"
JSON_CONTENT_TYPE = "application/json; charset=utf-8"
LOG_ENTRY = "mervo.log"
SIGNATURE_HEADERS, SIGNATURE_QUERY = 0, 1
# Names the service's own query keys take; a query signature cannot reuse them.
OWN_QUERY_KEYS = {"appId", "model", "mucNum"}
ROOM_HEADER_NAMES = ("privateKey", "location")

DEFAULT_APP_CONFIG = {
    "hardEncode": False, "hardDecode": False, "enableMediaSecure": False, "enableAIANS": True,
    "AIEMCBList": [], "secureType": "openssl", "enableLog": True, "enableEvent": True,
    "eventThreshold": 1024, "eventPeriod": 60, "logPeriod": 180, "logThreshold": 1024,
}  # "serverTs" is the time of the reply unless a test sets it

CONFIG_KEYS = {"token", "app_key", "signature", "room_headers", "host", "lenient", "app_config", "dispatch_form"}
RULE_KEYS = {"path", "room", "times", "reply", "hold", "delay_ms", "drop"}
DISPATCH_FORMS = ("addr", "metadata")

log = logging.getLogger("rtc_signalling_service.http")


def _now_ms():
    return int(time.time() * 1000)


def _string_map(value, what):
    if not isinstance(value, dict) or not all(isinstance(k, str) and k and isinstance(v, str)
                                              for k, v in value.items()):
        raise ConfigError("%s is an object of non-empty names to strings" % what)


def endpoint_of(path):
    for name, tail in ENDPOINTS.items():
        if path.endswith(tail):
            return name
    return None


class Rule(ScriptedRule):
    KEYS = RULE_KEYS

    def check_match(self, definition):
        path = definition.get("path")
        if path is not None and (not isinstance(path, str) or not path):
            raise ConfigError("path is config, dispatch, upload or a path")
        if "room" in definition and not isinstance(definition["room"], str):
            raise ConfigError("room must be a string")

    def check_actions(self, definition):
        for key in ("hold", "drop"):
            if not isinstance(definition.get(key, False), bool):
                raise ConfigError("%s is a boolean" % key)
        delay = definition.get("delay_ms", 0)
        if not _is_int(delay) or delay < 0:
            raise ConfigError("delay_ms is a non-negative integer")

    def check_acts_without_reply(self, definition):
        if not (definition.get("hold") or definition.get("drop") or definition.get("delay_ms", 0)):
            raise ConfigError("a rule needs a reply, hold, drop or delay_ms")

    def matches(self, endpoint, path, room):
        d = self.definition
        if "path" in d and d["path"] != endpoint and not path.endswith(d["path"]):
            return False
        return "room" not in d or d["room"] == room


class HttpSide(Scripted):
    """State of the three endpoints; `service` tells the port, addresses and TLS."""

    RULE = Rule
    CONTROL_PREFIX = CONTROL_PREFIX
    SIDE = "http"

    def __init__(self, service, upload_dir, token=DEFAULT_TOKEN, app_key=DEFAULT_APP_KEY, lenient=False):
        self.service = service
        self.upload_dir = upload_dir
        self.defaults = {"token": token, "app_key": app_key, "signature": None, "room_headers": {},
                         "host": None, "lenient": lenient, "app_config": {}, "dispatch_form": "addr"}
        self.held = []
        self.uploads_stored = 0
        self.reset()

    def reset(self):
        self.reset_script()
        self.config = json.loads(json.dumps(self.defaults))
        self.requests = []
        self.uploads = []

    # Configuration -------------------------------------------------------

    def configure(self, body):
        check_config(body, CONFIG_KEYS, ("token", "app_key"))
        if "host" in body and body["host"] is not None and not isinstance(body["host"], str):
            raise ConfigError("host is the expected Host header or null")
        if "lenient" in body and not isinstance(body["lenient"], bool):
            raise ConfigError("lenient is a boolean")
        if "room_headers" in body:
            _string_map(body["room_headers"], "room_headers")
        if "app_config" in body and not isinstance(body["app_config"], dict):
            raise ConfigError("app_config is an object (a null value removes a key)")
        if "dispatch_form" in body and body["dispatch_form"] not in DISPATCH_FORMS:
            raise ConfigError("dispatch_form is addr or metadata")
        signature = body.get("signature")
        if signature is not None:
            if not isinstance(signature, dict) or set(signature) != {"kind", "pairs"}:
                raise ConfigError('a signature is {"kind": 0 or 1, "pairs": {...}}')
            if not _is_int(signature["kind"]) or signature["kind"] not in (SIGNATURE_HEADERS, SIGNATURE_QUERY):
                raise ConfigError("signature kind is 0 (headers) or 1 (query)")
            _string_map(signature["pairs"], "signature pairs")
            if not signature["pairs"]:
                raise ConfigError("signature pairs are not empty")
            if signature["kind"] == SIGNATURE_QUERY and OWN_QUERY_KEYS & set(signature["pairs"]):
                raise ConfigError("query signature pairs cannot be named %s" % sorted(OWN_QUERY_KEYS))
        self.config.update(body)

    def app_config(self):
        data = dict(DEFAULT_APP_CONFIG, serverTs=_now_ms())
        for key, value in self.config["app_config"].items():
            if value is None:
                data.pop(key, None)
            else:
                data[key] = value
        return data

    # Checks --------------------------------------------------------------

    def violations(self, request, endpoint, pairs, headers, tls):
        problems = []
        config = self.config
        is_upload = endpoint == "upload"
        wanted_method = "POST" if is_upload else "GET"
        if request.method != wanted_method:
            problems.append("method %s, expected %s" % (request.method, wanted_method))
        if self.service.tls and not tls:
            problems.append("plain HTTP, the service serves https")
        signature = config["signature"]
        kind = signature["kind"] if signature is not None else None
        keys = [key for key, _ in pairs]
        expected_keys = {"config": ["appId", "model"], "dispatch": ["mucNum"], "upload": []}[endpoint]
        if kind == SIGNATURE_QUERY:
            expected_keys = expected_keys + sorted(signature["pairs"])
        if keys != expected_keys:
            problems.append("query keys %s, expected %s" % (keys, expected_keys))
        query = dict(pairs)
        if endpoint == "config":
            if query.get("appId") != config["app_key"]:
                problems.append("appId %s, expected the configured app id"
                                % ("missing" if "appId" not in query else "differs"))
            if query.get("model") != "PC":
                problems.append("model %r, expected 'PC'" % query.get("model"))
        if endpoint == "dispatch" and not query.get("mucNum"):
            problems.append("mucNum is empty or missing")

        content_type = header(headers, "Content-Type")
        if is_upload:
            if multipart.boundary_of(content_type) is None or not content_type.lower().startswith(
                    "multipart/form-data"):
                problems.append("Content-Type %r, expected multipart/form-data with a boundary" % content_type)
        elif content_type != JSON_CONTENT_TYPE:
            problems.append("Content-Type %r, expected %r" % (content_type, JSON_CONTENT_TYPE))
        app_key = header(headers, "appKey")
        if app_key != config["app_key"]:
            problems.append("appKey header %s, expected the configured app key"
                            % ("missing" if app_key is None else "differs"))
        requested_with = header(headers, "x-requested-with")
        if requested_with != "XMLHttpRequest":
            problems.append("x-requested-with %r, expected 'XMLHttpRequest'" % requested_with)
        if config["host"] is not None and header(headers, "Host") != config["host"]:
            problems.append("Host %r, expected %r" % (header(headers, "Host"), config["host"]))

        room_headers = config["room_headers"]
        for name in sorted(set(room_headers) | set(ROOM_HEADER_NAMES)):
            got = header(headers, name)
            if name in room_headers and got != room_headers[name]:
                problems.append("room header %s %s" % (name, "missing" if got is None else "differs"))
            elif name not in room_headers and got is not None:
                problems.append("room header %s present, the room has none" % name)

        # The bearer goes when a custom signature stands in for it beside other
        # headers; the service requests count only header entries as one.
        header_pairs = signature["pairs"] if kind == SIGNATURE_HEADERS else {}
        stands_in = kind == SIGNATURE_HEADERS or (is_upload and kind == SIGNATURE_QUERY)
        extras = bool(header_pairs) or bool(room_headers)
        authorization = header(headers, "Authorization")
        if stands_in and extras:
            if authorization is not None:
                problems.append("Authorization present, expected none beside the custom signature")
        else:
            wanted = config["token"] if is_upload else "Bearer " + config["token"]
            if authorization != wanted:
                problems.append("Authorization %s, expected %s and the configured token"
                                % ("missing" if authorization is None else "differs",
                                   "the token alone" if is_upload else "Bearer"))
        if signature is not None:
            problems += signature_problems(signature, headers, query)
        return problems

    def read_upload(self, body, content_type, record, problems):
        """Checks the multipart body and the archive; stores what arrived."""
        try:
            parts = multipart.parse(body, multipart.boundary_of(content_type))
        except multipart.MultipartError as error:
            problems.append("multipart: %s" % error)
            return
        if len(parts) != 1:
            problems.append("%d parts, expected exactly one" % len(parts))
        if not parts:
            return
        part = parts[0]
        disposition, params = part.disposition
        if disposition != "form-data" or params.get("name") != "file":
            problems.append("part %r name %r, expected form-data name 'file'" % (disposition, params.get("name")))
        file_name = params.get("filename") or ""
        if not file_name:
            problems.append("the part has no file name")
        part_type = part.header("Content-Type")
        if part_type != "application/zip":
            problems.append("part Content-Type %r, expected 'application/zip'" % part_type)
        self.uploads_stored += 1
        safe_name = re.sub(r"[^A-Za-z0-9._#\[\]-]", "_", file_name) or "unnamed"
        stored = os.path.join(self.upload_dir, "%04d-%s" % (self.uploads_stored, safe_name))
        with open(stored, "wb") as out:
            out.write(part.data)
        upload = {"seq": record["seq"], "file_name": file_name, "content_type": part_type, "size": len(part.data),
                  "stored": stored, "entries": None, "methods": None, "mervo_log": None}
        record["upload"] = upload
        self.uploads.append(upload)
        try:
            with zipfile.ZipFile(io.BytesIO(part.data)) as archive:
                infos = archive.infolist()
                upload["entries"] = [info.filename for info in infos]
                if upload["entries"] != [LOG_ENTRY]:
                    problems.append("archive entries %s, expected exactly [%r]" % (upload["entries"], LOG_ENTRY))
                upload["methods"] = [info.compress_type for info in infos]  # 8 deflate, 0 stored
                for info in infos:
                    if info.filename == LOG_ENTRY:
                        upload["mervo_log"] = archive.read(info).decode("utf-8", "replace")
        except (zipfile.BadZipFile, zipfile.LargeZipFile, OSError, EOFError, ValueError) as error:
            problems.append("the file is not a readable zip archive: %s" % error)

    # Replies -------------------------------------------------------------

    def dispatch_data(self):
        port = self.service.port
        v4 = ["%s:%d" % (a, port) for a in self.service.addresses if ":" not in a]
        v6 = ["[%s]:%d" % (a, port) for a in self.service.addresses if ":" in a]
        tls = self.service.tls
        if self.config["dispatch_form"] == "addr":
            if tls:
                return {"addr": {"sslHosts": v4, "sslHostsV6": v6}}
            return {"addr": {"hosts": v4, "hostsV6": v6}}
        v4_host = [a for a in self.service.addresses if ":" not in a][:1]
        v6_host = [a for a in self.service.addresses if ":" in a][:1]
        metadata = {}
        data = {"metadata": metadata}
        if tls:
            metadata["sslPort"] = str(port)
            if v4_host:
                metadata["sslHost"] = v4_host[0]
            if v6_host:
                metadata["sslHostV6"] = v6_host[0]
        else:
            data["port"] = port
            if v4_host:
                data["host"] = v4_host[0]
            if v6_host:
                metadata["hostV6"] = v6_host[0]
        return data

    def default_reply(self, endpoint, problems, record):
        if problems and not self.config["lenient"]:
            return 400, {"code": 400, "tip": "invalid request", "violations": problems}
        if endpoint == "config":
            data = self.app_config()
        elif endpoint == "dispatch":
            data = self.dispatch_data()
        else:
            upload = record.get("upload")
            data = {"file": os.path.basename(upload["stored"]) if upload else ""}
        return 200, {"code": 200, "data": data, "tip": "ok"}

    async def handle(self, request, endpoint):
        problems = []
        query_string = request.raw_path.partition("?")[2]
        pairs = parse_query(query_string, problems)
        query = dict(pairs)
        headers = headers_as_received(request.raw_headers)
        tls = request.transport is not None and request.transport.get_extra_info("sslcontext") is not None
        entry = {"seq": len(self.requests) + 1, "time_ms": _now_ms(), "endpoint": endpoint,
                 "method": request.method, "raw_path": request.raw_path, "path": request.path, "tls": tls,
                 "query_string": query_string, "query": query, "query_pairs": [list(p) for p in pairs],
                 "headers": headers, "violations": problems, "rule": None, "held": False, "outcome": None,
                 "reply": None}
        self.requests.append(entry)
        body = await request.read()
        problems += self.violations(request, endpoint, pairs, headers, tls)
        if endpoint == "upload":
            self.read_upload(body, header(headers, "Content-Type"), entry, problems)
        else:
            entry["body"] = body.decode("utf-8", "replace")
        for problem in problems:
            log.warning("%s #%d: %s", endpoint, entry["seq"], problem)
        rule = self.take_rule(endpoint, request.path, query.get("mucNum"))
        definition = rule.definition if rule is not None else {}
        if rule is not None:
            entry["rule"] = rule.id
        if definition.get("hold"):
            instead = await self.hold(entry)
            if instead is not None:
                return instead
        if definition.get("delay_ms"):
            await asyncio.sleep(definition["delay_ms"] / 1000.0)
        if definition.get("drop"):
            entry["outcome"] = "dropped"
            request.transport.close()
            return web.Response()
        reply = definition.get("reply")
        if reply is not None:
            status, text, content_type = scripted_reply(reply)
        else:
            status, value = self.default_reply(endpoint, problems, entry)
            text, content_type = json.dumps(value, ensure_ascii=False), "application/json"
        entry["outcome"] = status
        entry["reply"] = text
        return web.Response(status=status, text=text, content_type=content_type)

    # Control -------------------------------------------------------------

    def control_views(self):
        return dict(super().control_views(), uploads=lambda: self.uploads)

    def config_view(self):
        return dict(self.config, upload_dir=self.upload_dir, port=self.service.port,
                    addresses=self.service.addresses, tls=self.service.tls)

    def config_reply(self):
        return self.config


def add_arguments(parser):
    parser.add_argument("--http-token", default=DEFAULT_TOKEN,
                        help="user signature the configuration, dispatch and upload requests carry as token")
    parser.add_argument("--http-app-key", default=DEFAULT_APP_KEY,
                        help="app id those requests carry (appKey header, appId query)")
    parser.add_argument("--upload-dir", help="where uploaded archives are stored (default: a new temp dir)")
