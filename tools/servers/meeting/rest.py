"""The REST endpoints of the meeting service: routing, checks, default replies.

Requests are routed on the tail of their path, so whatever prefix the client's
base URL carries (none, "/", "/gateway/") and the endpoints that are joined to
the base URL without a slash all land here. Each endpoint checks what the
client sent; a request with violations gets an error envelope (HTTP 400)
unless the service runs with --lenient, and the violations are always
recorded with the request.
"""

import re
import secrets
import time

from server_common import header

SUCCESS = "000000"
INVALID_REQUEST = "400000"
UPLOAD_BOUNDARY = "----WebKitFormBoundaryjv0UfA04ED44AhWx"
STANDALONE_BIZ_ID = "wdzs"
MEETING_WS_PATH = "/meeting/ws"

_DIGITS = re.compile(r"^[0-9]+$")
_CLIENT_AGENT = re.compile(r"^macos;.*;$")


def _now_ms():
    return int(time.time() * 1000)


class Meetings:
    """Meetings created or joined so far, so that create, join and token agree."""

    _FIRST_PMI = 100000001
    _FIRST_MEETING_ID = 880000000001

    def __init__(self):
        self.by_pmi = {}
        self.tokens = {}  # token -> meeting id
        self._count = 0

    def reset(self):
        self.__init__()

    def issue_token(self, meeting_id):
        token = secrets.token_hex(16)
        self.tokens[token] = meeting_id
        return token

    def find(self, meeting_id):
        """The meeting of that id, or None."""
        for meeting in self.by_pmi.values():
            if meeting["meetingId"] == meeting_id:
                return meeting
        return None

    def open(self, pmi=None, password="", title="", creator="creator-1"):
        existing = self.by_pmi.get(pmi) if pmi else None
        if existing is not None:
            return existing
        number = self._count
        self._count += 1
        pmi = pmi or str(self._FIRST_PMI + number)
        meeting_id = str(self._FIRST_MEETING_ID + number)
        meeting = {"pmi": pmi, "meetingId": meeting_id, "password": password, "title": title or "参考会议",
                   "creator": creator, "initiator": creator, "startTime": str(_now_ms())}
        self.by_pmi[pmi] = meeting
        return meeting


class Context:
    def __init__(self, entry, match, service):
        self.entry = entry
        self.match = match
        self.service = service
        self.headers = entry["headers"]
        self.query = entry["query"]
        self.body = entry["json"] if isinstance(entry["json"], dict) else {}

    def header(self, name):
        return header(self.headers, name)

    @property
    def biz_id(self):
        return self.header("X-Biz-Id")

    @property
    def base(self):
        return "127.0.0.1:%d" % self.service.port


class Endpoint:
    def __init__(self, name, method, tail, biz, code_key="code", kind="json", query=(), exact_query=None,
                 check=None):
        self.name = name
        self.method = method
        # A suffix, not a segment, match: some endpoints are glued to the base URL without a slash.
        self.tail = re.compile(tail + "$")
        self.biz = biz
        self.code_key = code_key
        self.kind = kind
        self.required_query = tuple(query)
        self.exact_query = exact_query or {}
        self.check = check


# ---- checks -----------------------------------------------------------------

