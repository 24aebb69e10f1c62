"""The meeting rooms of the meeting WebSocket.

Connections are grouped by the meeting id of their handshake. Only meetings
the service knows are rooms: those opened over REST and those set up with the
control call; a connection to any other meeting id stays a bare socket (as
the socket was before there were rooms). In a room an account is a
member of its meeting from its first connection until it leaves ("OVER" type
"2"), the meeting ends ("OVER" type "1" from the host) or its last connection
has been gone for the room's grace period without a new one (a reconnection
within it is neither a leave nor a join to the others). Commands that the room
answers are in COMMANDS; later commands go into the same table.

Moderation (mute all, requests to switch a microphone or camera, roles,
renames, removals, mute on join) is allowed by RIGHTS: the host and co-hosts
moderate, only the host hands the host role over, and the creator may take it
back. A command whose sender may not give it is recorded and refused: answered
with "result" false where the command has an answer to its sender, otherwise
not answered at all. An account removed with "notAllowJoin" "true" stays out
of the meeting: its later connections are told it was removed and never enter
the room.

Chat, the chat range, the focus video, the watermark check and the notices
pushed by control calls are room_features.py's.
"""

import asyncio
import json
import logging
import time

from . import room_features, subtitles, waiting_room

log = logging.getLogger("meeting_service.room")

ROLE_CREATOR = 1
ROLE_HOST = 2
ROLE_COHOST = 4
ROLE_ATTENDEE = 8
# Long enough for the client's reconnect after a failure (5 s, then 10 s from
# the fifth on) plus its token request; a longer absence counts as a leave.
DEFAULT_LEAVE_GRACE_MS = 20000
START_TIME_FORMAT = "%Y-%m-%d %H:%M:%S"

# Room-state fields a control call may set, with their JSON types; sent as
# they are in "NOTIFY_MEETING_INFO".
_STRING_LIST = "list of strings"
_STRING_MAP = "object of strings"
STATE_FIELDS = {
    "title": str,
    "focusUserId": str,
    "focusUserIds": _STRING_LIST,
    "lock": str,
    "muteWhenJoin": bool,
    "shareRange": int,
    "chatRange": int,
    "waterMark": bool,
    "waterMarkType": int,
    "whiteboardCollaboration": bool,
    "whiteboardSharing": bool,
    "whiteboardSharingAid": str,
    "attendeeSubtitlesStatus": bool,
    "allowTranscribe": bool,
    "allSoundOff": bool,
    "allowSelfRelieve": bool,
    "allSoundOffTime": int,
    "cloudRecordStatus": bool,
    "globalPerspectiveUserIds": _STRING_LIST,
    "specifyMemberUserIds": _STRING_LIST,
    "videoScreenUserIds": _STRING_LIST,
    "layoutTypeChanged": bool,
    "allowTranslate": bool,
    "aiServicePermission": bool,
    "meetingRoomType": str,
    "isEnterpriseMeetingRoom": bool,
    "meetingLimitTime": str,
    "meetingRemindTime": str,
    "waitingRoom": bool,
}
DEFAULT_STATE = {
    "title": "参考会议",
    "focusUserId": "",
    "focusUserIds": [],
    "lock": "off",
    "muteWhenJoin": False,
    "shareRange": 1,
    "chatRange": 0,
    "waterMark": False,
    "waterMarkType": 0,
    "whiteboardCollaboration": False,
    "whiteboardSharing": False,
    "whiteboardSharingAid": "",
    "attendeeSubtitlesStatus": False,
    "allowTranscribe": False,
    "allSoundOff": False,
    "allowSelfRelieve": True,
    "allSoundOffTime": 0,
    "cloudRecordStatus": False,
    "globalPerspectiveUserIds": [],
    "specifyMemberUserIds": [],
    "videoScreenUserIds": [],
    "layoutTypeChanged": False,
    "allowTranslate": False,
    "aiServicePermission": False,
    "meetingRoomType": "",
    "isEnterpriseMeetingRoom": False,
    "meetingLimitTime": "",
    "meetingRemindTime": "",
    "waitingRoom": False,
}
# Keys of the control call that are not room-state fields.
CONTROL_FIELDS = {
    "meetingId": str,
    "host": str,
    "creator": str,
    "coHosts": _STRING_LIST,
    "startTimeMs": int,
    "leaveGraceMs": int,
    "screenWatermark": bool,
    "isQuorvelUser": bool,
    "extendResult": int,
    "extendOfferSeconds": int,
    "extendFlag": str,
    "watermarkSwitchResult": str,
    # The watermark switch query's answer, and the accounts whose client is too old for it.
    "screenWatermarkSwitch": str,
    "oldVersionAccounts": _STRING_LIST,
    "phones": _STRING_MAP,
    # The recogniser's vocabulary; empty: the model's general language model.
    "speechWords": _STRING_LIST,
}
# What the room answers until a control call says otherwise: extensions
# succeed, the extension query offers 30 minutes, watermark switches succeed.
DEFAULT_EXTEND_RESULT = 1
DEFAULT_EXTEND_OFFER_SECONDS = 1800
DEFAULT_EXTEND_FLAG = "1"
DEFAULT_WATERMARK_SWITCH_RESULT = "success"
LOCK_STATES = ("on", "off")
WATERMARK_STATES = ("start", "stop")


