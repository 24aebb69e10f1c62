"""Chat and the room-wide features of the meeting room.

Chat: "BROADCAST_MESSAGE_ZD" goes out as "NOTIFY_BROADCAST_MESSAGE_ZD" to
everybody for a public message (no or an empty "targetAccountId") and to the
sender and the target for a private one; the sender hears its own message
back, that is how its list gets it. The room's chat range limits attendees
(hosts and co-hosts are never limited): 0 is taken as 1, 1 free, 2 public and
privately only to hosts and co-hosts, 3 privately only to hosts and co-hosts,
4 nobody. A message the range or its form refuses is recorded, not delivered
and not answered (the command has no answer). Message texts stay out of the
log and of the room's events: those carry the text's length only.

"SET_CHAT_RANGE" (hosts and co-hosts, 1 to 4) is answered to its sender and
notified to everybody. The focus video ("ESTABLISH_FOCUS_VIDEO",
"REPLACE_FOCUS_VIDEO", "UNDO_FOCUS_VIDEO"; hosts and co-hosts) is answered to
its sender and, when it changed the focus, notified to everybody. The
watermark check answers the switch query with the room's setting and the
version query with the queried accounts the control call named as old
clients. Notices the room has no command for (whiteboard, cloud recording,
call invitations, layout) are pushed to the members by the control call
ws/notify, checked against the shapes the client reads.
"""

import logging
import time

log = logging.getLogger("meeting_service.room_features")

MESSAGE_DELIVERED = 1
CHAT_MESSAGE_TYPE = 0
CHAT_RANGES = (1, 2, 3, 4)
FREE, PUBLIC_ONLY, HOSTS_ONLY, ALL_MUTED = 1, 2, 3, 4
# What the switch query answers until a control call says otherwise: "1"
# asks the client to check its participants' versions first.
DEFAULT_WATERMARK_SWITCH = "1"


def _room():
    from . import room as room_module
    return room_module


def _now_ms():
    return int(time.time() * 1000)


# --- Chat ---

def chat_refusal(range_value, sender_role, target_role):
    """Why the range refuses the message, or None; target_role None for everybody."""
    helpers = _room()
    if helpers._moderates(sender_role):
        return None
    effective = FREE if range_value == 0 else range_value
    if effective >= ALL_MUTED:
        return "everybody is muted"
    if target_role is None:
        return "only private chat with hosts" if effective == HOSTS_ONLY else None
    if helpers._moderates(target_role) or effective == FREE:
        return None
    return "only public chat" if effective == PUBLIC_ONLY else "only private chat with hosts"


async def _broadcast_message(rooms, conn, message, silent):
    helpers = _room()
    room, member = helpers._member(conn)
    if member is None:
        return
    data = helpers._data(message)
    text = data.get("msg")
    kind = data.get("msgType")
    target_id = data.get("targetAccountId")
    private = target_id not in (None, "")
    target = room.members.get(target_id) if private and isinstance(target_id, str) else None
    details = {"targetAccountId": target_id, "length": len(text) if isinstance(text, str) else None}
    why = None
    if not isinstance(text, str) or not text.strip():
        why = "no message text"
    elif isinstance(kind, bool) or kind not in (CHAT_MESSAGE_TYPE, str(CHAT_MESSAGE_TYPE)):
        why = "msgType %r" % (kind,)
    elif private and (target is None or target is member):
        why = "no such other participant"
    else:
        why = chat_refusal(room.state["chatRange"], room.role_of(member.account_id),
                           room.role_of(target_id) if private else None)
    if why is not None:
        helpers._refused(room, conn, member, "BROADCAST_MESSAGE_ZD", why, **details)
        return
    room.events.append(dict({"event": "chat", "accountId": member.account_id}, **details))
    notice = {"command": "NOTIFY_BROADCAST_MESSAGE_ZD", "data": {
        "msgStatus": MESSAGE_DELIVERED, "msg": text, "msgType": CHAT_MESSAGE_TYPE,
        "fromAccountId": member.account_id, "fromAccountName": member.name,
        "targetAccountId": target_id if private else "", "timeStamp": _now_ms()}}
    receivers = [member, target] if private else list(room.members.values())
    for one in receivers:
        for receiver in list(one.connections):
            if receiver is conn and silent:
                continue
            await receiver.send(notice)


def _range_number(value):
    if isinstance(value, bool):
        return None
    if isinstance(value, int):
        return value
    if isinstance(value, str) and value.isdigit():
        return int(value)
    return None


