"""The waiting room of a meeting room.

A connection with "joinWaitingRoom=true" to a known meeting waits: it gets no
room state and is listed (0 waiting, 1 admitted and on its way in). The host
and co-hosts hear of every new arrival ("NOTIFY_WAIT_ROOM_ATTENDEE_JOIN") and
of every leave ("NOTIFY_QUIT_WAITING_ROOM"); they admit and remove one person
or everybody, open and close the waiting room and query it. The person
concerned hears an admission as "NOTIFY_WAITING_ROOM_ENTER_MEETING" and a
removal as "NOTIFY_REMOVE_WAITING_ROOM" on its waiting sockets. An admitted
account leaves the list when it enters the meeting; a removal that does not
allow joining again bars the account like a removal from the meeting.
"""

import logging

log = logging.getLogger("meeting_service.waiting_room")

WAITING = 0
ADMITTED = 1
QUIT_LEAVE = "1"
QUIT_REMOVED = "2"
QUIT_ADMITTED = "3"
LEAVE_REASON = "离开等候室"


class Entry:
    def __init__(self, account_id, name):
        self.account_id = account_id
        self.name = name
        self.status = WAITING
        self.connections = []

    def record(self):
        return {"accountId": self.account_id, "realName": self.name, "attendeeStatu": self.status}


def entries(room):
    value = getattr(room, "waiting", None)
    if value is None:
        value = room.waiting = {}  # account id -> Entry, in arrival order
    return value


def _helpers():
    from . import room as room_module
    return room_module


async def _to_moderators(room, message, but=None):
    helpers = _helpers()
    for member in room.members.values():
        if helpers._moderates(room.role_of(member.account_id)):
            for conn in list(member.connections):
                if conn is not but:
                    await conn.send(message)


async def _to_entry(entry, message):
    for conn in list(entry.connections):
        await conn.send(message)


async def enter(rooms, conn):
    """A waiting connection: listed, and the hosts told of a new arrival."""
    query = conn.record["query"]
    room = rooms.room(query.get("meetingId", ""), known_only=True)
    if room is None:
        return
    account_id = query.get("accountId") or query.get("tmpUserId") or "conn-%d" % conn.id
    conn.room = room
    conn.account_id = account_id
    conn.waiting = True
    if account_id in room.barred:
        conn.record["refusal"] = "removed from the meeting, not allowed to join again"
        room.events.append({"event": "waiting refused", "accountId": account_id, "connection": conn.id})
        await conn.send({"command": "NOTIFY_REMOVE_WAITING_ROOM", "data": {
            "meetingId": room.meeting_id, "operatorAid": room.host, "targetAccountId": account_id}})
        return
    listed = entries(room)
    entry = listed.get(account_id)
    arrived = entry is None or entry.status != WAITING
    if entry is None:
        entry = listed[account_id] = Entry(account_id, query.get("name", ""))
    entry.status = WAITING
    entry.connections.append(conn)
    room.events.append({"event": "waiting", "accountId": account_id, "connection": conn.id})
    if arrived:
        data = dict(entry.record(), meetingId=room.meeting_id)
        await _to_moderators(room, {"command": "NOTIFY_WAIT_ROOM_ATTENDEE_JOIN", "data": data})


async def gone(conn):
    room = getattr(conn, "room", None)
    entry = entries(room).get(conn.account_id) if room is not None else None
    if entry is None or conn not in entry.connections:
        return
    entry.connections.remove(conn)
    if entry.connections:
        return
    del entries(room)[entry.account_id]
    if entry.status == WAITING:
        await _notify_quit(room, entry.account_id, QUIT_LEAVE, LEAVE_REASON)


def entered_meeting(room, account_id):
    """The account is in the meeting now: off the list."""
    entry = entries(room).get(account_id)
    if entry is not None and not entry.connections:
        del entries(room)[account_id]
    elif entry is not None:
        entry.status = ADMITTED


async def _notify_quit(room, account_id, kind, reason):
    await _to_moderators(room, {"command": "NOTIFY_QUIT_WAITING_ROOM", "data": {
        "meetingId": room.meeting_id, "targetAccountId": account_id, "type": kind, "reason": reason}})


async def quit_waiting_room(rooms, conn, message, silent):
    """The waiting person's own leave, or its answer to an admission or a removal."""
    helpers = _helpers()
    if not silent:
        await conn.send({"command": "RESPONSE_QUIT_WAITING_ROOM", "data": {"result": True}})
    room = getattr(conn, "room", None)
    if room is None or not getattr(conn, "waiting", False):
        return
    data = helpers._data(message)
    kind = str(data.get("type", ""))
    reason = data.get("reason") if isinstance(data.get("reason"), str) else ""
    entry = entries(room).get(conn.account_id)
    room.events.append({"event": "quit waiting room", "accountId": conn.account_id, "type": kind})
    if entry is None:
        return
    if kind in (QUIT_LEAVE, QUIT_REMOVED) and entry.status == WAITING:
        del entries(room)[conn.account_id]
    await _notify_quit(room, conn.account_id, kind, reason)