class SettingError(ValueError):
    pass


def _now_ms():
    return int(time.time() * 1000)


def _fits(value, kind):
    if kind == _STRING_LIST:
        return isinstance(value, list) and all(isinstance(v, str) for v in value)
    if kind == _STRING_MAP:
        return isinstance(value, dict) and all(isinstance(v, str) for v in value.values())
    if kind is int:
        return isinstance(value, int) and not isinstance(value, bool)
    return isinstance(value, kind)


def check_settings(body):
    if not isinstance(body, dict):
        raise SettingError("the body must be a JSON object")
    if not isinstance(body.get("meetingId"), str) or not body["meetingId"]:
        raise SettingError("meetingId (a non-empty string) is required")
    for key, value in body.items():
        kind = STATE_FIELDS.get(key, CONTROL_FIELDS.get(key))
        if kind is None:
            raise SettingError("unknown key %s" % key)
        if not _fits(value, kind):
            raise SettingError("%s must be %s" % (key, kind if isinstance(kind, str) else kind.__name__))
    if body.get("leaveGraceMs", 0) < 0:
        raise SettingError("leaveGraceMs must not be negative")


class Member:
    """One account in the meeting, with its open connections."""

    def __init__(self, account_id, name, device_type, join_time):
        self.account_id = account_id
        self.name = name
        self.device_type = device_type
        self.join_time = join_time
        self.connections = []
        self.pending_leave = None  # the grace timer once the last connection went