def check_service_headers(ctx):
    """Headers that every JSON request of the client carries."""
    problems = []

    def expect(name, wanted):
        got = ctx.header(name)
        if got != wanted:
            problems.append("header %s is %r, expected %r" % (name, got, wanted))

    expect("Accept", "application/json")
    expect("Content-Type", "application/json")
    expect("X-Platform", "macos")
    expect("user-agent", "mac os")
    biz_id = ctx.biz_id
    if biz_id is None:
        problems.append("header X-Biz-Id missing")
    elif ctx.header("XBizId") != biz_id:
        problems.append("header XBizId %r differs from X-Biz-Id %r" % (ctx.header("XBizId"), biz_id))
    agent = ctx.header("X-CLIENT-AGENT")
    if agent is None or not _CLIENT_AGENT.match(agent):
        problems.append("header X-CLIENT-AGENT is %r, expected \"macos;<agent>;\"" % (agent,))
    elif ctx.header("XClientAgent") != agent:
        problems.append("header XClientAgent %r differs from X-CLIENT-AGENT %r" % (ctx.header("XClientAgent"), agent))
    if not ctx.header("X-Client-Lang"):
        problems.append("header X-Client-Lang missing or empty")
    for name in ("X-Client-Version", "X-BIZ-VER"):
        if ctx.header(name) is None:
            problems.append("header %s missing" % name)
    authorization = ctx.header("Authorization")
    session = ctx.header("X-Session-Id")
    if biz_id == STANDALONE_BIZ_ID:
        if session is None:
            problems.append("header X-Session-Id missing (bizId %s)" % biz_id)
        if authorization is not None:
            problems.append("header Authorization present (bizId %s)" % biz_id)
    else:
        if authorization is None or not authorization.startswith("Bearer "):
            problems.append("header Authorization is %r, expected \"Bearer <jwt>\"" % (authorization,))
        if session is not None:
            problems.append("header X-Session-Id present (bizId %r)" % (biz_id,))
    return problems


def check_upload_headers(ctx):
    problems = []

    def expect(name, wanted):
        got = ctx.header(name)
        if got != wanted:
            problems.append("header %s is %r, expected %r" % (name, got, wanted))

    expect("X-Platform", "iOS")
    expect("Accept", "application/json")
    expect("Content-Type", "multipart/form-data; boundary=" + UPLOAD_BOUNDARY)
    biz_id = ctx.biz_id
    if biz_id is None:
        problems.append("header X-Biz-Id missing")
    elif ctx.header("XBizId") != biz_id:
        problems.append("header XBizId %r differs from X-Biz-Id %r" % (ctx.header("XBizId"), biz_id))
    for name in ("X-Client-Version", "X-BIZ-VER", "X-Session-Id", "File-Name"):
        if ctx.header(name) is None:
            problems.append("header %s missing" % name)
    if not ctx.header("X-Client-Lang"):
        problems.append("header X-Client-Lang missing or empty")
    if ctx.header("Authorization") is not None:
        problems.append("header Authorization present on an upload")
    return problems


def _json_object_body(ctx):
    if not isinstance(ctx.entry["json"], dict):
        return ["body is not a JSON object: %r" % ctx.entry["body"][:200]]
    return []


def _string_keys(body, *keys):
    return ["body key %r missing or not a string" % key for key in keys if not isinstance(body.get(key), str)]


def _present_keys(body, *keys):
    return ["body key %r missing" % key for key in keys if key not in body]


def _allowed_keys(body, *keys):
    extra = sorted(set(body) - set(keys))
    return ["unexpected body keys: %s" % ", ".join(extra)] if extra else []


def _integer_key(body, key):
    value = body.get(key)
    if not isinstance(value, int) or isinstance(value, bool):
        return ["body key %r is %r, expected an integer" % (key, value)]
    return []


def _module_matches_biz_id(ctx):
    module = ctx.match.group("module")
    wanted = "app" if ctx.biz_id == STANDALONE_BIZ_ID else "third-party"
    if module != wanted:
        return ["module %r in the path does not fit X-Biz-Id %r (expected %r)" % (module, ctx.biz_id, wanted)]
    return []


def check_join(ctx):
    problems = _string_keys(ctx.body, "meetingId", "password", "via")
    problems += _allowed_keys(ctx.body, "meetingId", "password", "via", "username")
    if ctx.body.get("via") != "18":
        problems.append('body "via" is %r, expected "18"' % (ctx.body.get("via"),))
    if "username" in ctx.body and (not isinstance(ctx.body["username"], str) or not ctx.body["username"]):
        problems.append('body "username" sent but empty or not a string')
    return problems


def check_get_token(ctx):
    problems = _module_matches_biz_id(ctx)
    if not _DIGITS.match(ctx.query.get("t", "")):
        problems.append('query "t" is %r, expected milliseconds since 1970' % (ctx.query.get("t"),))
    return problems