def _moderator(conn, command):
    """(room, member) when the sender may run the waiting room, else (room, None)."""
    helpers = _helpers()
    room, member = helpers._member(conn)
    if member is None:
        return room, None
    if not helpers._moderates(room.role_of(member.account_id)):
        helpers._refused(room, conn, member, command, "not host or co-host")
        return room, None
    return room, member


def _flag(value):
    """1 or 0 (the numbers, or booleans); None otherwise."""
    if isinstance(value, bool):
        return 1 if value else 0
    if isinstance(value, int) and value in (0, 1):
        return value
    return None


async def _answer(conn, silent, command, data):
    if not silent:
        await conn.send({"command": command, "data": data})


async def _admit(room, member, entry):
    entry.status = ADMITTED
    room.events.append({"event": "admit", "accountId": member.account_id, "targetAccountId": entry.account_id})
    await _to_entry(entry, {"command": "NOTIFY_WAITING_ROOM_ENTER_MEETING", "data": {
        "meetingId": room.meeting_id, "operatorAid": member.account_id, "targetAccountId": entry.account_id}})


async def _remove(room, member, entry, allow_join):
    del entries(room)[entry.account_id]
    if not allow_join:
        room.barred.add(entry.account_id)
    room.events.append({"event": "remove waiting", "accountId": member.account_id,
                        "targetAccountId": entry.account_id, "allowJoin": 1 if allow_join else 0})
    await _to_entry(entry, {"command": "NOTIFY_REMOVE_WAITING_ROOM", "data": {
        "meetingId": room.meeting_id, "operatorAid": member.account_id, "targetAccountId": entry.account_id}})


def _waiting_entries(room):
    return [e for e in entries(room).values() if e.status == WAITING]


async def _enter_meeting(rooms, conn, message, silent):
    room, member = _moderator(conn, "WAITING_ROOM_ENTER_MEETING")
    target = _helpers()._data(message).get("targetAccountId")
    shown = target if isinstance(target, str) else ""
    if member is None:
        if room is not None and _helpers()._member(conn)[1] is not None:
            await _answer(conn, silent, "RESPONSE_WAITING_ROOM_ENTER_MEETING", {"result": False, "targetAccountId": shown})
        return
    entry = entries(room).get(shown)
    if entry is None or entry.status != WAITING:
        _helpers()._refused(room, conn, member, "WAITING_ROOM_ENTER_MEETING", "nobody of that id waits",
                            targetAccountId=target)
        await _answer(conn, silent, "RESPONSE_WAITING_ROOM_ENTER_MEETING", {"result": False, "targetAccountId": shown})
        return
    await _admit(room, member, entry)
    await _answer(conn, silent, "RESPONSE_WAITING_ROOM_ENTER_MEETING", {"result": True, "targetAccountId": shown})


async def _remove_one(rooms, conn, message, silent):
    room, member = _moderator(conn, "REMOVE_WAITING_ROOM")
    data = _helpers()._data(message)
    target = data.get("targetAccountId")
    shown = target if isinstance(target, str) else ""
    if member is None:
        if room is not None and _helpers()._member(conn)[1] is not None:
            await _answer(conn, silent, "RESPONSE_REMOVE_WAITING_ROOM", {"result": False, "targetAccountId": shown})
        return
    allow = _flag(data.get("allowJoin"))
    entry = entries(room).get(shown)
    why = None
    if allow is None:
        why = "allowJoin %r" % (data.get("allowJoin"),)
    elif entry is None or entry.status != WAITING:
        why = "nobody of that id waits"
    if why is not None:
        _helpers()._refused(room, conn, member, "REMOVE_WAITING_ROOM", why, targetAccountId=target)
        await _answer(conn, silent, "RESPONSE_REMOVE_WAITING_ROOM", {"result": False, "targetAccountId": shown})
        return
    await _remove(room, member, entry, allow == 1)
    await _answer(conn, silent, "RESPONSE_REMOVE_WAITING_ROOM", {"result": True, "targetAccountId": shown})


async def _refuse_all(room, conn, silent, command, answer):
    if room is not None and _helpers()._member(conn)[1] is not None:
        await _answer(conn, silent, answer, {"result": False})