class Room:
    def __init__(self, meeting_id, seed):
        self.meeting_id = meeting_id
        self.state = dict(DEFAULT_STATE)
        self.host = ""
        self.creator = ""
        self.co_hosts = []
        self.start_ms = _now_ms()
        self.leave_grace_ms = DEFAULT_LEAVE_GRACE_MS
        self.screen_watermark = False
        self.is_quorvel_user = False
        self.extend_result = DEFAULT_EXTEND_RESULT
        self.extend_offer_seconds = DEFAULT_EXTEND_OFFER_SECONDS
        self.extend_flag = DEFAULT_EXTEND_FLAG
        self.watermark_switch_result = DEFAULT_WATERMARK_SWITCH_RESULT
        self.watermark_switch = room_features.DEFAULT_WATERMARK_SWITCH
        self.old_version_accounts = []
        self.phones = {}  # account id -> the phone number its attendee record carries
        self.members = {}  # account id -> Member, in join order
        self.barred = set()  # accounts removed with notAllowJoin "true"
        self.ended = False
        self.events = []  # what the room did, for the record
        if seed:
            self.state["title"] = seed.get("title") or self.state["title"]
            self.creator = seed.get("creator", "")
            self.host = seed.get("initiator", "")
            start = str(seed.get("startTime", ""))
            if start.isdigit():
                self.start_ms = int(start)

    def apply(self, body):
        for key, value in body.items():
            if key in STATE_FIELDS:
                self.state[key] = value
        self.host = body.get("host", self.host)
        self.creator = body.get("creator", self.creator)
        self.co_hosts = list(body.get("coHosts", self.co_hosts))
        self.start_ms = body.get("startTimeMs", self.start_ms)
        self.leave_grace_ms = body.get("leaveGraceMs", self.leave_grace_ms)
        self.screen_watermark = body.get("screenWatermark", self.screen_watermark)
        self.is_quorvel_user = body.get("isQuorvelUser", self.is_quorvel_user)
        self.extend_result = body.get("extendResult", self.extend_result)
        self.extend_offer_seconds = body.get("extendOfferSeconds", self.extend_offer_seconds)
        self.extend_flag = body.get("extendFlag", self.extend_flag)
        self.watermark_switch_result = body.get("watermarkSwitchResult", self.watermark_switch_result)
        self.watermark_switch = body.get("screenWatermarkSwitch", self.watermark_switch)
        self.old_version_accounts = list(body.get("oldVersionAccounts", self.old_version_accounts))
        self.phones.update(body.get("phones", {}))
        if "speechWords" in body:
            speech = subtitles.room_speech(self)
            speech.close()
            speech.words = list(body["speechWords"])

    def role_of(self, account_id):
        role = ROLE_CREATOR if account_id and account_id == self.creator else 0
        if account_id and account_id == self.host:
            role |= ROLE_HOST
        elif account_id in self.co_hosts:
            role |= ROLE_COHOST
        if not role & (ROLE_HOST | ROLE_COHOST):
            role |= ROLE_ATTENDEE
        return role

    def elapsed_ms(self):
        return max(0, _now_ms() - self.start_ms)

    def attendee(self, member):
        record = {
            "accountId": member.account_id,
            "userId": member.account_id,
            "name": member.name,
            "role": self.role_of(member.account_id),
            "deviceType": member.device_type,
            "joinTime": member.join_time,
            "focusVideoStatus": bool(member.account_id) and member.account_id in self._focus_ids(),
        }
        if member.account_id in self.phones:
            record["phone"] = self.phones[member.account_id]
        return record

    def _focus_ids(self):
        ids = set(self.state["focusUserIds"])
        if self.state["focusUserId"]:
            ids.add(self.state["focusUserId"])
        return ids

    def start_info(self):
        return {
            "meetingId": self.meeting_id,
            "title": self.state["title"],
            "startTime": time.strftime(START_TIME_FORMAT, time.localtime(self.start_ms / 1000.0)),
            "screenWatermark": "true" if self.screen_watermark else "false",
            "isQuorvelUser": self.is_quorvel_user,
        }

    def meeting_info(self):
        info = dict(self.state)
        info.update({
            "startTime": time.strftime(START_TIME_FORMAT, time.localtime(self.start_ms / 1000.0)),
            "creator": self.creator,
            "initiator": self.host,
            "meetingEscapeTime": self.elapsed_ms() // 1000,
            "attendeeList": [self.attendee(m) for m in self.members.values()],
        })
        return info

    def connections(self, but=None):
        return [c for m in self.members.values() for c in m.connections if c is not but]

    def describe(self):
        return {
            "meetingId": self.meeting_id,
            "host": self.host,
            "creator": self.creator,
            "coHosts": self.co_hosts,
            "startTimeMs": self.start_ms,
            "leaveGraceMs": self.leave_grace_ms,
            "extendResult": self.extend_result,
            "extendOfferSeconds": self.extend_offer_seconds,
            "extendFlag": self.extend_flag,
            "watermarkSwitchResult": self.watermark_switch_result,
            "screenWatermarkSwitch": self.watermark_switch,
            "oldVersionAccounts": self.old_version_accounts,
            "phones": self.phones,
            "barred": sorted(self.barred),
            "ended": self.ended,
            "members": [dict(self.attendee(m), connections=[c.id for c in m.connections],
                             leaving=m.pending_leave is not None) for m in self.members.values()],
            "events": self.events,
            "waiting": [e.record() for e in waiting_room.entries(self).values()],
            "speechWords": subtitles.room_speech(self).words,
            "subtitles": subtitles.room_speech(self).records,
            "startInfo": self.start_info(),
            "meetingInfo": self.meeting_info(),
        }