def check_no_query(ctx):
    return ["unexpected query %r" % ctx.entry["query_string"]] if ctx.entry["query_string"] else []


def check_subtitles(ctx):
    return _module_matches_biz_id(ctx) + check_no_query(ctx)


def check_rename_record(ctx):
    return _integer_key(ctx.body, "id") + _string_keys(ctx.body, "meetingName")


def check_join_check(ctx):
    return _present_keys(ctx.body, "localPmi", "password")


def check_scheduled(ctx):
    problems = _integer_key(ctx.body, "id")
    waiting_room = ctx.body.get("waitingRoom")
    if waiting_room != 0 or isinstance(waiting_room, bool):
        problems.append('body "waitingRoom" is %r, expected the number 0' % (waiting_room,))
    via = "18" if ctx.biz_id == STANDALONE_BIZ_ID else "13"
    if ctx.body.get("via") != via:
        problems.append('body "via" is %r, expected %r for X-Biz-Id %r' % (ctx.body.get("via"), via, ctx.biz_id))
    return problems


def check_appointment(ctx):
    return _present_keys(ctx.body, "startTime", "duration", "attendeeCount", "title", "password", "roleName")


def check_start(ctx):
    return _present_keys(ctx.body, "meetingId")


def check_third_join(ctx):
    return _string_keys(ctx.body, "localPmi", "password")


def check_upload(ctx):
    entry = ctx.entry
    info = entry["multipart"]
    if info is None:
        return ["not a multipart body"]
    if info["error"]:
        return ["multipart: " + info["error"]]
    problems = []
    files = entry["files"]
    if len(files) != 1:
        problems.append("expected one file part, got %d" % len(files))
    for part in info["parts"]:
        if part["disposition_type"] != "form-data":
            problems.append("part disposition %r is not form-data" % (part["disposition"],))
    if files:
        sent = files[0]
        if sent["field"] != "file":
            problems.append('file part is named %r, expected "file"' % (sent["field"],))
        name = sent["filename"]
        if ctx.header("File-Name") != name:
            problems.append("File-Name %r differs from the part's filename %r" % (ctx.header("File-Name"), name))
        extension = name.rpartition(".")[2] if "." in name else ""
        if not extension or extension != extension.lower():
            problems.append("file name %r lacks a lower-case extension" % name)
        if sent["content_type"] != "multipart/form-data; boundary=" + UPLOAD_BOUNDARY:
            problems.append("file part Content-Type is %r" % (sent["content_type"],))
    for key, wanted in (("uploadType", "1"), ("deviceType", "5")):
        if entry["form"].get(key) != wanted:
            problems.append("form field %s is %r, expected %r" % (key, entry["form"].get(key), wanted))
    return problems


# ---- default payloads ---------------------------------------------------------

def _rtc_fields(ctx):
    return {
        "sdkRtcUrl": "http://%s" % ctx.base,
        "zdUrl": ["http://%s" % ctx.base],
        "sdkAppId": "corandel-reference",
        "accessPort": str(ctx.service.port),
        "accessIp": "127.0.0.1",
        "zdRtcInfo": {"appId": "corandel-reference", "server": "http://%s" % ctx.base},
    }


def biz_join(ctx):
    meetings = ctx.service.meetings
    number = ctx.body.get("meetingId")
    password = ctx.body.get("password")
    meeting = meetings.open(pmi=number if isinstance(number, str) and number else None,
                            password=password if isinstance(password, str) else "")
    biz = _rtc_fields(ctx)
    biz.update({
        "onShowMeetingId": meeting["pmi"],
        "password": meeting["password"],
        "connectMeetingId": meeting["meetingId"],
        "startTime": meeting["startTime"],
        "token": meetings.issue_token(meeting["meetingId"]),
        "creator": meeting["creator"],
        "initiator": meeting["initiator"],
        "meeting_node_url": ctx.base + MEETING_WS_PATH,
        "joinUrl": "http://%s/j/%s" % (ctx.base, meeting["pmi"]),
        "title": meeting["title"],
        "allSoundOff": False,
        "allChatOff": False,
        "allowSelfRelieve": True,
        "allowTranscribe": True,
        "muteWhenJoin": 0,
        "initiatorName": "主持人",
    })
    return biz