async def _all_enter(rooms, conn, message, silent):
    command = message["command"]
    room, member = _moderator(conn, command)
    if member is None:
        await _refuse_all(room, conn, silent, command, "RESPONSE_ALL_WAITING_ROOM_ENTER_MEETING")
        return
    for entry in _waiting_entries(room):
        await _admit(room, member, entry)
    await _answer(conn, silent, "RESPONSE_ALL_WAITING_ROOM_ENTER_MEETING", {"result": True})
    await _helpers()._send_all(room, {"command": "NOTIFY_ALL_WAITING_ROOM_ENTER_MEETING", "data": {
        "meetingId": room.meeting_id, "operatorAid": member.account_id}}, but=conn)


async def _all_remove(rooms, conn, message, silent):
    room, member = _moderator(conn, "ALL_REMOVE_WAITING_ROOM")
    if member is None:
        await _refuse_all(room, conn, silent, "ALL_REMOVE_WAITING_ROOM", "RESPONSE_ALL_REMOVE_WAITING_ROOM")
        return
    data = _helpers()._data(message)
    allow = _flag(data.get("allowJoin"))
    if allow is None:
        _helpers()._refused(room, conn, member, "ALL_REMOVE_WAITING_ROOM", "allowJoin %r" % (data.get("allowJoin"),))
        await _answer(conn, silent, "RESPONSE_ALL_REMOVE_WAITING_ROOM", {"result": False})
        return
    for entry in _waiting_entries(room):
        await _remove(room, member, entry, allow == 1)
    await _answer(conn, silent, "RESPONSE_ALL_REMOVE_WAITING_ROOM", {"result": True})
    await _helpers()._send_all(room, {"command": "NOTIFY_ALL_REMOVE_WAITING_ROOM", "data": {
        "meetingId": room.meeting_id, "operatorAid": member.account_id}}, but=conn)


async def _start(rooms, conn, message, silent):
    room, member = _moderator(conn, "START_WAITING_ROOM")
    if member is None:
        await _refuse_all(room, conn, silent, "START_WAITING_ROOM", "RESPONSE_START_WAITING_ROOM")
        return
    room.state["waitingRoom"] = True
    room.events.append({"event": "waiting room on", "accountId": member.account_id})
    await _answer(conn, silent, "RESPONSE_START_WAITING_ROOM", {"result": True})
    await _helpers()._send_all(room, {"command": "NOTIFY_START_WAITING_ROOM", "data": {"result": True}}, but=conn)


async def _close(rooms, conn, message, silent):
    room, member = _moderator(conn, "CLOSE_WAITING_ROOM")
    if member is None:
        await _refuse_all(room, conn, silent, "CLOSE_WAITING_ROOM", "RESPONSE_CLOSE_WAITING_ROOM")
        return
    data = _helpers()._data(message)
    admit_all = _flag(data.get("isAllAdmit"))
    if admit_all is None:
        _helpers()._refused(room, conn, member, "CLOSE_WAITING_ROOM", "isAllAdmit %r" % (data.get("isAllAdmit"),))
        await _answer(conn, silent, "RESPONSE_CLOSE_WAITING_ROOM", {"result": False})
        return
    room.state["waitingRoom"] = False
    room.events.append({"event": "waiting room off", "accountId": member.account_id, "isAllAdmit": admit_all})
    for entry in _waiting_entries(room):
        if admit_all:
            await _admit(room, member, entry)
        else:
            await _remove(room, member, entry, True)
    await _answer(conn, silent, "RESPONSE_CLOSE_WAITING_ROOM", {"result": True})
    await _helpers()._send_all(room, {"command": "NOTIFY_CLOSE_WAITING_ROOM", "data": {
        "meetingId": room.meeting_id, "operatorAid": member.account_id}}, but=conn)


async def _query(rooms, conn, message, silent):
    room, member = _moderator(conn, "QUERY_WAITING_ROOM")
    if member is None:
        return
    await _answer(conn, silent, "RESPONSE_QUERY_WAITING_ROOM", {
        "waitingRoom": bool(room.state.get("waitingRoom")),
        "accountList": [e.record() for e in entries(room).values()]})


COMMANDS = {
    "ALL_REMOVE_WAITING_ROOM": _all_remove,
    # The client's sender names it so; the longer name is the command's own.
    "ALL_WAITING_ROOM_ENTER": _all_enter,
    "ALL_WAITING_ROOM_ENTER_MEETING": _all_enter,
    "CLOSE_WAITING_ROOM": _close,
    "QUERY_WAITING_ROOM": _query,
    "QUIT_WAITING_ROOM": quit_waiting_room,
    "REMOVE_WAITING_ROOM": _remove_one,
    "START_WAITING_ROOM": _start,
    "WAITING_ROOM_ENTER_MEETING": _enter_meeting,
}