class Rooms:
    def __init__(self, meetings):
        self.meetings = meetings  # the REST side's table: host, creator, title, start of known meetings
        self.rooms = {}

    def reset(self):
        # The sockets are being dropped too: their ends must not reach old rooms' members.
        for room in self.rooms.values():
            subtitles.room_speech(room).close()
            for member in room.members.values():
                if member.pending_leave is not None:
                    member.pending_leave.cancel()
            room.members = {}
        self.rooms = {}

    def room(self, meeting_id, known_only=False):
        room = self.rooms.get(meeting_id)
        if room is None:
            seed = self.meetings.find(meeting_id)
            if seed is None and known_only:
                return None
            room = Room(meeting_id, seed)
            self.rooms[meeting_id] = room
        return room

    def configure(self, body):
        check_settings(body)
        room = self.room(body["meetingId"])
        room.apply(body)
        return room

    def describe(self):
        return [room.describe() for room in self.rooms.values()]

    async def enter(self, conn):
        """An accepted connection: the room state to it, its join to the others."""
        query = conn.record["query"]
        room = self.room(query.get("meetingId", ""), known_only=True)
        if room is None:
            return
        if room.ended:
            room.ended = False
        account_id = query.get("accountId") or query.get("tmpUserId") or "conn-%d" % conn.id
        if account_id in room.barred:
            await _refuse_barred(room, conn, account_id)
            return
        conn.room = room
        conn.account_id = account_id
        member = room.members.get(account_id)
        joined = member is None
        if joined:
            device = query.get("deviceType", "")
            member = Member(account_id, query.get("name", ""), int(device) if device.isdigit() else 0,
                            round(room.elapsed_ms() / 1000.0, 3))
            room.members[account_id] = member
            room.events.append({"event": "join", "accountId": account_id, "connection": conn.id})
        elif member.pending_leave is not None:
            member.pending_leave.cancel()
            member.pending_leave = None
            room.events.append({"event": "back", "accountId": account_id, "connection": conn.id})
        member.connections.append(conn)
        waiting_room.entered_meeting(room, account_id)
        await conn.send({"command": "MEETING_START_INFO", "data": room.start_info()})
        await conn.send({"command": "NOTIFY_MEETING_INFO", "data": room.meeting_info()})
        if joined:
            notice = {"command": "NOTIFY_ATTENDEE_JOIN", "data": room.attendee(member)}
            for other in room.connections(but=conn):
                await other.send(notice)

    async def enter_waiting(self, conn):
        await waiting_room.enter(self, conn)

    def on_block(self, conn, block):
        """One uploaded speech block of a member's connection."""
        room = getattr(conn, "room", None)
        member = room.members.get(conn.account_id) if room is not None and not conn.waiting else None
        if member is not None and conn in member.connections:
            subtitles.room_speech(room).on_block(conn, member, block)

    async def gone(self, conn):
        """The connection is gone; its account leaves once no connection of it is back in time."""
        if getattr(conn, "waiting", False):
            await waiting_room.gone(conn)
            return
        room = getattr(conn, "room", None)
        if room is not None:
            subtitles.room_speech(room).connection_gone(conn.account_id, conn.id)
        member = room.members.get(conn.account_id) if room else None
        if member is None or conn not in member.connections:
            return
        member.connections.remove(conn)
        if member.connections:
            return
        if room.leave_grace_ms == 0:
            await self._leave(room, member, "gone")
            return
        member.pending_leave = asyncio.ensure_future(self._leave_later(room, member))

    async def _leave_later(self, room, member):
        try:
            await asyncio.sleep(room.leave_grace_ms / 1000.0)
        except asyncio.CancelledError:
            return
        member.pending_leave = None
        if room.members.get(member.account_id) is member and not member.connections:
            await self._leave(room, member, "gone")

    async def _leave(self, room, member, why):
        if room.members.get(member.account_id) is not member:
            return
        notice = {"command": "NOTIFY_ATTENDEE_LEAVE",
                  "data": {"accountId": member.account_id, "name": member.name,
                           "role": room.role_of(member.account_id)}}
        del room.members[member.account_id]
        subtitles.room_speech(room).member_gone(member.account_id)
        if member.pending_leave is not None:
            member.pending_leave.cancel()
            member.pending_leave = None
        room.events.append({"event": "leave", "accountId": member.account_id, "why": why})
        for other in room.connections():
            await other.send(notice)

    async def on_command(self, conn, message, silent):
        handler = COMMANDS.get(message["command"])
        if handler is not None:
            await handler(self, conn, message, silent)


def _data(message):
    data = message.get("data")
    if isinstance(data, str):
        try:
            data = json.loads(data)
        except ValueError:
            data = None
    return data if isinstance(data, dict) else {}