def biz_create(ctx):
    meetings = ctx.service.meetings
    body = ctx.body
    password = body.get("password") if isinstance(body.get("password"), str) else ""
    title = body.get("title") if isinstance(body.get("title"), str) else ""
    meeting = meetings.open(password=password, title=title)
    members = body.get("memberIds") or body.get("userIdList") or []
    biz = _rtc_fields(ctx)
    biz.update({
        "password": meeting["password"],
        "muteOnEntry": "0",
        "userIdList": members if isinstance(members, list) else [],
        "meetingId": meeting["meetingId"],
        "startTime": meeting["startTime"],
        "token": meetings.issue_token(meeting["meetingId"]),
        "initiator": meeting["initiator"],
        "meeting_node_url": ctx.base + MEETING_WS_PATH,
        "joinUrl": "http://%s/j/%s" % (ctx.base, meeting["pmi"]),
        "localPmi": meeting["pmi"],
    })
    return biz


def biz_token(ctx):
    return {"token": ctx.service.meetings.issue_token(ctx.query.get("mid", ""))}


def _language(key, value, en_value):
    return {"key": key, "value": value, "enValue": en_value}


def biz_subtitles(_ctx):
    translations = [{"key": "cn", "value": "中文"}, {"key": "en", "value": "英文"}]
    speak = []
    for key, value, en_value in (("cn", "中文", "Chinese"), ("en", "英文", "English")):
        record = _language(key, value, en_value)
        record["translateLang"] = [t for t in translations if t["key"] != key]
        speak.append(record)
    return {"subtitlesSysConfig": {"lang": speak, "translateLang": translations}}


USER_SYS_CONFIG = {
    "ZD_QRCODE_SWITCH": "1",
    "ZD_QRCODE_EXTERNAL_TIPS": "\n<p>扫码反馈<b>会议</b>问题</p>\n",
}
DEVICE_SYS_CONFIG = {
    "SUPPORT_TRANSCRIBE_LANGUAGE": "cn,en",
}


def biz_user_sys_config(ctx):
    return USER_SYS_CONFIG.get(ctx.query.get("configKey"), "")


def biz_device_sys_config(ctx):
    return DEVICE_SYS_CONFIG.get(ctx.query.get("configKey"), "")


def biz_host_name(ctx):
    return {"name": "主持人", "meetingId": ctx.match.group("meetingId")}


def biz_empty(_ctx):
    return {}


def biz_upload(ctx):
    files = ctx.entry["files"]
    return {"fileName": files[0]["filename"]} if files else {}


MODULE = r"(?P<module>app|third-party)"