async def _set_chat_range(rooms, conn, message, silent):
    helpers = _room()
    room, member = helpers._member(conn)
    if member is None:
        return
    asked = helpers._data(message).get("chatRange")
    number = _range_number(asked)
    why = None
    if not helpers._moderates(room.role_of(member.account_id)):
        why = "not host or co-host"
    elif number not in CHAT_RANGES:
        why = "chatRange %r" % (asked,)
    shown = number if number is not None else room.state["chatRange"]
    if why is not None:
        helpers._refused(room, conn, member, "SET_CHAT_RANGE", why)
        if not silent:
            await conn.send({"command": "RESPONSE_SET_CHAT_RANGE", "data": {"chatRange": shown, "result": False}})
        return
    room.state["chatRange"] = number
    room.events.append({"event": "chat range", "accountId": member.account_id, "chatRange": number})
    if not silent:
        await conn.send({"command": "RESPONSE_SET_CHAT_RANGE", "data": {"chatRange": number, "result": True}})
    await helpers._send_all(room, {"command": "NOTIFY_SET_CHAT_RANGE", "data": {"chatRange": number}})


# --- Focus video ---

def _focus_refusal(room, command, target_id):
    focus = room.state["focusUserId"]
    if command == "UNDO_FOCUS_VIDEO":
        return None if focus and target_id == focus else "not the focus"
    if target_id not in room.members:
        return "no such participant"
    if command == "ESTABLISH_FOCUS_VIDEO" and focus:
        return "a focus is set: it is replaced, not set again"
    if target_id == focus:
        return "already the focus"
    return None


def _focus(command):
    answer_command = "RESPONSE_" + command
    notice_command = "NOTIFY_" + command

    async def handler(rooms, conn, message, silent):
        helpers = _room()
        room, member = helpers._member(conn)
        if member is None:
            return
        target_id = helpers._data(message).get("focusUserId")
        why = None
        if not helpers._moderates(room.role_of(member.account_id)):
            why = "not host or co-host"
        elif not isinstance(target_id, str) or not target_id:
            why = "focusUserId %r" % (target_id,)
        else:
            why = _focus_refusal(room, command, target_id)
        if why is not None:
            helpers._refused(room, conn, member, command, why, focusUserId=target_id)
        else:
            room.state["focusUserId"] = "" if command == "UNDO_FOCUS_VIDEO" else target_id
            room.events.append({"event": command.lower().replace("_", " "), "accountId": member.account_id,
                                "focusUserId": target_id})
        if not silent:
            await conn.send({"command": answer_command, "data": {"result": why is None}})
        if why is None:
            await helpers._send_all(room, {"command": notice_command, "data": {
                "focusUserId": target_id, "operatorAid": member.account_id}})
    return handler


# --- Watermark check ---

async def _query_watermark_switch(rooms, conn, message, silent):
    room, member = _room()._member(conn)
    if member is None or silent:
        return
    await conn.send({"command": "RSP_SCREEN_WATERMARK_SWITCH",
                     "data": {"screenWatermarkSwitch": room.watermark_switch}})


async def _query_watermark_effective_user(rooms, conn, message, silent):
    helpers = _room()
    room, member = helpers._member(conn)
    if member is None:
        return
    queried = message.get("data")
    if not isinstance(queried, list):
        # An empty answer would switch the watermark on unchecked.
        helpers._refused(room, conn, member, "QUERY_SCREEN_WATERMARK_EFFECTIVE_USER", "data is not an array")
        return
    old = []
    for one in queried:
        aid = one.get("aid") if isinstance(one, dict) else None
        if isinstance(aid, str) and aid in room.old_version_accounts and aid not in old:
            old.append(aid)
    room.events.append({"event": "watermark versions", "accountId": member.account_id, "old": old})
    if not silent:
        await conn.send({"command": "RSP_SCREEN_WATERMARK_EFFECTIVE_USER",
                         "data": {"oldVersionAttendees": [{"aid": aid} for aid in old]}})


COMMANDS = {
    "BROADCAST_MESSAGE_ZD": _broadcast_message,
    "ESTABLISH_FOCUS_VIDEO": _focus("ESTABLISH_FOCUS_VIDEO"),
    "QUERY_SCREEN_WATERMARK_EFFECTIVE_USER": _query_watermark_effective_user,
    "QUERY_SCREEN_WATERMARK_SWITCH": _query_watermark_switch,
    "REPLACE_FOCUS_VIDEO": _focus("REPLACE_FOCUS_VIDEO"),
    "SET_CHAT_RANGE": _set_chat_range,
    "UNDO_FOCUS_VIDEO": _focus("UNDO_FOCUS_VIDEO"),
}


# --- Pushed notices ---