async def _over(rooms, conn, message, silent):
    room = getattr(conn, "room", None)
    member = room.members.get(conn.account_id) if room else None
    kind = str(_data(message).get("type", ""))
    if member is None:
        return
    if kind == "2":
        await rooms._leave(room, member, "left")
        return
    if kind != "1":
        return
    if not room.role_of(member.account_id) & ROLE_HOST:
        room.events.append({"event": "end refused", "accountId": member.account_id})
        log.warning("ws #%d: OVER type 1 from %s, who is not the host", conn.id, member.account_id)
        return
    room.events.append({"event": "end", "accountId": member.account_id})
    notice = {"command": "NOTIFY_OVER", "data": {"operatorAid": member.account_id}}
    for other in room.connections(but=conn):
        await other.send(notice)
    for one in room.members.values():
        if one.pending_leave is not None:
            one.pending_leave.cancel()
    room.members = {}
    room.ended = True


async def _query_meeting_time(rooms, conn, message, silent):
    room = getattr(conn, "room", None)
    if room is not None and not silent:
        await conn.send({"command": "RSP_QUERY_MEETING_TIME", "data": {"time": room.elapsed_ms()}})


def _member(conn):
    room = getattr(conn, "room", None)
    member = room.members.get(conn.account_id) if room else None
    return room, member


def _is_moderator(room, account_id):
    return bool(room.role_of(account_id) & (ROLE_HOST | ROLE_COHOST))


async def _extend_meeting_time(rooms, conn, message, silent):
    room, member = _member(conn)
    if member is None:
        return
    data = _data(message)
    seconds = str(data.get("time", ""))
    extend = str(data.get("extend", ""))
    if extend != "1":
        # A declined extension (the last-minute countdown's "0") has no answer.
        room.events.append({"event": "extend declined", "accountId": member.account_id, "time": seconds})
        return
    result = room.extend_result
    room.events.append({"event": "extend", "accountId": member.account_id, "time": seconds, "extendResult": result})
    limit = room.state["meetingLimitTime"]
    if result == 1 and seconds.isdigit() and limit.isdigit():
        room.state["meetingLimitTime"] = str(int(limit) + int(seconds))
    # Everybody's countdown tip goes with a granted extension, so all hear the answer.
    answer = {"command": "RSP_EXTEND_MEETING_TIME", "data": {"extendResult": result}}
    for one in room.connections():
        if one is conn and silent:
            continue
        await one.send(answer)


async def _query_extend_meeting_time(rooms, conn, message, silent):
    room = getattr(conn, "room", None)
    if room is not None and not silent:
        await conn.send({"command": "EXTEND_MEETING_TIME_TIP",
                         "data": {"time": room.extend_offer_seconds, "extendFlag": room.extend_flag}})


async def _lock(rooms, conn, message, silent):
    room, member = _member(conn)
    if member is None:
        return
    status = _data(message).get("switchStatus")
    if status not in LOCK_STATES or not _is_moderator(room, member.account_id):
        room.events.append({"event": "lock refused", "accountId": member.account_id, "switchStatus": status})
        log.warning("ws #%d: LOCK %r from %s refused", conn.id, status, member.account_id)
        return
    room.state["lock"] = status
    room.events.append({"event": "lock", "accountId": member.account_id, "switchStatus": status})
    notice = {"command": "NOTIFY_LOCK", "data": {"operatorAid": member.account_id, "switchStatus": status}}
    for one in room.connections():
        await one.send(notice)


async def _switch_screen_watermark(rooms, conn, message, silent):
    room, member = _member(conn)
    if member is None:
        return
    status = _data(message).get("switchStatus")
    result = room.watermark_switch_result
    if status not in WATERMARK_STATES or not _is_moderator(room, member.account_id):
        result = "fail"
    room.events.append({"event": "watermark", "accountId": member.account_id, "switchStatus": status,
                        "switchResult": result})
    if result == "":
        return  # told to stay quiet: recorded only
    if result == "success":
        room.state["waterMark"] = status == "start"
        room.state["waterMarkType"] = 2
    if not silent:
        await conn.send({"command": "RSP_SWITCH_SCREEN_WATERMARK_STATUS",
                         "data": {"switchStatus": status if isinstance(status, str) else "", "switchResult": result}})
    if result == "success":
        notice = {"command": "NTY_SWITCH_SCREEN_WATERMARK_STATUS", "data": {"switchStatus": status}}
        for other in room.connections(but=conn):
            await other.send(notice)