ENDPOINTS = [
    Endpoint("joinMeeting", "POST", r"L1_mtp/app/joinMeeting", biz_join, code_key="retcode",
             exact_query={"version": "1.4.2"}, check=check_join),
    Endpoint("createMeeting", "POST", r"L1_mtp/app/createMeeting", biz_create, code_key="retcode"),
    Endpoint("getToken", "GET", r"L1_mtp/" + MODULE + r"/getToken", biz_token, query=("mid", "t"),
             check=check_get_token),
    Endpoint("subtitlesSysConfig", "GET", r"L1_mtp/" + MODULE + r"/subtitles/sysConfig", biz_subtitles,
             code_key="retcode", check=check_subtitles),
    Endpoint("userSysConfig", "GET", r"user/sys/getSysConfig", biz_user_sys_config, query=("configKey",)),
    Endpoint("deviceSysConfig", "GET", r"L1_mtp/device/getSysConfig", biz_device_sys_config, query=("configKey",)),
    Endpoint("checkExistMeeting", "GET", r"L1_mtp/app/checkExistMeeting", biz_empty, query=("rolename",)),
    Endpoint("changeNode", "GET", r"L1_mtp/app/changeNode", biz_empty, query=("meetingId", "deviceId")),
    Endpoint("share", "GET", r"L1_mtp/app/share", biz_empty, query=("id",)),
    Endpoint("hostName", "GET", r"L1_mtp/app/meeting/(?P<meetingId>[^/]+)/host/name", biz_host_name,
             check=check_no_query),
    Endpoint("joinByCode", "GET", r"L1_mtp/app/meeting/join/(?P<joinCode>[^/]+)", biz_empty, check=check_no_query),
    Endpoint("internalToken", "GET", r"L1_mtp/internal/getToken", biz_empty),
    Endpoint("sdkInit", "GET", r"user/app/user/service/init", biz_empty, check=check_no_query),
    Endpoint("thirdPartySdkInit", "GET", r"user/third-party/service/init", biz_empty, check=check_no_query),
    Endpoint("updateMeetingRecoredName", "POST", r"summary/app/updateMeetingRecoredName", biz_empty,
             check=check_rename_record),
    Endpoint("errorLogReport", "POST", r"log/app/log/report", biz_empty),
    Endpoint("reJoinCheckExistMeeting", "POST", r"L1_mtp/app/reJoinCheckExistMeeting", biz_empty),
    Endpoint("forceOccupyMeeting", "POST", r"L1_mtp/app/forceOccupyMeeting", biz_empty),
    Endpoint("joinCheckInTheMeeting", "POST", r"L1_mtp/app/joinCheckInTheMeeting", biz_empty,
             check=check_join_check),
    Endpoint("scheduledMeetingCreated", "POST", r"L1_mtp/app/appoint/meeting/created", biz_empty,
             check=check_scheduled),
    Endpoint("bindUserInfo", "POST", r"L1_mtp/third-party/bindUserInfo", biz_empty),
    Endpoint("appointmentMeeting", "POST", r"L1_mtp/third-party/appointmentMeeting", biz_empty,
             check=check_appointment),
    Endpoint("startMeeting", "POST", r"L1_mtp/third-party/startMeeting", biz_empty, check=check_start),
    Endpoint("thirdJoinMeeting", "POST", r"L1_mtp/third-party/thirdJoinMeeting", biz_empty, check=check_third_join),
    Endpoint("uploadLogZip", "POST", r"log/app/uploadLogZip", biz_upload, kind="upload", check=check_upload),
]


def route(path):
    """(endpoint, match) for a request path, or (None, None)."""
    for endpoint in ENDPOINTS:
        match = endpoint.tail.search(path)
        if match:
            return endpoint, match
    return None, None


def violations(endpoint, ctx):
    entry = ctx.entry
    problems = []
    if entry["method"] != endpoint.method:
        return ["method %s, expected %s" % (entry["method"], endpoint.method)]
    if endpoint.kind == "upload":
        problems += check_upload_headers(ctx)
    else:
        problems += check_service_headers(ctx)
        if endpoint.method == "POST":
            problems += _json_object_body(ctx)
        elif entry["body"]:
            problems.append("GET with a body: %r" % entry["body"][:200])
    for key in endpoint.required_query:
        if key not in ctx.query:
            problems.append("query key %r missing" % key)
    for key, wanted in endpoint.exact_query.items():
        if ctx.query.get(key) != wanted:
            problems.append("query %s is %r, expected %r" % (key, ctx.query.get(key), wanted))
    body_ok = endpoint.method != "POST" or endpoint.kind == "upload" or isinstance(entry["json"], dict)
    if endpoint.check is not None and body_ok:
        problems += endpoint.check(ctx)
    return problems


def envelope(code_key, code, desc, biz):
    return {code_key: code, "desc": desc, "biz": biz}


def default_reply(endpoint, ctx, code_key=None):
    """(status, json) of an endpoint when no rule answers for it."""
    key = code_key or endpoint.code_key
    problems = ctx.entry["violations"]
    if problems and not ctx.service.lenient:
        return 400, envelope(key, INVALID_REQUEST, "invalid request: " + "; ".join(problems), {})
    return 200, envelope(key, SUCCESS, "success", endpoint.biz(ctx))