_LIST = "list"
_STRINGS = "list of strings"
_RECORD = {"msg": str, "result": bool}
# The notices the control call pushes, with the data keys the client reads
# and their types; more keys may ride along. None: the data is an array.
NOTICES = {
    "NOTIFY_SWITCH_WHITEBOARD_SHARING": {"whiteBoardShareStatus": bool, "operatorAid": str},
    "RESPONSE_SWITCH_WHITEBOARD_SHARING": {"result": bool},
    "NOTIFY_SWITCH_WHITEBOARD_COLLABORATION": {"whiteboardCollaborationStatus": bool, "operatorAid": str},
    "RESPONSE_SWITCH_WHITEBOARD_COLLABORATION": {"result": bool},
    "RESPONSE_START_CLOUD_RECORD": {"msg": str, "userId": str, "result": bool},
    "NOTIFY_START_CLOUD_RECORD": _RECORD,
    "RESPONSE_END_CLOUD_RECORD": _RECORD,
    "NOTIFY_END_CLOUD_RECORD": _RECORD,
    "RESPONSE_SET_CLOUD_RECORD_LAYOUT": _RECORD,
    "NOTIFY_SET_CLOUD_RECORD_LAYOUT": _RECORD,
    "RESPONSE_MEETING_ATTENDEE_LIST_UNJOIN": None,
    "CALLSTATUS_CHANGE": {"userId": str, "callStatus": int},
    "RESPONSE_CALL": {"userIds": _STRINGS, "result": bool},
    "NOTIFY_RESPONSE_CALL": {},
    "RESPONSE_REMOVE_INVITED_ATTENDEE": {"result": bool, "type": bool},
    "NOTIFY_RESPONSE_REMOVE_INVITED_ATTENDEE": {},
    "NOTIFY_SET_GLOBAL_PERSPECTIVE_LAYOUT": {"operatorRole": int},
    "NOTIFY_SET_SPECIFY_MEMBER_PERSPECTIVE_LAYOUT": {"operatorRole": int},
    "NOTIFY_SET_SINGLE_GLOBAL_PERSPECTIVE_LAYOUT": {"status": int, "globalPerspectiveUserid": str,
                                                    "operatorRole": int},
    "RESPONSE_QUERY_MEETING_CUSTOM_LAYOUT": {},
}


def _kind_fits(value, kind):
    if kind == _STRINGS:
        return isinstance(value, list) and all(isinstance(v, str) for v in value)
    if kind is int:
        return isinstance(value, int) and not isinstance(value, bool)
    return isinstance(value, kind)


def notice_problem(message):
    """Why the control call may not push this message, or None."""
    if not isinstance(message, dict) or not isinstance(message.get("command"), str):
        return "message must be an object with a command"
    command = message["command"]
    if command not in NOTICES:
        return "%s is not a pushed notice (known: %s)" % (command, ", ".join(sorted(NOTICES)))
    keys = NOTICES[command]
    data = message.get("data")
    if keys is None:
        return None if isinstance(data, list) else "%s carries an array" % command
    if not keys and data is None:
        return None
    if not isinstance(data, dict):
        return "%s carries an object" % command
    for key, kind in keys.items():
        if key not in data:
            return "%s needs %s" % (command, key)
        if not _kind_fits(data[key], kind):
            return "%s: %s must be %s" % (command, key, kind if isinstance(kind, str) else kind.__name__)
    return None


def _keep_notice_state(room, message):
    """Notices that change the room state change it here too, so newcomers agree."""
    command = message["command"]
    data = message.get("data")
    if command == "NOTIFY_SWITCH_WHITEBOARD_SHARING":
        on = data["whiteBoardShareStatus"]
        room.state["whiteboardSharing"] = on
        room.state["whiteboardSharingAid"] = data["operatorAid"] if on else ""
    elif command == "NOTIFY_SWITCH_WHITEBOARD_COLLABORATION":
        room.state["whiteboardCollaboration"] = data["whiteboardCollaborationStatus"]
    elif command in ("NOTIFY_START_CLOUD_RECORD", "NOTIFY_END_CLOUD_RECORD") and data["result"]:
        room.state["cloudRecordStatus"] = command == "NOTIFY_START_CLOUD_RECORD"


async def notify(rooms, body):
    """The control call ws/notify: (reply, HTTP status)."""
    if not isinstance(body, dict) or not isinstance(body.get("meetingId"), str):
        return {"error": "meetingId (a string) is required"}, 400
    room = rooms.rooms.get(body["meetingId"])
    if room is None:
        return {"error": "no room %s" % body["meetingId"]}, 404
    message = body.get("message")
    problem = notice_problem(message)
    if problem is not None:
        return {"error": problem}, 400
    accounts = body.get("accounts")
    if accounts is None:
        members = list(room.members.values())
    elif isinstance(accounts, list) and all(isinstance(a, str) for a in accounts):
        missing = [a for a in accounts if a not in room.members]
        if missing:
            return {"error": "not in the meeting: %s" % ", ".join(missing)}, 409
        members = [room.members[a] for a in accounts]
    else:
        return {"error": "accounts must be a list of strings"}, 400
    _keep_notice_state(room, message)
    room.events.append({"event": "notice", "command": message["command"],
                        "accounts": [m.account_id for m in members]})
    sent = []
    for member in members:
        for conn in list(member.connections):
            if await conn.send(message):
                sent.append(conn.id)
    return {"ok": True, "sent": sent}, 200