# --- Moderation ---

# Who may give a moderation command: a test of the sender's role bits.
def _moderates(role):
    return bool(role & (ROLE_HOST | ROLE_COHOST))


RIGHTS = {
    "ALL_SOUND_MUTE": _moderates,
    "CANCEL_ALL_SOUND_MUTE": _moderates,
    "ASK_SOUND_SWITCH": _moderates,
    "ASK_CAMERA_SWITCH": _moderates,
    "KICK": _moderates,
    "SET_MUTE_WHEN_JOIN": _moderates,
    # Renaming another; renaming oneself needs no right. SET_ROLE's rules
    # depend on the role asked (_may_set_role).
    "CHANGENAME": _moderates,
}
SWITCH_STATES = ("on", "off")
TRUE_FALSE_TEXTS = ("true", "false")
# The role bits SET_ROLE may ask for; the creator bit is the room's, not the sender's.
ROLE_CHOICES = (ROLE_HOST, ROLE_COHOST, ROLE_ATTENDEE)


def _refused(room, conn, member, command, why, **details):
    event = {"event": "refused", "command": command, "accountId": member.account_id, "why": why}
    event.update(details)
    room.events.append(event)
    log.warning("ws #%d: %s from %s refused: %s", conn.id, command, member.account_id, why)


async def _send_all(room, message, but=None):
    for one in room.connections(but=but):
        await one.send(message)


async def _send_member(member, message):
    for one in list(member.connections):
        await one.send(message)


def _role_number(value):
    if isinstance(value, bool):
        return None
    if isinstance(value, int):
        return value
    if isinstance(value, str) and value.isdigit():
        return int(value)
    return None


async def _refuse_barred(room, conn, account_id):
    """A removed account that may not join again: told so, kept out of the room."""
    conn.record["refusal"] = "removed from the meeting, not allowed to join again"
    room.events.append({"event": "join refused", "accountId": account_id, "connection": conn.id})
    log.warning("ws #%d: %s was removed and may not join again", conn.id, account_id)
    await conn.send({"command": "RESPONSE_KICK", "data": {"targetAccountId": account_id, "result": True}})


async def _all_sound_mute(rooms, conn, message, silent):
    room, member = _member(conn)
    if member is None:
        return
    allow = _data(message).get("allowSelfRelieve")
    if not RIGHTS["ALL_SOUND_MUTE"](room.role_of(member.account_id)):
        _refused(room, conn, member, "ALL_SOUND_MUTE", "not host or co-host")
        return
    if allow not in TRUE_FALSE_TEXTS:
        _refused(room, conn, member, "ALL_SOUND_MUTE", "allowSelfRelieve %r" % (allow,))
        return
    muted_at = _now_ms()
    room.state.update({"allSoundOff": True, "allowSelfRelieve": allow == "true", "allSoundOffTime": muted_at})
    room.events.append({"event": "mute all", "accountId": member.account_id, "allowSelfRelieve": allow})
    data = {"allowSelfRelieve": allow, "operatorAid": member.account_id, "allSoundOffTime": str(muted_at)}
    # The sender hears its own command back; the others its notice.
    if not silent:
        await conn.send({"command": "ALL_SOUND_MUTE", "data": data})
    await _send_all(room, {"command": "NOTIFY_ALL_SOUND_MUTE", "data": data}, but=conn)


async def _cancel_all_sound_mute(rooms, conn, message, silent):
    room, member = _member(conn)
    if member is None:
        return
    if not RIGHTS["CANCEL_ALL_SOUND_MUTE"](room.role_of(member.account_id)):
        _refused(room, conn, member, "CANCEL_ALL_SOUND_MUTE", "not host or co-host")
        return
    room.state.update({"allSoundOff": False, "allowSelfRelieve": True})
    room.events.append({"event": "unmute all", "accountId": member.account_id})
    notice = {"command": "NOTIFY_CANCEL_ALL_SOUND_MUTE", "data": {"operatorAid": member.account_id}}
    await _send_all(room, notice, but=conn if silent else None)


def _ask_switch(command, notice_command):
    async def handler(rooms, conn, message, silent):
        room, member = _member(conn)
        if member is None:
            return
        data = _data(message)
        target_id = data.get("targetAccountId")
        status = data.get("switchStatus")
        target = room.members.get(target_id) if isinstance(target_id, str) else None
        if not RIGHTS[command](room.role_of(member.account_id)):
            _refused(room, conn, member, command, "not host or co-host", targetAccountId=target_id)
            return
        if status not in SWITCH_STATES:
            _refused(room, conn, member, command, "switchStatus %r" % (status,), targetAccountId=target_id)
            return
        if target is None or target is member:
            _refused(room, conn, member, command, "no such other participant", targetAccountId=target_id)
            return
        room.events.append({"event": command.lower().replace("_", " "), "accountId": member.account_id,
                            "targetAccountId": target_id, "switchStatus": status})
        await _send_member(target, {"command": notice_command, "data": {
            "askSwitchStatus": status, "askAccountId": member.account_id, "askName": member.name,
            "askRole": room.role_of(member.account_id), "askType": 0, "targetAccountId": target_id}})
    return handler


def _may_set_role(room, sender_id, target_id, wanted):
    """None when the sender may give the target that role, else why not."""
    sender_role = room.role_of(sender_id)
    if wanted == ROLE_HOST:
        if sender_role & ROLE_HOST:
            return None
        if sender_role & ROLE_CREATOR and target_id == sender_id:
            return None  # the creator takes the host role back
        return "only the host hands the host role over"
    if not _moderates(sender_role):
        return "not host or co-host"
    if room.role_of(target_id) & ROLE_HOST:
        return "the host's role is not changed so"
    return None


async def _set_role(rooms, conn, message, silent):
    room, member = _member(conn)
    if member is None:
        return
    data = _data(message)
    target_id = data.get("targetAccountId")
    asked = _role_number(data.get("targetRole"))
    target = room.members.get(target_id) if isinstance(target_id, str) else None
    original = room.role_of(target_id) if target is not None else 0
    wanted = [bit for bit in ROLE_CHOICES if asked is not None and asked & bit]
    why = None
    if target is None:
        why = "no such participant"
    elif len(wanted) != 1:
        why = "targetRole %r names no one role" % (data.get("targetRole"),)
    else:
        why = _may_set_role(room, member.account_id, target_id, wanted[0])

    async def answer(result):
        if not silent:
            await conn.send({"command": "RESPONSE_SET_ROLE", "data": {
                "targetAccountId": target_id if isinstance(target_id, str) else "", "originalRole": original,
                "targetRole": asked if asked is not None else 0, "result": result}})

    if why is not None:
        _refused(room, conn, member, "SET_ROLE", why, targetAccountId=target_id, targetRole=data.get("targetRole"))
        await answer(False)
        return
    changed = []  # account ids whose role changed, the target first
    if wanted[0] == ROLE_HOST:
        old_host = room.host
        if old_host != target_id:
            room.host = target_id
            room.co_hosts = [a for a in room.co_hosts if a != target_id]
            changed.append(target_id)
            if old_host in room.members:
                changed.append(old_host)
    elif wanted[0] == ROLE_COHOST:
        if target_id not in room.co_hosts:
            room.co_hosts.append(target_id)
            changed.append(target_id)
    elif target_id in room.co_hosts:
        room.co_hosts = [a for a in room.co_hosts if a != target_id]
        changed.append(target_id)
    room.events.append({"event": "set role", "accountId": member.account_id, "targetAccountId": target_id,
                        "originalRole": original, "role": room.role_of(target_id)})
    await answer(True)
    for account_id in changed:
        await _send_all(room, {"command": "NOTIFY_ROLE_CHANGE", "data": {
            "targetAccountId": account_id, "targetRole": room.role_of(account_id),
            "operatorAid": member.account_id}})


async def _change_name(rooms, conn, message, silent):
    room, member = _member(conn)
    if member is None:
        return
    data = _data(message)
    target_id = data.get("accountId")
    name = data.get("name")
    name = name.strip() if isinstance(name, str) else ""
    target = room.members.get(target_id) if isinstance(target_id, str) else None
    why = None
    if target is None:
        why = "no such participant"
    elif not name:
        why = "no name"
    elif target is not member:
        if not RIGHTS["CHANGENAME"](room.role_of(member.account_id)):
            why = "an attendee renames only itself"
        elif room.role_of(target_id) & ROLE_HOST:
            why = "only the host renames the host"
    old = target.name if target is not None else ""
    answer = {"accountId": target_id if isinstance(target_id, str) else "", "modifierId": member.account_id,
              "newName": name, "name": old}
    if why is not None:
        _refused(room, conn, member, "CHANGENAME", why, targetAccountId=target_id)
        if not silent:
            await conn.send({"command": "RESPONSE_CHANGE_NAME", "data": dict(answer, result=False)})
        return
    target.name = name
    room.events.append({"event": "rename", "accountId": member.account_id, "targetAccountId": target_id,
                        "name": name, "oldName": old})
    if not silent:
        await conn.send({"command": "RESPONSE_CHANGE_NAME", "data": dict(answer, result=True)})
    await _send_all(room, {"command": "NOTIFY_CHANGE_NAME", "data": dict(answer, examine=False)})


async def _kick(rooms, conn, message, silent):
    room, member = _member(conn)
    if member is None:
        return
    data = _data(message)
    target_id = data.get("accountId")
    barred = data.get("notAllowJoin")
    target = room.members.get(target_id) if isinstance(target_id, str) else None
    why = None
    if not RIGHTS["KICK"](room.role_of(member.account_id)):
        why = "not host or co-host"
    elif barred not in TRUE_FALSE_TEXTS:
        why = "notAllowJoin %r" % (barred,)
    elif target is None or target is member:
        why = "no such other participant"
    elif room.role_of(target_id) & ROLE_HOST:
        why = "the host is not removed"
    if why is not None:
        _refused(room, conn, member, "KICK", why, targetAccountId=target_id)
        return
    if barred == "true":
        room.barred.add(target_id)
    room.events.append({"event": "kick", "accountId": member.account_id, "targetAccountId": target_id,
                        "notAllowJoin": barred})
    # The removed participant hears it on its own sockets, the others of its leave.
    await _send_member(target, {"command": "RESPONSE_KICK", "data": {"targetAccountId": target_id, "result": True}})
    await rooms._leave(room, target, "removed")


async def _set_mute_when_join(rooms, conn, message, silent):
    room, member = _member(conn)
    if member is None:
        return
    status = _data(message).get("switchStatus")
    why = None
    if not RIGHTS["SET_MUTE_WHEN_JOIN"](room.role_of(member.account_id)):
        why = "not host or co-host"
    elif status not in SWITCH_STATES:
        why = "switchStatus %r" % (status,)
    if why is not None:
        _refused(room, conn, member, "SET_MUTE_WHEN_JOIN", why)
        if not silent:
            await conn.send({"command": "RESPONSE_SET_MUTE_WHEN_JOIN", "data": {"result": False}})
        return
    room.state["muteWhenJoin"] = status == "on"
    room.events.append({"event": "mute when join", "accountId": member.account_id, "switchStatus": status})
    if not silent:
        await conn.send({"command": "RESPONSE_SET_MUTE_WHEN_JOIN", "data": {"result": True}})
    await _send_all(room, {"command": "NOTIFY_SET_MUTE_WHEN_JOIN", "data": {"switchStatus": status}})


# Command name -> handler(rooms, connection, message, silent). Every command is
# recorded before its handler runs; "silent" stops answers to the sender only.
COMMANDS = {
    "ALL_SOUND_MUTE": _all_sound_mute,
    "ASK_CAMERA_SWITCH": _ask_switch("ASK_CAMERA_SWITCH", "NOTIFY_ASK_CAMERA_SWITCH"),
    "ASK_SOUND_SWITCH": _ask_switch("ASK_SOUND_SWITCH", "NOTIFY_ASK_SOUND_SWITCH"),
    "CANCEL_ALL_SOUND_MUTE": _cancel_all_sound_mute,
    "CHANGENAME": _change_name,
    "EXTEND_MEETING_TIME": _extend_meeting_time,
    "KICK": _kick,
    "LOCK": _lock,
    "OVER": _over,
    "QUERY_EXTEND_MEETING_TIME": _query_extend_meeting_time,
    "QUERY_MEETING_TIME": _query_meeting_time,
    "SET_MUTE_WHEN_JOIN": _set_mute_when_join,
    "SET_ROLE": _set_role,
    "SWITCH_SCREEN_WATERMARK_STATUS": _switch_screen_watermark,
}
COMMANDS.update(room_features.COMMANDS)
COMMANDS.update(subtitles.COMMANDS)
COMMANDS.update(waiting_room.COMMANDS)
